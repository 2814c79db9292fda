// A scripted HTTP server on 127.0.0.1 for the module services' tests: a thread takes one
// connection at a time, records the request and sends what the test's responder returns.
#pragma once
#include "PlatformSocket.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace services_test {

struct HttpSeen {
    std::string head; // request line and headers, CRLF separated, without the blank line
    std::string body;
    std::string RequestLine() const { return head.substr(0, head.find("\r\n")); }
    // The value of the first header of that name (exact case), or "<none>".
    std::string Header(const std::string& name) const {
        size_t at = head.find("\r\n" + name + ":");
        if (at == std::string::npos) return "<none>";
        at += name.size() + 3;
        while (at < head.size() && head[at] == ' ')
            ++at;
        return head.substr(at, head.find("\r\n", at) - at);
    }
};

struct HttpReply {
    std::string raw;    // bytes sent as they stand
    bool stall = false; // send nothing and keep the connection open until the server stops
};

inline HttpReply Reply(int status, const std::string& body, const std::string& extra = "") {
    HttpReply r;
    r.raw = "HTTP/1.0 " + std::to_string(status) +
            " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra + "\r\n" + body;
    return r;
}

// A TCP socket listening on 127.0.0.1 at a port the system picks; *address gets where.
inline platform::SocketHandle OpenLoopbackListener(platform::SockAddrIn* address) {
    platform::SocketHandle listener = platform::SocketCreate(false);
    platform::SockAddrIn local;
    local.address = 0x0100007F; // 127.0.0.1, network order
    platform::SocketBind(listener, &local);
    platform::SocketListen(listener, 8);
    platform::SocketGetName(listener, address);
    return listener;
}

class TestHttpServer {
public:
    using Responder = std::function<HttpReply(const HttpSeen&)>;

    explicit TestHttpServer(Responder responder) : m_responder(std::move(responder)) {
        m_listener = OpenLoopbackListener(&m_address);
        m_thread = std::thread([this] { Run(); });
    }
    ~TestHttpServer() {
        m_stop = true;
        m_thread.join();
        platform::SocketClose(m_listener);
    }
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    uint16_t Port() const {
        return static_cast<uint16_t>((m_address.port >> 8) | (m_address.port << 8));
    }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(Port()) + path;
    }
    std::vector<HttpSeen> Requests() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_seen;
    }

private:
    // Reads until the head is complete and Content-Length bytes of body have come.
    bool ReadRequest(platform::SocketHandle s, HttpSeen* seen) {
        std::string data;
        size_t headEnd = std::string::npos;
        size_t want = 0;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!m_stop && std::chrono::steady_clock::now() < deadline) {
            if (headEnd != std::string::npos && data.size() >= headEnd + 4 + want) break;
            if (platform::SocketWaitRead(s, 10) != 1) continue;
            char buffer[4096];
            int n = platform::SocketRecv(s, buffer, sizeof buffer, 0);
            if (n <= 0) return false;
            data.append(buffer, static_cast<size_t>(n));
            if (data[0] < 'A' || data[0] > 'Z') return false; // not HTTP (a TLS hello, say)
            if (headEnd == std::string::npos &&
                (headEnd = data.find("\r\n\r\n")) != std::string::npos) {
                seen->head = data.substr(0, headEnd);
                std::string length = seen->Header("Content-Length");
                want = length == "<none>" ? 0 : std::stoul(length);
            }
        }
        if (headEnd == std::string::npos || data.size() < headEnd + 4 + want) return false;
        seen->body = data.substr(headEnd + 4, want);
        return true;
    }

    void Send(platform::SocketHandle s, const std::string& raw) {
        size_t sent = 0;
        while (sent < raw.size() && !m_stop) {
            int n = platform::SocketSend(s, raw.data() + sent, raw.size() - sent, 0);
            if (n > 0) {
                sent += static_cast<size_t>(n);
            } else if (platform::SocketLastError() == platform::wsa::kEWOULDBLOCK) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            } else {
                return;
            }
        }
    }

    void Serve(platform::SocketHandle s) {
        HttpSeen seen;
        if (!ReadRequest(s, &seen)) return;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_seen.push_back(seen);
        }
        HttpReply reply = m_responder(seen);
        if (reply.stall) {
            while (!m_stop)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return;
        }
        Send(s, reply.raw);
    }

    void Run() {
        while (!m_stop) {
            if (platform::SocketWaitRead(m_listener, 10) != 1) continue;
            platform::SocketHandle s = platform::SocketAccept(m_listener, nullptr);
            if (s == platform::kInvalidSocket) continue;
            Serve(s);
            platform::SocketClose(s);
        }
    }

    Responder m_responder;
    platform::SocketHandle m_listener = platform::kInvalidSocket;
    platform::SockAddrIn m_address;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::vector<HttpSeen> m_seen;
    std::thread m_thread;
};

} // namespace services_test
