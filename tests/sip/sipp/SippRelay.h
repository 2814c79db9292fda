// A UDP relay on 127.0.0.1 between the phone and a sipp peer that hands the phone's
// Proxy-Authorization to sipp as Authorization: sipp's verifyauth reads only that header,
// and the credentials of a 407 are computed the same way (RFC 3261 section 22.3). It can
// also lose the phone's first INVITE.
#pragma once
#include "KoIpAddress.h"
#include "PlatformSocket.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sipptest {

class SippRelay {
public:
    // dropFirstInvite: the phone's first INVITE is lost on the way, as on a bad network.
    explicit SippRelay(uint16_t sippPort, bool dropFirstInvite = false)
        : m_sipp(0x7F000001, sippPort), m_bDropFirstInvite(dropFirstInvite) {
        m_socket = platform::SocketCreate(true);
        platform::SockAddrIn any;
        any.address = 0x0100007F; // 127.0.0.1, network order
        platform::SocketBind(m_socket, &any);
        platform::SockAddrIn name;
        platform::SocketGetName(m_socket, &name);
        CKoIPAddress address;
        *address.GetSockAddr() = name;
        m_port = address.GetPort();
        m_thread = std::thread([this] { Run(); });
    }
    ~SippRelay() {
        m_stop = true;
        m_thread.join();
        platform::SocketClose(m_socket);
    }
    SippRelay(const SippRelay&) = delete;
    SippRelay& operator=(const SippRelay&) = delete;

    uint16_t Port() const { return m_port; }
    // When each INVITE of the phone reached the relay, dropped or not.
    std::vector<std::chrono::steady_clock::time_point> Invites() {
        std::lock_guard guard(m_lock);
        return m_invites;
    }

private:
    void Run() {
        CKoIPAddress phone;
        while (!m_stop) {
            if (platform::SocketWaitRead(m_socket, 20) != 1) continue;
            char buffer[8192];
            platform::SockAddrIn from;
            int n = platform::SocketRecvFrom(m_socket, buffer, sizeof buffer, &from, 0);
            if (n <= 0) continue;
            CKoIPAddress source;
            *source.GetSockAddr() = from;
            std::string text(buffer, static_cast<size_t>(n));
            const CKoIPAddress* to = &m_sipp;
            if (source == m_sipp) {
                to = &phone;
            } else {
                phone = source;
                if (text.rfind("INVITE ", 0) == 0) {
                    std::lock_guard guard(m_lock);
                    m_invites.push_back(std::chrono::steady_clock::now());
                    if (m_bDropFirstInvite && m_invites.size() == 1) continue;
                }
                size_t at = text.find("\r\nProxy-Authorization: ");
                if (at != std::string::npos) text.erase(at + 2, 6);
            }
            platform::SocketSendTo(m_socket, text.data(), text.size(), to->GetSockAddr(), 0);
        }
    }

    CKoIPAddress m_sipp;
    bool m_bDropFirstInvite = false;
    std::mutex m_lock;
    std::vector<std::chrono::steady_clock::time_point> m_invites;
    platform::SocketHandle m_socket;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace sipptest
