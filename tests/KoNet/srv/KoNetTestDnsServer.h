// A scripted DNS server on 127.0.0.1 for the SRV client's tests: a thread answers each
// query through a responder the test sets.
#pragma once
#include "KoIpAddress.h"
#include "PlatformSocket.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace konet_test {

using Bytes = std::vector<uint8_t>;

// The header fields and first question of one received query, in host order. size is the length of
// the whole datagram.
struct DnsQuery {
    uint16_t id = 0;
    uint16_t flags = 0;
    std::string name;
    uint16_t type = 0;
    uint16_t klass = 0;
    int sequence = 0; // order of arrival over all servers of the test
    size_t size = 0;
};

// The bytes go out exactly as given, so a responder can also send malformed replies.
struct DnsReply {
    Bytes data;
    bool fromOtherSocket = false; // sent from another port of 127.0.0.1
};

class TestDnsServer {
public:
    using Responder = std::function<std::vector<DnsReply>(const DnsQuery&)>;

    // The servers of a test share the counter behind sequence. The thread starts last, when both
    // sockets are bound and m_address is known, because Run uses the sockets at once. The port is
    // left at 0, so the kernel picks one and SocketGetName reads it back.
    explicit TestDnsServer(std::atomic<int>* sequence) : m_sequence(sequence) {
        m_socket = platform::SocketCreate(true);
        m_other = platform::SocketCreate(true);
        platform::SockAddrIn any;
        any.address = 0x0100007F; // 127.0.0.1, network order
        platform::SocketBind(m_socket, &any);
        platform::SocketBind(m_other, &any);
        platform::SocketGetName(m_socket, &m_address);
        m_thread = std::thread([this] { Run(); });
    }
    // Run looks at m_stop at least every 10 ms while idle. The join has to come before the closes,
    // since the thread still uses both sockets until it ends.
    ~TestDnsServer() {
        m_stop = true;
        m_thread.join();
        platform::SocketClose(m_socket);
        platform::SocketClose(m_other);
    }
    TestDnsServer(const TestDnsServer&) = delete;
    TestDnsServer& operator=(const TestDnsServer&) = delete;

    CKoIPAddress Address() const {
        CKoIPAddress a;
        *a.GetSockAddr() = m_address;
        return a;
    }
    // Run copies the responder for each query, so a new one takes effect with the next query read,
    // not with one already being answered.
    void SetResponder(Responder responder) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_responder = std::move(responder);
    }
    std::vector<DnsQuery> Queries() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_queries;
    }
    // The queries once at least count have been read, or after 5 s. A query the client
    // sent to a silent server may still sit in this socket when the client gives up.
    std::vector<DnsQuery> Queries(size_t count) {
        // wait_for releases the mutex while it sleeps, so Run can add queries. After a timeout the
        // shorter list is returned and the caller has to check its size.
        std::unique_lock<std::mutex> lock(m_mutex);
        m_received.wait_for(lock, std::chrono::seconds(5),
                            [&] { return m_queries.size() >= count; });
        return m_queries;
    }

private:
    // Reads the 12-byte header and one question, and refuses input that is cut short. Fields are
    // big-endian: 0x12 0x34 gives 0x1234.
    static bool Parse(const uint8_t* p, size_t n, DnsQuery* q) {
        if (n < 12) return false;
        q->id = static_cast<uint16_t>((p[0] << 8) | p[1]);
        q->flags = static_cast<uint16_t>((p[2] << 8) | p[3]);
        size_t at = 12;
        // Labels are a length byte and its text, joined here with dots: a 4 at offset 12 covers
        // bytes 13 to 16, and the next length is at 17. Compression pointers are not followed.
        while (at < n && p[at] != 0) {
            size_t len = p[at];
            if (at + 1 + len > n) return false;
            if (!q->name.empty()) q->name += '.';
            q->name.append(reinterpret_cast<const char*>(p + at + 1), len);
            at += 1 + len;
        }
        // The closing zero byte, two bytes of type and two of class must remain; this also catches
        // a name that runs to the end without its zero.
        if (at + 5 > n) return false;
        q->type = static_cast<uint16_t>((p[at + 1] << 8) | p[at + 2]);
        q->klass = static_cast<uint16_t>((p[at + 3] << 8) | p[at + 4]);
        q->size = n;
        return true;
    }

    void Run() {
        while (!m_stop) {
            if (platform::SocketWaitRead(m_socket, 10) != 1) continue;
            uint8_t buffer[2048];
            platform::SockAddrIn from;
            int n = platform::SocketRecvFrom(m_socket, buffer, sizeof buffer, &from, 0);
            DnsQuery q;
            if (n <= 0 || !Parse(buffer, static_cast<size_t>(n), &q)) continue;
            // Counts from 1. Datagrams that do not parse are dropped before this and use up no
            // number.
            q.sequence = ++*m_sequence;
            // The responder is copied under the lock but called outside it, so it may run long
            // without blocking the test's calls. The query is recorded before a reply is sent, so
            // a test that has its answer will find the query in Queries() without waiting.
            Responder responder;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_queries.push_back(q);
                responder = m_responder;
            }
            m_received.notify_all();
            // Without a responder the server is silent, yet its queries are still recorded. An
            // empty reply list has the same effect for one query.
            if (!responder) continue;
            for (const DnsReply& reply : responder(q))
                platform::SocketSendTo(reply.fromOtherSocket ? m_other : m_socket,
                                       reply.data.data(), reply.data.size(), &from, 0);
        }
    }

    // Not owned: the counter must outlive the server.
    std::atomic<int>* m_sequence = nullptr;
    platform::SocketHandle m_socket = platform::kInvalidSocket;
    platform::SocketHandle m_other = platform::kInvalidSocket;
    platform::SockAddrIn m_address;
    // Atomic because the thread reads it without taking m_mutex, which guards m_responder and
    // m_queries.
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::condition_variable m_received;
    Responder m_responder;
    std::vector<DnsQuery> m_queries;
    std::thread m_thread;
};

} // namespace konet_test
