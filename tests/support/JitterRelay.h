// A rough network path for a call between two programs on loopback: the caller dials the
// relay's SIP address, and the relay passes SIP between the two at once, with the media
// address of each SDP replaced by one of its own, so the media of both directions passes it
// too. Media is held in bursts (every burst period, what arrives during the burst is sent
// when the burst ends) and a share of the packets swap places with the packet after them.
// SIP responses come back to the relay because the caller asks for them at the address
// they came from (RFC 3581).
#pragma once
#include "FreePorts.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

class CJitterRelay {
public:
    struct TPath {
        double reorderShare = 0.05; // of the RTP packets, each way
        int burstPeriodMs = 1000;
        int burstMs = 60;
    };
    struct TCounts {
        size_t forwarded = 0; // RTP packets sent on
        size_t held = 0;      // of them, held to the end of a burst
        size_t reordered = 0; // of them, sent after the packet that followed them
    };

    // address: the loopback address the relay listens on; caller and callee: where each
    // program listens for SIP (host order addresses).
    CJitterRelay(uint32_t address, uint32_t caller, uint16_t callerSIPPort, uint32_t callee,
                 uint16_t calleeSIPPort, const TPath& path)
        : m_address(address), m_path(path), m_start(Clock::now()) {
        m_sip = Open(0);
        m_sides[0].sip = Peer(caller, callerSIPPort);
        m_sides[1].sip = Peer(callee, calleeSIPPort);
        const uint16_t base = ClaimLoopbackPorts(4, true);
        for (int side = 0; side < 2; ++side) {
            m_sides[side].rtp = Open(base == 0 ? 0 : uint16_t(base + 2 * side));
            m_sides[side].rtcp = Open(base == 0 ? 0 : uint16_t(base + 2 * side + 1));
        }
        m_thread = std::thread([this] { Run(); });
    }
    ~CJitterRelay() {
        m_stop = true;
        m_thread.join();
        for (int fd : {m_sip, m_sides[0].rtp, m_sides[0].rtcp, m_sides[1].rtp, m_sides[1].rtcp})
            if (fd >= 0) close(fd);
    }
    CJitterRelay(const CJitterRelay&) = delete;
    CJitterRelay& operator=(const CJitterRelay&) = delete;

    bool Ready() const {
        for (const TSide& side : m_sides)
            if (side.rtp < 0 || side.rtcp < 0) return false;
        return m_sip >= 0;
    }
    uint16_t SIPPort() const { return LocalPort(m_sip); }
    // What the media toward side 0 (the caller) or 1 (the callee) went through.
    TCounts Toward(int side) const {
        std::lock_guard guard(m_lock);
        return m_counts[side];
    }

private:
    using Clock = std::chrono::steady_clock;
    struct TPacket {
        Clock::time_point due;
        int toSide;
        std::string bytes;
    };
    struct TSide {
        sockaddr_in sip{};   // where its SIP goes
        sockaddr_in media{}; // its RTP, as its SDP said
        int rtp = -1;        // the relay's media address given to this side for the other
        int rtcp = -1;
        std::string held; // an RTP packet from this side waiting for the next one
    };

