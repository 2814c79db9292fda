// Test peers for STUN: a plain UDP socket on a loopback address, and Debian's stund started
// on two loopback addresses and free ports, stopped by its pid when the test ends.
#pragma once
#include "FreePorts.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "ChildProcess.h"

namespace stun_test {

inline uint32_t HostAddress(const char* dotted) {
    in_addr address{};
    inet_pton(AF_INET, dotted, &address);
    return ntohl(address.s_addr);
}

// One UDP socket bound to address:port (port 0: a free one). Not copyable.
class CUdpSocket {
public:
    explicit CUdpSocket(const char* address = "127.0.0.1", uint16_t port = 0) {
        m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(port);
        inet_pton(AF_INET, address, &local.sin_addr);
        if (m_fd >= 0 && bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            close(m_fd);
            m_fd = -1;
        }
    }
    ~CUdpSocket() {
        if (m_fd >= 0) close(m_fd);
    }
    CUdpSocket(const CUdpSocket&) = delete;
    CUdpSocket& operator=(const CUdpSocket&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }
    uint16_t Port() const {
        sockaddr_in local{};
        socklen_t size = sizeof local;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &size);
        return ntohs(local.sin_port);
    }
    // address in host order.
    bool SendTo(uint32_t address, uint16_t port, const uint8_t* data, size_t length) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(address);
        return sendto(m_fd, data, length, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
               ssize_t(length);
    }
    // One datagram within timeoutMs; false when none came. from: host order.
    bool Receive(std::vector<uint8_t>* data, uint32_t* fromAddress, uint16_t* fromPort,
                 int timeoutMs) {
        pollfd wait{m_fd, POLLIN, 0};
        if (poll(&wait, 1, timeoutMs) <= 0) return false;
        uint8_t buffer[2048];
        sockaddr_in from{};
        socklen_t size = sizeof from;
        ssize_t n =
            recvfrom(m_fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size);
        if (n < 0) return false;
        data->assign(buffer, buffer + n);
        *fromAddress = ntohl(from.sin_addr.s_addr);
        *fromPort = ntohs(from.sin_port);
        return true;
    }

private:
    int m_fd = -1;
};

// stund with primary address:port and alternate address:port (RFC 3489 section 7 needs two of
// each). Started by the constructor, killed by its pid in the destructor. Not copyable.
class CStundPeer {
public:
    // prefix: an argv prefix that runs stund elsewhere (for example "ip netns exec NAME").
    CStundPeer(const std::string& primary, const std::string& alternate,
               const std::vector<std::string>& prefix = {})
        : m_strPrimary(primary), m_strAlternate(alternate) {
        if (prefix.empty()) {
            m_wPort = test_support::FreeLoopbackPort();
            m_wAltPort = test_support::FreeLoopbackPort();
            if (m_wPort == 0 || m_wAltPort == 0 || m_wAltPort == m_wPort) return;
        } else {
            m_wPort = 3478;
            m_wAltPort = 3479;
        }
        std::vector<std::string> args = prefix;
        for (const char* word : {"stund", "-h"})
            args.emplace_back(word);
        args.push_back(primary);
        args.emplace_back("-a");
        args.push_back(alternate);
        args.emplace_back("-p");
        args.push_back(std::to_string(m_wPort));
        args.emplace_back("-o");
        args.push_back(std::to_string(m_wAltPort));
        m_process.Start(std::move(args));
    }
    CStundPeer(const CStundPeer&) = delete;
    CStundPeer& operator=(const CStundPeer&) = delete;

    // Waits until the server answers a Binding Request on its primary address (from a socket
    // on from), within 30 s. False when stund is missing or never answered.
    bool WaitReady(const char* from = "127.0.0.1") {
        if (!m_process.Running()) return false;
        CUdpSocket probe(from, 0);
        uint8_t request[20] = {0, 1, 0, 0};
        for (int i = 4; i < 20; ++i)
            request[i] = uint8_t(i * 7);
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end) {
            m_process.Wait(std::chrono::milliseconds(0));
            if (!m_process.Running()) return false;
            probe.SendTo(HostAddress(m_strPrimary.c_str()), m_wPort, request, sizeof request);
            std::vector<uint8_t> answer;
            uint32_t address = 0;
            uint16_t port = 0;
            if (probe.Receive(&answer, &address, &port, 50)) return true;
        }
        return false;
    }

    uint16_t Port() const { return m_wPort; }
    uint16_t AltPort() const { return m_wAltPort; }

private:
    std::string m_strPrimary;
    std::string m_strAlternate;
    uint16_t m_wPort = 0;
    uint16_t m_wAltPort = 0;
    test_support::CChildProcess m_process;
};

} // namespace stun_test
