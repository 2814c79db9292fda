// The SIP component driven directly on the test's thread, without sockets or a timer: a
// settings store with the built-in configuration, recording peers set in place of the
// registrar's proxies, and a clock of the test's. For the settings, line-state and timer
// rules that need no peer on the wire.
#pragma once
#include "../../shell/services/ServicesFixture.h"
#include "DovSIPProtocol.h"
#include "ResourceTable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sipunit {

using CUI = CKoReferenced<CKoRecordingIDovSIPUI>;
using CAudio = CKoReferenced<CKoRecordingIDovAudioManager>;
using CRTP = CKoReferenced<CKoRecordingIDovRTPManager>;
using CCodec = CKoReferenced<CKoRecordingIDovCodecManager>;
using CMurmur = CKoReferenced<CKoRecordingIDovMurmur>;
using CHTTP = CKoReferenced<CKoRecordingIDovHTTPCalls>;
using CBurrow = CKoReferenced<CKoRecordingIDovBurrow>;

// The reference faces of recording peers.
template <class... P> std::vector<IKoReference*> Faces(P*... peers) {
    return {peers->GetReferenceFace()...};
}

class CUnitSIPProtocol final : public CDovSIPProtocol {
public:
    uint64_t clock = 1000000;
    int nowCalls = 0;
    std::vector<DWORD> pauses;
    CKoIPAddress listen{0x7F000001, 5070};

    uint64_t Now() override {
        ++nowCalls;
        return clock;
    }
    void Pause(DWORD milliseconds) override { pauses.push_back(milliseconds); }
    CKoConnectionServer* GetServer() override { return nullptr; }
    DWORD AddPeriodicTimer(DWORD) override { return 9; }
    void KillPeriodicTimer(DWORD) override {}
    CKoIPAddress ReadListenSIPAddress() override { return listen; }
    CKoIPAddress ReadNATFirewallAddress() override { return CKoIPAddress(0x7F000001, 0); }
    bool StartWatcher() override { return false; }

    // Peers are referenced as phase 1 would; phase 5 lets them go.
    void SetPeers(CUI* ui, CAudio* audio, CRTP* rtp, CCodec* codec, CMurmur* murmur, CHTTP* http,
                  CBurrow* burrow) {
        m_pUI = ui;
        m_pAudio = audio;
        m_pRTP = rtp;
        m_pCodec = codec;
        m_pMurmur = murmur;
        m_pHTTPCalls = http;
        m_pBurrow = burrow;
        for (IKoReference* peer : Faces(ui, audio, rtp, codec, murmur, http, burrow))
            peer->Reference();
    }

    using CDovSIPProtocol::m_addrLocalSIP;
    using CDovSIPProtocol::m_bConferencing;
    using CDovSIPProtocol::m_bCustomLoginDone;
    using CDovSIPProtocol::m_bDerivePorts;
    using CDovSIPProtocol::m_bDND;
    using CDovSIPProtocol::m_bNATModeKnown;
    using CDovSIPProtocol::m_dwForwardToVoiceMailDelay;
    using CDovSIPProtocol::m_dwKeepAliveInterval;
    using CDovSIPProtocol::m_dwListenFailures;
    using CDovSIPProtocol::m_dwListenID;
    using CDovSIPProtocol::m_dwSelectedLine;
    using CDovSIPProtocol::m_mapLinesByCallID;
    using CDovSIPProtocol::m_mapLinesByNumber;
    using CDovSIPProtocol::m_mapRegistrations;
    using CDovSIPProtocol::ShutdownPhase5;
    using CDovSIPProtocol::StartPhase2;
};

class SipUnitFixture : public services_test::ServicesFixture {
protected:
    void SetUp() override {
        services_test::ServicesFixture::SetUp();
        const SoftdialResource* builtin = FindResource("INI", 130);
        ASSERT_NE(builtin, nullptr);
        m_store->LoadINIText(reinterpret_cast<const char*>(builtin->data), builtin->size, false,
                             false);
        ui = new CUI;
        audio = new CAudio;
        rtp = new CRTP;
        codec = new CCodec;
        murmur = new CMurmur;
        http = new CHTTP;
        burrow = new CBurrow;
    }
    void TearDown() override {
        if (sip != nullptr) {
            if (!sip->IsClosing()) sip->ShutdownPhase5();
            sip->Unreference();
        }
        for (IKoReference* peer : Faces(ui, audio, rtp, codec, murmur, http, burrow))
            peer->Unreference();
        services_test::ServicesFixture::TearDown();
    }

    // settings: INI text over the built-in configuration; then phase 2 with the peers set.
    void Start(const std::string& settings = "") {
        m_store->LoadINIText(settings.data(), settings.size(), false, false);
        sip = new CUnitSIPProtocol;
        sip->SetPeers(ui, audio, rtp, codec, murmur, http, burrow);
        sip->StartPhase2();
    }
    void ClearRecords() {
        ui->Clear();
        audio->Clear();
        rtp->Clear();
        codec->Clear();
        murmur->Clear();
    }

    CUnitSIPProtocol* sip = nullptr;
    CUI* ui = nullptr;
    CAudio* audio = nullptr;
    CRTP* rtp = nullptr;
    CCodec* codec = nullptr;
    CMurmur* murmur = nullptr;
    CHTTP* http = nullptr;
    CBurrow* burrow = nullptr;
};

} // namespace sipunit