    static sockaddr_in Peer(uint32_t address, uint16_t port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(address);
        a.sin_port = htons(port);
        return a;
    }
    int Open(uint16_t port) const {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const sockaddr_in a = Peer(m_address, port);
        if (fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) return fd;
        if (fd >= 0) close(fd);
        return -1;
    }
    static uint16_t LocalPort(int fd) {
        sockaddr_in a{};
        socklen_t size = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
        return ntohs(a.sin_port);
    }
    static void Send(int fd, const sockaddr_in& to, const std::string& bytes) {
        if (to.sin_port == 0) return;
        sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
               sizeof to);
    }

    // The SDP of a message from side `from` names the relay's address for the other side
    // instead; the side's own media address is kept. Content-Length follows the body.
    std::string Rewrite(std::string message, int from) {
        const size_t bodyAt = message.find("\r\n\r\n");
        if (bodyAt == std::string::npos) return message;
        std::string head = message.substr(0, bodyAt + 2), body = message.substr(bodyAt + 4);
        const size_t m = body.find("m=audio ");
        if (m == std::string::npos) return message;
        const size_t c = body.find("c=IN IP4 ");
        if (c == std::string::npos) return message;
        const size_t cEnd = body.find("\r\n", c), mPortEnd = body.find(' ', m + 8);
        if (cEnd == std::string::npos || mPortEnd == std::string::npos) return message;
        in_addr media{};
        if (inet_pton(AF_INET, body.substr(c + 9, cEnd - c - 9).c_str(), &media) != 1)
            return message;
        const std::string digits = body.substr(m + 8, mPortEnd - m - 8);
        if (digits.empty() || digits.size() > 5 ||
            digits.find_first_not_of("0123456789") != std::string::npos)
            return message;
        const unsigned long port = std::stoul(digits);
        if (port == 0 || port > 65535) return message;
        {
            std::lock_guard guard(m_lock);
            m_sides[from].media = Peer(ntohl(media.s_addr), uint16_t(port));
        }
        const int face = 1 - from;
        body.replace(m + 8, mPortEnd - m - 8, std::to_string(LocalPort(m_sides[face].rtp)));
        char text[INET_ADDRSTRLEN] = {};
        const in_addr own{htonl(m_address)};
        inet_ntop(AF_INET, &own, text, sizeof text);
        body.replace(c + 9, body.find("\r\n", c) - c - 9, text);
        for (const char* name : {"\r\nContent-Length:", "\r\nl:"}) {
            const size_t at = head.find(name);
            if (at == std::string::npos) continue;
            const size_t value = at + std::string(name).size();
            head.replace(value, head.find("\r\n", value) - value,
                         " " + std::to_string(body.size()));
        }
        return head + "\r\n" + body;
    }

    // An RTP packet from side `from`: due now, or at the end of the burst under way; one of
    // reorderShare waits for the next packet of its direction and goes right after it.
    void Queue(int from, std::string bytes) {
        const Clock::time_point now = Clock::now();
        const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(now - m_start);
        const long inPeriod = since.count() % m_path.burstPeriodMs;
        Clock::time_point due = now;
        std::lock_guard guard(m_lock);
        TCounts& counts = m_counts[1 - from];
        if (inPeriod < m_path.burstMs) {
            due += std::chrono::milliseconds(m_path.burstMs - inPeriod);
            ++counts.held;
        }
        TSide& side = m_sides[from];
        if (side.held.empty() && m_share(m_random) < m_path.reorderShare) {
            side.held = std::move(bytes);
            return;
        }
        Insert({due, 1 - from, std::move(bytes)});
        if (!side.held.empty()) {
            Insert({due, 1 - from, std::move(side.held)});
            side.held.clear();
            ++counts.reordered;
        }
    }
    // Into the queue by due time, after the packets due at the same time.
    void Insert(TPacket packet) {
        auto at = m_queue.end();
        while (at != m_queue.begin() && (at - 1)->due > packet.due)
            --at;
        m_queue.insert(at, std::move(packet));
    }

    void Run() {
        std::vector<char> buffer(65536);
        while (!m_stop) {
            pollfd fds[5] = {{m_sip, POLLIN, 0},
                             {m_sides[0].rtp, POLLIN, 0},
                             {m_sides[0].rtcp, POLLIN, 0},
                             {m_sides[1].rtp, POLLIN, 0},
                             {m_sides[1].rtcp, POLLIN, 0}};
            poll(fds, 5, 5);
            for (int i = 0; i < 5; ++i) {
                if ((fds[i].revents & POLLIN) == 0) continue;
                sockaddr_in from{};
                socklen_t size = sizeof from;
                const ssize_t n = recvfrom(fds[i].fd, buffer.data(), buffer.size(), 0,
                                           reinterpret_cast<sockaddr*>(&from), &size);
                if (n <= 0) continue;
                std::string bytes(buffer.data(), size_t(n));
                if (i == 0) {
                    // SIP: from the caller's port to the callee, and the other way (a
                    // program's SIP socket may take any local address as its source).
                    const int side = from.sin_port == m_sides[0].sip.sin_port ? 0 : 1;
                    Send(m_sip, m_sides[1 - side].sip, Rewrite(std::move(bytes), side));
                    continue;
                }
                // Media arrives on the relay address its sender was given for the other side.
                const int side = (i - 1) / 2;
                if (i % 2 == 0) {
                    sockaddr_in to;
                    {
                        std::lock_guard guard(m_lock);
                        to = m_sides[1 - side].media;
                    }
                    to.sin_port = htons(uint16_t(ntohs(to.sin_port) + 1));
                    Send(m_sides[1 - side].rtcp, to, bytes);
                } else {
                    Queue(side, std::move(bytes));
                }
            }
            SendDue();
        }
    }
    void SendDue() {
        const Clock::time_point now = Clock::now();
        std::lock_guard guard(m_lock);
        while (!m_queue.empty() && m_queue.front().due <= now) {
            const TPacket& packet = m_queue.front();
            // Toward a side: from the relay address that side was given for the other one.
            Send(m_sides[packet.toSide].rtp, m_sides[packet.toSide].media, packet.bytes);
            ++m_counts[packet.toSide].forwarded;
            m_queue.pop_front();
        }
    }

    const uint32_t m_address;
    const TPath m_path;
    const Clock::time_point m_start;
    int m_sip = -1;
    TSide m_sides[2];
    mutable std::mutex m_lock;
    std::deque<TPacket> m_queue;
    TCounts m_counts[2];
    std::mt19937 m_random{54321};
    std::uniform_real_distribution<double> m_share{0.0, 1.0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace test_support
