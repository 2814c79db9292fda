// CDovSIPProtocol: SDP offer and answer of a call line: which address, port and codecs the
// line describes, and what the peer's description tells the RTP, codec and UI components.
#include "DovSDP.h"
#include "DovSIPMessage.h"
#include "DovSIPProtocol.h"
#include "DovSIPRequest.h"
#include "DovSettings.h"

namespace {

// The peer's offer that a response of call answers: the body of the newest INVITE that
// arrived in the dialog, or null when it came without one (the 2xx then carries the offer).
const CKoString* PendingOffer(const CDovSIPCall& call) {
    for (auto* node = call.m_Requests.GetTailPosition(); node != nullptr;) {
        const CDovSIPRequest* request = call.m_Requests.GetPrev(node);
        if (!request->IsServer() || request->m_dwMethod != eSIPMethodInvite || request->m_bGlare ||
            request->m_bForeignTag)
            continue;
        return request->m_cBody.IsEmpty() ? nullptr : &request->m_cBody;
    }
    return nullptr;
}

} // namespace

void CDovSIPProtocol::WriteSDP(CDovSIPMessage& message, CDovSIPCall& call, bool hold,
                               const CKoIPAddress& server) {
    TLineInfo* line = FindLineByCallID(call.m_cCallID);
    if (line == nullptr) return;
    TDovSDPCodecTable codecs = DovLoadSDPCodecTable();
    if (static_cast<int32_t>(codecs.size()) > m_nCodecCount) codecs.resize(m_nCodecCount);

    // With every codec turned off, G.711 mu-law is turned back on for good.
    bool any = false;
    for (int32_t i = 0; i < m_nCodecCount && m_pAllowedCodecs != nullptr; ++i)
        any = any || m_pAllowedCodecs[i] != 0;
    if (!any && m_pAllowedCodecs != nullptr) {
        int32_t g711u = DovGetSettingInt("g711u:InternalMagicNumber", 0);
        for (size_t i = 0; i < codecs.size(); ++i)
            if (codecs[i].m_nInternalMagicNumber == g711u) m_pAllowedCodecs[i] = 1;
    }

    CDovProxyInfo* account = GetAccountRecord(call.m_nAccount, false);
    bool internal = account != nullptr && account->ShouldSendInternalIP(m_dwNATMode, server);
    // Without a known public address the local one is written: 0.0.0.0 would read as hold.
    CKoIPAddress address = m_addrNATFirewall.IsNull() ? m_addrLocalSIP : m_addrNATFirewall;
    if (m_dwNATMode == 9)
        address = m_addrBurrow;
    else if (m_dwNATMode != 8 && internal)
        address = m_addrLocalSIP;
    // Behind a NAT the registrar showed us (RFC 3581), media is reached at that address too.
    if (const CKoIPAddress seen = SeenAddress(call.m_nAccount); !seen.IsNull()) address = seen;

    TDovSDPWriteInput input;
    input.m_cUser = account != nullptr ? account->GetUsername() : CKoString();
    input.m_dwSessionID = call.m_dwSDPSessionID;
    input.m_addrMedia = address;
    input.m_wPort = m_dwNATMode != 9 && internal ? line->m_wLocalRTPPort : line->m_wPublicRTPPort;
    input.m_bHold = hold;
    input.m_bPeerTakesMedia = line->m_bPeerTakesMedia;
    input.m_pAllowed = line->m_pCallCodecs != nullptr ? line->m_pCallCodecs : m_pAllowedCodecs;
    input.m_nChosen = line->m_nCodecInUse;
    input.m_bBasic = m_bBasicSDP;
    input.m_bRemotePreferredFirst = m_bUseRemotePreferredCodec;
    input.m_nDTMFPayload = DovGetSettingInt("settings:DTMFMagicNumber", 101);
    const CKoString* offer = message.m_bIsRequest ? nullptr : PendingOffer(call);
    if (offer != nullptr) {
        input.m_pOffer = offer->GetString();
        input.m_nOfferLength = static_cast<size_t>(offer->GetLength());
    }
    CKoString text = DovBuildSDP(input, codecs);
    message.m_cBody = DovStampSDPVersion(text, call.m_cSDPHash, call.m_dwSDPVersion);
    message.m_bBodyIsSDP = true;
}

