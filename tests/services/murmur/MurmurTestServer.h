// A Murmur audio-message server on 127.0.0.1 for the client's tests, written from what the
// client relies on: the login (Version, Hello, Ready), a scripted play list, clip data served
// in the ranges asked for, and play reports recorded. One client connection at a time; every
// message it receives is recorded with the fields the tests look at.
#pragma once
#include "../FrameTestServer.h"
#include "DovMurmurMessages.h"
#include "KoAlloc.h"
#include "KoMarshal.h"
#include "PlatformSocket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace murmur_test {

using Bytes = std::vector<uint8_t>;

// One clip of the scripted play list.
struct Clip {
    GUID group{};
    GUID file{};
    std::string name = "clip";
    uint32_t type = 1;
    uint32_t format = 0;
    Bytes data;                // the server's file
    uint32_t sizeField = 0;    // announced size; 0: data.size()
    bool announceZero = false; // announce size 0 (the clip leaves the list)
    uint32_t weight = 0;
    uint32_t plays[3] = {1, 1, 1};
    std::string text, url;
    uint32_t seconds = 0, flags = 0;
};

// What the server saw: type, and for data requests and reports their fields.
struct Seen {
    uint32_t type = 0;
    uint32_t sequence = 0;
    GUID file{};
    uint32_t offset = 0, bytes = 0; // 401
    GUID group{};                   // 402
    uint32_t counts[3] = {0, 0, 0}; // 402
    uint32_t reason = 0;            // 101
    std::string text;               // 101 phrase, 200 host
};

struct ServerOptions {
    std::vector<Clip> playList;
    uint32_t schedule[4] = {3, 4, 30, 60};
    bool answerData = true;          // false: data requests stay unanswered
    int failReads = 0;               // this many data requests answered with read status 1
    bool readyBeforeVersion = false; // answers the client's Version with a Ready
    int lateAnswers = 0;             // this many preceded by an answer under another request id
};

class MurmurTestServer {
public:
    explicit MurmurTestServer(ServerOptions options = {}) : m_options(std::move(options)) {
        m_core.Start([this] { Step(); });
    }
    ~MurmurTestServer() {
        m_core.Stop();
        DropClient();
    }
    MurmurTestServer(const MurmurTestServer&) = delete;
    MurmurTestServer& operator=(const MurmurTestServer&) = delete;

    uint16_t Port() const { return m_core.Port(); }
    std::string HostText() const { return m_core.HostText(); }

    // ---- what the test looks at (any thread)
    std::vector<Seen> Messages() {
        std::lock_guard g(m_lock);
        return m_seen;
    }
    std::vector<Seen> Of(uint32_t type) {
        std::lock_guard g(m_lock);
        std::vector<Seen> out;
        for (const Seen& s : m_seen)
            if (s.type == type) out.push_back(s);
        return out;
    }
    size_t CountOf(uint32_t type) { return Of(type).size(); }
    int Accepted() const { return m_nAccepted.load(); }
    bool Connected() const { return m_bConnected.load(); }
    // Blocks until pred holds or ms pass.
    bool WaitFor(const std::function<bool()>& pred, int ms = 30000) {
        return frame_test::WaitUntil(pred, ms);
    }

    // ---- what the test makes the server do (runs on the server's thread)
    void Post(std::function<void()> work) { m_core.Post(std::move(work)); }
    void SetOptions(const ServerOptions& options) {
        Post([this, options] { m_options = options; });
    }
    void Send(CKoMarshalMessage* m) { SendWithSequence(m, ++m_dwSequence); }
    void SendWithSequence(CKoMarshalMessage* m, uint32_t sequence) {
        BYTE* frame = nullptr;
        DWORD length = 0;
        ASSERT_TRUE(CKoMarshal::BuildFrame(m, &frame, &length, sequence, 0, nullptr));
        SendRaw(Bytes(frame, frame + length));
        KoFree(&frame);
    }
    void SendRaw(const Bytes& bytes) { m_core.SendRaw(bytes); }
    void SendPlayList() {
        CDovMarshal_Murmur_ServerToClient_NotifyPlayListBegin begin;
        begin.m_dwExpectedPlayListEntriesToFollow = DWORD(m_options.playList.size());
        begin.m_dwPlayBeginAdEveryNCalls = m_options.schedule[0];
        begin.m_dwPlayEndAdEveryNCalls = m_options.schedule[1];
        begin.m_dwPlayDuringAdAfterNSecondsIntoCall = m_options.schedule[2];
        begin.m_dwPlayDuringAdEveryNSecondsAfterFirstPlay = m_options.schedule[3];
        Send(&begin);
        for (const Clip& c : m_options.playList) {
            CDovMarshal_Murmur_ServerToClient_NotifyPlayListEntry e;
            e.m_tFileGroupID = c.group;
            e.m_tFileID = c.file;
            e.m_cFriendlyName = c.name.c_str();
            e.m_dwFileType = c.type;
            e.m_dwFileFormat = c.format;
            e.m_dwFileSizeInBytes =
                c.announceZero ? 0 : (c.sizeField != 0 ? c.sizeField : DWORD(c.data.size()));
            e.m_dwWeight = c.weight;
            e.m_dwPlaysRemainingBegin = c.plays[0];
            e.m_dwPlaysRemainingDuring = c.plays[1];
            e.m_dwPlaysRemainingEnd = c.plays[2];
            e.m_cMessageText = c.text.c_str();
            e.m_cMessageURL = c.url.c_str();
            e.m_dwMessageDisplayTimeInSeconds = c.seconds;
            e.m_dwMessageFlags = c.flags;
            Send(&e);
        }
        CDovMarshal_Murmur_ServerToClient_NotifyPlayListEnd end;
        Send(&end);
    }
    void DropClient() {
        m_core.DropClient();
        m_bConnected = false;
    }

private:
    void Step() {
        if (m_core.AcceptWaiting()) {
            m_dwSequence = 1;
            m_bConnected = true;
            ++m_nAccepted;
        }
        if (m_core.ClientReadable()) ReadClient();
    }

