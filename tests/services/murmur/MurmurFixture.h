// The audio-message client on a queue thread of its own with a real connection server, a fake
// clock, recorded pauses, recording peers (or a real audio manager), its clip cache in a
// temporary folder and a settable free space: what the tests drive against the test server.
#pragma once
#include "../../shell/services/ServicesFixture.h"
#include "../../support/ThreadWork.h"
#include "DovMurmur.h"
#include "DovSettings.h"
#include "KoConnectionServer.h"
#include "KoNumeric.h"
#include "KoThread.h"
#include "MurmurTestServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace murmur_test {

// The component with what it stands on replaced: the clock is the test's, pauses are recorded
// (and not slept), no timer runs (the test ticks), the cache lies under the test's folder.
class CTestMurmur final : public CDovMurmur {
public:
    std::atomic<uint64_t> clock{1000000};
    std::atomic<uint64_t> freeSpace{uint64_t(1) << 40};
    CKoConnectionServer* server = nullptr;
    std::string cacheParent;

    uint64_t Now() override { return clock.load(); }
    void Pause(DWORD milliseconds) override {
        std::lock_guard g(m_lock);
        m_pauses.push_back(milliseconds);
    }
    CKoConnectionServer* GetServer() override { return server; }
    DWORD AddPeriodicTimer(DWORD period) override {
        timerPeriod = period;
        return 7;
    }
    void KillPeriodicTimer(DWORD) override {}
    CKoString GetCacheParent() override { return cacheParent.c_str(); }
    uint64_t FreeSpace(const CKoString&) override { return freeSpace.load(); }

    std::vector<DWORD> Pauses() {
        std::lock_guard g(m_lock);
        return m_pauses;
    }
    std::atomic<DWORD> timerPeriod{0};

    using CDovMurmur::SetPeers;
    using CDovMurmur::ShutdownPhase5;
    using CDovMurmur::StartPhase2;

private:
    std::mutex m_lock;
    std::vector<DWORD> m_pauses;
};

using CAudioPeer = CKoReferenced<CKoRecordingIDovAudioManager>;
using CUIPeer = CKoReferenced<CKoRecordingIDovSIPUI>;

inline GUID GuidOf(const char* text) {
    GUID guid{};
    EXPECT_TRUE(CKoNumeric(CKoString(text)).GetGUID(&guid)) << text;
    return guid;
}
inline std::string Text(const GUID& guid) {
    return CKoString(guid).GetString();
}
// n bytes of one value per 160-byte frame: frame f holds codes[f % codes.size()].
inline Bytes ULawClip(size_t n, const std::vector<uint8_t>& codes) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = codes[(i / 160) % codes.size()];
    return b;
}
inline Bytes ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The client, its thread, its connection server and its peers, for any fixture that has a
// settings store installed. audio: the audio manager the client talks to (null: a recorder).
class MurmurHarness {
public:
    void Start(const std::string& cacheParent, IDovAudioManager* audio = nullptr) {
        server = new CKoConnectionServer(101);
        ASSERT_TRUE(server->Start(0));
        thread = new CKoQueueThread;
        ASSERT_TRUE(thread->Start(INFINITE, 0));
        murmur = new CTestMurmur;
        murmur->server = server;
        murmur->cacheParent = cacheParent;
        murmur->m_proxyIKoConnectionSink.SetTarget(static_cast<IKoConnectionSink*>(murmur),
                                                   static_cast<CKoReference*>(murmur), nullptr,
                                                   thread->GetThreadId());
        recorder = new CAudioPeer;
        ui = new CUIPeer;
        Run([&] {
            murmur->SetPeers(audio != nullptr ? audio : recorder, ui);
            murmur->StartPhase2();
        });
    }
    void Stop() {
        if (murmur == nullptr) return;
        Run([&] { murmur->ShutdownPhase5(); });
        server->Stop();
        Run([] {});
        thread->Stop(INFINITE);
        thread->Unreference();
        murmur->Unreference();
        server->Unreference();
        recorder->Unreference();
        ui->Unreference();
        murmur = nullptr;
    }

    void Run(const std::function<void()>& fn) {
        test_support::RunOnThread(thread->GetThreadId(), fn);
    }
    // Polls pred on the component's thread until it holds (30 s at most).
    bool Until(const std::function<bool()>& pred, int ms = 30000) {
        return frame_test::WaitUntilOnThread(thread->GetThreadId(), pred, ms);
    }
    DWORD State() {
        DWORD s = 0;
        Run([&] { s = murmur->GetState(); });
        return s;
    }
    // Moves the clock on and runs one tick on the component's thread.
    void Tick(uint64_t advanceMs) {
        murmur->clock += advanceMs;
        Run([&] { murmur->NotifyTimeEvent(7, 0); });
    }
    // The file ids of the play list in its order, with "*" after complete ones.
    std::vector<std::string> Order() {
        std::vector<std::string> out;
        Run([&] {
            for (const auto& node : murmur->GetPlayList())
                out.push_back(Text(node.key) + (node.value->IsComplete() ? "*" : ""));
        });
        return out;
    }
    // The texts of the recorder's calls of one method.
    std::vector<std::string> AudioCalls(const std::string& method) {
        return Only(*recorder, method);
    }
    std::vector<std::string> UICalls(const std::string& method) { return Only(*ui, method); }
    template <class R> static std::vector<std::string> Only(R& r, const std::string& method) {
        std::vector<std::string> out;
        for (const std::string& t : r.Texts())
            if (t.compare(0, method.size() + 1, method + "(") == 0) out.push_back(t);
        return out;
    }

    CTestMurmur* murmur = nullptr;
    CAudioPeer* recorder = nullptr;
    CUIPeer* ui = nullptr;
    CKoConnectionServer* server = nullptr;
    CKoQueueThread* thread = nullptr;
};

class MurmurFixture : public services_test::ServicesFixture {
protected:
    void SetUp() override {
        services_test::ServicesFixture::SetUp();
        // Path segments lose trailing dots, as on the system the folder's name comes from.
        m_cache = m_folder / "data" / "Corvell Networks, Inc" / "Murmur Cache";
    }
    void TearDown() override {
        h.Stop();
        services_test::ServicesFixture::TearDown();
    }
    // Settings of a client of server on a fast link (mu-law clips; more INI lines may follow
    // and change that), then the client started.
    void Start(const MurmurTestServer& server, const std::string& more = "") {
        Load(("[settings]\nBandwidth=20\n[murmur]\nMurmurHost=" + server.HostText() + "\n" + more)
                 .c_str());
        h.Start((m_folder / "data").string());
    }
    // Waits until the client has its play list and nothing is outstanding any more: every
    // clip downloaded and the session ended (state 0, idle).
    bool UntilSessionDone() {
        return h.Until(
            [&] { return h.murmur->GetState() == eMurmurIdle && h.murmur->GetIdleSince() != 0; });
    }
    std::filesystem::path ClipFile(const GUID& file, const char* suffix = ".vox") {
        return m_cache / (Text(file) + suffix);
    }

    MurmurHarness h;
    std::filesystem::path m_cache;
};

} // namespace murmur_test