void CDovSIPProtocol::ReadSDP(TLineInfo* line, const CKoString& sdp,
                              const CKoIPAddress& signalling) {
    if (line == nullptr) return;
    TDovSDPCodecTable codecs = DovLoadSDPCodecTable();
    if (static_cast<int32_t>(codecs.size()) > m_nCodecCount) codecs.resize(m_nCodecCount);
    const BYTE* allowed = line->m_pCallCodecs != nullptr ? line->m_pCallCodecs : m_pAllowedCodecs;
    TDovSDPMedia media;
    if (!DovReadSDPMedia(sdp.GetString(), static_cast<size_t>(sdp.GetLength()), codecs, allowed,
                         media))
        return;
    const DWORD number = line->m_dwLine;
    // A peer that names its media host (and is not looked up here, it could name any host)
    // most likely sends its media from where it signals: better than no audio at all.
    if (media.m_bNamedHost && !signalling.IsNull()) {
        const uint16_t port = media.m_addrPeer.GetPort();
        media.m_addrPeer = signalling;
        media.m_addrPeer.SetPort(port);
    }
    line->m_addrPeerRTP = media.m_addrPeer;
    if (m_pRTP != nullptr) m_pRTP->NotifyPeerRTPPort(number, media.m_addrPeer);
    // A peer that holds us (sendonly, inactive, 0.0.0.0) gets no audio until it asks again.
    line->m_bPeerTakesMedia = DovSDPDirectionReceives(media.m_eDirection);
    if (m_pRTP != nullptr) m_pRTP->NotifyPeerTakesMedia(number, line->m_bPeerTakesMedia ? 1 : 0);

    line->m_bTelephoneEvents = media.m_nTelephoneEvent != -1 && !m_bDTMFInBand;
    if (line->m_bTelephoneEvents && m_pRTP != nullptr)
        m_pRTP->NotifyPayloadNumber(number, DWORD(media.m_nTelephoneEvent), 101,
                                    DWORD(DovGetSettingInt("settings:DTMFMagicNumber", 101)));
    for (size_t i = 0; i < codecs.size(); ++i) {
        const TDovSDPCodecOffer& offer = media.m_Codecs[i];
        if (line->m_pOfferedCodecs != nullptr) line->m_pOfferedCodecs[i] = offer.m_bOffered;
        if (line->m_pPeerFrames != nullptr) line->m_pPeerFrames[i] = offer.m_dwFrames;
        if (m_pRTP != nullptr)
            m_pRTP->NotifyPayloadNumber(number, DWORD(offer.m_nPeerPayload),
                                        DWORD(codecs[i].m_nInternalMagicNumber),
                                        DWORD(codecs[i].m_nMagicNumber));
    }

    int32_t chosen = media.m_nChosenIndex >= 0
                         ? codecs[static_cast<size_t>(media.m_nChosenIndex)].m_nInternalMagicNumber
                         : -1;
    line->m_nCodecInUse = chosen;
    if (m_pRTP != nullptr) m_pRTP->NotifyPreferredCodecMagicNumber(number, DWORD(chosen));
    if (chosen == -1) {
        if (m_pCodec != nullptr) m_pCodec->StopCodec(number);
        return;
    }
    if (m_pUI != nullptr) m_pUI->NotifyUsingCodec(number, DWORD(chosen));
    if (m_pCodec != nullptr)
        m_pCodec->StartCodec(number, DWORD(chosen),
                             media.m_Codecs[static_cast<size_t>(media.m_nChosenIndex)].m_dwFrames,
                             0);
}
