// SocketPoll on Linux: a level-triggered epoll set holding the sockets (keyed by the
// caller's key) and the eventfd that wakes the thread when its queue gets a message.
#include "PlatformSocketPoll.h"

#include "PlatformQueue.h"

#include <cerrno>
#include <new>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace platform {

namespace {

// The eventfd's mark: above every 32-bit key.
constexpr uint64_t kQueueMark = uint64_t{1} << 32;
constexpr int kEventsPerWait = 64;

int ErrnoFailure() {
    SetSocketLastError(WsaErrorFromErrno(errno));
    return kSocketError;
}

// Bytes a stream socket holds for reading; 0 when it cannot tell.
int PendingBytes(SocketHandle socket) {
    int pending = 0;
    if (ioctl(socket, FIONREAD, &pending) != 0) return 0;
    return pending;
}

int EpollTimeout(uint32_t timeoutMs) {
    if (timeoutMs == kWaitForever) return -1;
    return timeoutMs > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(timeoutMs);
}

} // namespace

SocketPoll::SocketPoll() : m_epoll(epoll_create1(EPOLL_CLOEXEC)) {
    if (m_epoll < 0) return;
    try {
        m_wake = std::make_shared<EventFdWake>();
    } catch (const std::bad_alloc&) {
        return;
    }
    if (m_wake->Fd() < 0) {
        m_wake.reset();
        return;
    }
    epoll_event entry{};
    entry.events = EPOLLIN;
    entry.data.u64 = kQueueMark;
    if (epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake->Fd(), &entry) != 0) {
        m_wake.reset();
        return;
    }
    SetQueueWake(m_wake);
}

SocketPoll::~SocketPoll() {
    if (m_wake) SetQueueWake(nullptr);
    if (m_epoll >= 0) close(m_epoll);
}

bool SocketPoll::IsOpen() const {
    return m_epoll >= 0 && m_wake != nullptr;
}

int SocketPoll::Apply(const TEntry& entry, uint32_t key, bool add) {
    epoll_event change{};
    if (entry.connecting) {
        // Writable (or failed) is how a non-blocking connect completes.
        change.events = EPOLLOUT;
    } else {
        if (entry.mask & (kSocketEventRead | kSocketEventClose))
            change.events |= EPOLLIN | EPOLLRDHUP;
        if (entry.writeArmed) change.events |= EPOLLOUT;
    }
    change.data.u64 = key;
    if (epoll_ctl(m_epoll, add ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, entry.socket, &change) != 0)
        return ErrnoFailure();
    return 0;
}

int SocketPoll::Select(SocketHandle socket, uint32_t key, uint32_t mask, bool datagram) {
    if (!IsOpen() || key == 0 || socket < 0) {
        SetSocketLastError(!IsOpen() ? wsa::kENETDOWN : wsa::kEINVAL);
        return kSocketError;
    }
    TEntry entry;
    entry.socket = socket;
    entry.mask = mask;
    entry.datagram = datagram;
    entry.connecting = (mask & kSocketEventConnect) != 0;
    entry.writeArmed = !entry.connecting && (mask & kSocketEventWrite) != 0;
    auto found = m_entries.find(key);
    if (found != m_entries.end() && found->second.socket != socket) Deselect(key);
    found = m_entries.find(key);
    const bool add = found == m_entries.end();
    if (Apply(entry, key, add) != 0) return kSocketError;
    try {
        m_entries[key] = entry;
    } catch (const std::bad_alloc&) {
        epoll_ctl(m_epoll, EPOLL_CTL_DEL, socket, nullptr);
        SetSocketLastError(wsa::kENOBUFS);
        return kSocketError;
    }
    return 0;
}

void SocketPoll::Deselect(uint32_t key) {
    auto found = m_entries.find(key);
    if (found == m_entries.end()) return;
    epoll_ctl(m_epoll, EPOLL_CTL_DEL, found->second.socket, nullptr);
    m_entries.erase(found);
}

int SocketPoll::WantWrite(uint32_t key) {
    auto found = m_entries.find(key);
    if (found == m_entries.end()) {
        SetSocketLastError(wsa::kENOTSOCK);
        return kSocketError;
    }
    TEntry& entry = found->second;
    if (entry.connecting || entry.writeArmed || !(entry.mask & kSocketEventWrite)) return 0;
    entry.writeArmed = true;
    if (Apply(entry, key, false) != 0) {
        entry.writeArmed = false;
        return kSocketError;
    }
    return 0;
}

bool SocketPoll::Wait(uint32_t timeoutMs, std::vector<SocketEvent>* out) {
    if (!IsOpen()) return false;
    epoll_event ready[kEventsPerWait];
    int count = epoll_wait(m_epoll, ready, kEventsPerWait, EpollTimeout(timeoutMs));
    if (count < 0) return false; // EINTR: the caller simply waits again
    bool queueNews = false;
    for (int i = 0; i < count; ++i) {
        if (ready[i].data.u64 == kQueueMark) {
            queueNews = true;
            continue;
        }
        Translate(static_cast<uint32_t>(ready[i].data.u64), ready[i].events, out);
    }
    return queueNews;
}

void SocketPoll::Translate(uint32_t key, uint32_t readiness, std::vector<SocketEvent>* out) {
    auto found = m_entries.find(key);
    if (found == m_entries.end()) return; // deselected since the kernel reported it
    TEntry& entry = found->second;
    if (entry.connecting) {
        if (!(readiness & (EPOLLOUT | EPOLLERR | EPOLLHUP))) return;
        int error = SocketGetError(entry.socket);
        if (error == 0 && (readiness & (EPOLLERR | EPOLLHUP))) error = wsa::kECONNRESET;
        // Quiet until the owner selects the socket again for its data events.
        entry.connecting = false;
        entry.mask &= ~(kSocketEventConnect | kSocketEventRead | kSocketEventWrite);
        Apply(entry, key, false);
        out->push_back(SocketEvent{key, kSocketEventConnect, error});
        return;
    }
    if ((readiness & EPOLLOUT) && entry.writeArmed) {
        entry.writeArmed = false;
        Apply(entry, key, false);
        out->push_back(SocketEvent{key, kSocketEventWrite, 0});
    }
    if (entry.datagram) {
        // An error report (ICMP) is taken by the next receive, which clears it.
        if ((readiness & (EPOLLIN | EPOLLERR)) && (entry.mask & kSocketEventRead))
            out->push_back(SocketEvent{key, kSocketEventRead, 0});
        else if ((readiness & EPOLLHUP) && (entry.mask & kSocketEventClose))
            out->push_back(SocketEvent{key, kSocketEventClose, 0});
        return;
    }
    TranslateStream(key, entry, readiness, out);
}

void SocketPoll::TranslateStream(uint32_t key, const TEntry& entry, uint32_t readiness,
                                 std::vector<SocketEvent>* out) {
    const bool ended = (readiness & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0;
    if (!ended) {
        if ((readiness & EPOLLIN) && (entry.mask & kSocketEventRead))
            out->push_back(SocketEvent{key, kSocketEventRead, 0});
        return;
    }
    // The stream has ended: the bytes still waiting go out as reads first (level-triggered,
    // so this repeats until they are read), and only then the close.
    if (PendingBytes(entry.socket) > 0 && (entry.mask & kSocketEventRead)) {
        out->push_back(SocketEvent{key, kSocketEventRead, 0});
        return;
    }
    if (entry.mask & kSocketEventClose) {
        int error = (readiness & EPOLLERR) ? SocketGetError(entry.socket) : 0;
        out->push_back(SocketEvent{key, kSocketEventClose, error});
    }
}

} // namespace platform