    void ReadClient() {
        auto end = m_core.ReadFrames(nullptr, [this](CKoReceivedFrame& frame) { Handle(frame); });
        if (end == frame_test::FrameServerCore::ReadEnd::Invalid)
            ADD_FAILURE() << "the client sent a frame that does not open";
        if (end != frame_test::FrameServerCore::ReadEnd::Waiting) DropClient();
    }

    void Note(const Seen& seen) {
        std::lock_guard g(m_lock);
        m_seen.push_back(seen);
    }

    const Clip* FindClip(const GUID& file) const {
        for (const Clip& c : m_options.playList)
            if (c.file == file) return &c;
        return nullptr;
    }

    void Handle(CKoReceivedFrame& frame) {
        Seen seen;
        seen.type = frame.GetType();
        seen.sequence = frame.GetSequence();
        switch (frame.GetType()) {
        case eMurmurVersion: {
            CDovMarshal_Murmur_Version v;
            EXPECT_TRUE(frame.ReadMessage(&v));
            Note(seen);
            if (m_options.readyBeforeVersion) {
                CDovMarshal_Murmur_ServerToClient_Ready ready;
                Send(&ready);
                return;
            }
            CDovMarshal_Murmur_Version mine;
            mine.m_byProtocolMajor = 1;
            Send(&mine);
            return;
        }
        case eMurmurClientHello: {
            CDovMarshal_Murmur_ClientToServer_Hello h;
            EXPECT_TRUE(frame.ReadMessage(&h));
            seen.text = h.m_cHost.GetString();
            Note(seen);
            return;
        }
        case eMurmurClientReady: {
            Note(seen);
            CDovMarshal_Murmur_ServerToClient_Ready ready;
            ready.m_bStartNewSession = true;
            Send(&ready);
            return;
        }
        case eMurmurClientRequestPlayList:
            Note(seen);
            SendPlayList();
            return;
        case eMurmurClientRequestVOXFileData: {
            CDovMarshal_Murmur_ClientToServer_RequestVOXFileData r;
            EXPECT_TRUE(frame.ReadMessage(&r));
            seen.file = r.m_tFileID.Get();
            seen.offset = r.m_dwDataOffsetInFile;
            seen.bytes = r.m_dwBytesRequested;
            Note(seen);
            if (m_options.answerData) AnswerData(r);
            return;
        }
        case eMurmurClientRequestReportPlayedFile: {
            CDovMarshal_Murmur_ClientToServer_RequestReportPlayedFile r;
            EXPECT_TRUE(frame.ReadMessage(&r));
            seen.group = r.m_tGroupID.Get();
            seen.file = r.m_tFileID.Get();
            seen.counts[0] = r.m_dwSuccessfulPlaysBegin;
            seen.counts[1] = r.m_dwSuccessfulPlaysDuring;
            seen.counts[2] = r.m_dwSuccessfulPlaysEnd;
            Note(seen);
            return;
        }
        case eMurmurDisconnect: {
            CDovMarshal_Murmur_Disconnect d;
            EXPECT_TRUE(frame.ReadMessage(&d));
            seen.reason = d.m_dwReason;
            seen.text = d.m_cReasonPhrease.GetString();
            Note(seen);
            return;
        }
        default:
            Note(seen);
            return;
        }
    }

    void AnswerData(const CDovMarshal_Murmur_ClientToServer_RequestVOXFileData& r) {
        const Clip* clip = FindClip(r.m_tFileID.Get());
        CDovMarshal_Murmur_ServerToClient_NotifyVOXFileData answer;
        answer.m_tRequestID = r.m_tRequestID.Get();
        if (clip == nullptr || r.m_dwDataOffsetInFile > clip->data.size()) {
            answer.m_dwReadStatus = 2;
            Send(&answer);
            return;
        }
        const size_t end =
            std::min(clip->data.size(), size_t(r.m_dwDataOffsetInFile) + r.m_dwBytesRequested);
        answer.m_pBlob.Assign(clip->data.data() + r.m_dwDataOffsetInFile,
                              DWORD(end - r.m_dwDataOffsetInFile));
        if (m_options.lateAnswers > 0) {
            --m_options.lateAnswers;
            GUID other = r.m_tRequestID.Get();
            other.Data1 ^= 0xFFFFFFFFu;
            answer.m_tRequestID = other;
            Send(&answer); // ignored: the client keeps waiting for its own answer
            answer.m_tRequestID = r.m_tRequestID.Get();
        }
        if (m_options.failReads > 0) {
            --m_options.failReads;
            answer.m_dwReadStatus = 1;
        }
        Send(&answer);
    }

    ServerOptions m_options; // server thread only, after construction
    std::mutex m_lock;       // the records
    std::vector<Seen> m_seen;
    std::atomic<int> m_nAccepted{0};
    std::atomic<bool> m_bConnected{false};
    uint32_t m_dwSequence = 1;          // server thread only
    frame_test::FrameServerCore m_core; // last: its thread stops before the rest goes
};

} // namespace murmur_test
