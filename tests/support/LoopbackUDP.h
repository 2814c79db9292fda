// A UDP socket of a test on a loopback address: the far end of whatever the test speaks to
// (SIP peers, RTP streams). Bound at construction (port 0: any free one).
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

class CLoopbackUDP {
public:
    explicit CLoopbackUDP(uint16_t port = 0, uint32_t address = INADDR_LOOPBACK) {
        m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(address);
        m_bound = bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        socklen_t size = sizeof a;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &size);
        m_port = ntohs(a.sin_port);
    }
    ~CLoopbackUDP() { close(m_fd); }
    CLoopbackUDP(const CLoopbackUDP&) = delete;
    CLoopbackUDP& operator=(const CLoopbackUDP&) = delete;

    uint16_t Port() const { return m_port; }
    bool Bound() const { return m_bound; }

    // One datagram to port of 127.0.0.1.
    void SendTo(uint16_t port, const void* data, size_t length) const {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port);
        sendto(m_fd, data, length, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    void SendTo(uint16_t port, const std::string& text) const {
        SendTo(port, text.data(), text.size());
    }
    void SendTo(uint16_t port, const std::vector<uint8_t>& bytes) const {
        SendTo(port, bytes.data(), bytes.size());
    }

    // The next datagram within timeoutMs [ms], empty when none came; *fromPort and
    // *fromAddress get its source.
    std::vector<uint8_t> ReceiveBytes(int timeoutMs, uint16_t* fromPort = nullptr,
                                      uint32_t* fromAddress = nullptr) const {
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) return {};
        std::vector<uint8_t> bytes(65536);
        sockaddr_in from{};
        socklen_t size = sizeof from;
        const ssize_t n = recvfrom(m_fd, bytes.data(), bytes.size(), 0,
                                   reinterpret_cast<sockaddr*>(&from), &size);
        bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
        if (fromPort != nullptr) *fromPort = ntohs(from.sin_port);
        if (fromAddress != nullptr) *fromAddress = ntohl(from.sin_addr.s_addr);
        return bytes;
    }
    std::string ReceiveText(int timeoutMs, uint16_t* fromPort = nullptr) const {
        const std::vector<uint8_t> bytes = ReceiveBytes(timeoutMs, fromPort);
        return std::string(bytes.begin(), bytes.end());
    }

private:
    int m_fd = -1;
    bool m_bound = false;
    uint16_t m_port = 0;
};

} // namespace test_support
