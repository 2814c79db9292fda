// What the loopback frame servers of the service tests share: the listener, the one client
// connection with its framed reads, the work queue run on the server's thread and its loop.
#pragma once
#include "../shell/services/TestHttpServer.h" // OpenLoopbackListener
#include "../support/ThreadWork.h"
#include "KoMarshal.h"
#include "PlatformSocket.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace frame_test {

// Calls pred until it holds or ms pass; the last answer of pred.
inline bool WaitUntil(const std::function<bool()>& pred, int ms = 30000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return pred();
}

// WaitUntil with pred run on a component's thread each time (the component's state is read
// there only).
inline bool WaitUntilOnThread(DWORD thread, const std::function<bool()>& pred, int ms = 30000) {
    return WaitUntil(
        [&] {
            bool ok = false;
            test_support::RunOnThread(thread, [&] { ok = pred(); });
            return ok;
        },
        ms);
}

// A listener on 127.0.0.1 with one client connection at a time and a thread that runs posted
// work, then the owner's step, every millisecond. The owner calls Start once it is built and
// Stop before it goes; the client and the reads belong to the server's thread.
class FrameServerCore {
public:
    enum class ReadEnd { Waiting, Closed, Invalid };

    FrameServerCore() {
        platform::SocketsStart();
        platform::SockAddrIn local;
        m_listener = services_test::OpenLoopbackListener(&local);
        m_wPort = uint16_t((local.port >> 8) | (local.port << 8));
    }
    ~FrameServerCore() {
        Stop();
        DropClient();
        platform::SocketClose(m_listener);
    }
    FrameServerCore(const FrameServerCore&) = delete;
    FrameServerCore& operator=(const FrameServerCore&) = delete;

    uint16_t Port() const { return m_wPort; }
    std::string HostText() const { return "127.0.0.1:" + std::to_string(m_wPort); }

    void Start(std::function<void()> step) {
        m_step = std::move(step);
        m_thread = std::thread([this] { Run(); });
    }
    void Stop() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }
    // Any thread: work runs on the server's thread before its next step.
    void Post(std::function<void()> work) {
        std::lock_guard g(m_lock);
        m_work.push_back(std::move(work));
    }

    // ---- server thread only
    bool HasClient() const { return m_client != platform::kInvalidSocket; }
    // Takes a waiting connection in place of the current one; false when none waits.
    bool AcceptWaiting() {
        if (platform::SocketWaitRead(m_listener, 0) != 1) return false;
        platform::SocketHandle s = platform::SocketAccept(m_listener, nullptr);
        if (s == platform::kInvalidSocket) return false;
        DropClient();
        m_client = s;
        return true;
    }
    bool ClientReadable() const {
        return HasClient() && platform::SocketWaitRead(m_client, 0) == 1;
    }
    // Reads what arrived and hands each complete frame to onFrame. Each frame opens with the
    // key as it stands then (onFrame may change it; null: no key). Closed and Invalid leave the
    // connection for the owner to drop.
    ReadEnd ReadFrames(const std::string* key,
                       const std::function<void(CKoReceivedFrame&)>& onFrame) {
        uint8_t buffer[65536];
        int n = platform::SocketRecv(m_client, buffer, sizeof buffer, 0);
        if (n <= 0) return ReadEnd::Closed;
        m_in.insert(m_in.end(), buffer, buffer + n);
        for (;;) {
            CKoReceivedFrame frame;
            KoFrameStatus status = frame.Open(m_in.data(), DWORD(m_in.size()),
                                              key != nullptr ? key->c_str() : nullptr);
            if (status == KoFrameStatus::Incomplete) return ReadEnd::Waiting;
            if (status == KoFrameStatus::Invalid) return ReadEnd::Invalid;
            onFrame(frame);
            if (!HasClient()) return ReadEnd::Waiting;
            m_in.erase(m_in.begin(), m_in.begin() + frame.GetFrameLength());
        }
    }
    void SendRaw(const std::vector<uint8_t>& bytes) {
        size_t sent = 0;
        while (sent < bytes.size() && HasClient()) {
            int n = platform::SocketSend(m_client, bytes.data() + sent, bytes.size() - sent, 0);
            if (n > 0)
                sent += size_t(n);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    void DropClient() {
        if (HasClient()) platform::SocketClose(m_client);
        m_client = platform::kInvalidSocket;
        m_in.clear();
    }

private:
    void Run() {
        while (!m_stop) {
            std::vector<std::function<void()>> work;
            {
                std::lock_guard g(m_lock);
                work.swap(m_work);
            }
            for (auto& w : work)
                w();
            m_step();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    std::mutex m_lock; // the work queue
    std::vector<std::function<void()>> m_work;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::function<void()> m_step;

    // server thread only, after Start
    platform::SocketHandle m_listener = platform::kInvalidSocket;
    platform::SocketHandle m_client = platform::kInvalidSocket;
    uint16_t m_wPort = 0;
    std::vector<uint8_t> m_in;
};

} // namespace frame_test
