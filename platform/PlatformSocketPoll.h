// SocketPoll: one thread waits on its sockets and on its own message queue at once, and
// socket readiness comes out as the connect, read, write and close events of the Windows
// socket selection, each under the key the socket was selected with.
#pragma once
#include "PlatformSocket.h"

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace platform {

class EventFdWake;

// Socket events in their Windows numbering.
constexpr uint32_t kSocketEventRead = 0x01;
constexpr uint32_t kSocketEventWrite = 0x02;
constexpr uint32_t kSocketEventConnect = 0x10;
constexpr uint32_t kSocketEventClose = 0x20;

struct SocketEvent {
    uint32_t key = 0;
    uint32_t event = 0; // one of kSocketEvent...
    int error = 0;      // Windows socket error: the outcome of a connect, the cause of a close
};

// Belongs to the thread that constructs it, and only that thread calls it. Sockets are
// known by key (the caller's connection id), never by descriptor, so an event of a socket
// that was deselected in the meantime can only miss, even when the kernel has handed its
// descriptor number to a new socket.
//
// How readiness becomes events:
// - a connect under way (mask with kSocketEventConnect): one connect event once it is
//   made or has failed, with the socket's pending error (0 when made); nothing more until
//   the socket is selected again;
// - read: a datagram socket reports read while a datagram or an error report waits; a
//   stream socket reports read while bytes wait, and close once the peer has ended the
//   stream (or reset it) and every byte was read, so data always comes before the close;
// - write: one write event as soon as the socket can take data after it was selected
//   with kSocketEventWrite, and afterwards one after each WantWrite (a send had to wait),
//   never for as long as the socket merely stays writable.
class SocketPoll {
public:
    // Makes the epoll instance and points the calling thread's queue wake at an eventfd
    // that it watches too.
    SocketPoll();
    // Gives the thread's queue its built-in wake back.
    ~SocketPoll();
    SocketPoll(const SocketPoll&) = delete;
    SocketPoll& operator=(const SocketPoll&) = delete;

    // False when the kernel gave no epoll instance or eventfd.
    bool IsOpen() const;

    // Watches socket under key (not 0) for the events of mask; selecting a key again
    // replaces its selection (and its socket). 0, or kSocketError with the thread's last
    // socket error set.
    int Select(SocketHandle socket, uint32_t key, uint32_t mask, bool datagram);
    // Stops watching key; nothing for an unknown key. The socket itself is not touched.
    void Deselect(uint32_t key);
    // One write event once the socket of key can take data again. 0 or kSocketError.
    int WantWrite(uint32_t key);

    // Waits up to timeoutMs [ms] (kWaitForever: no limit) for socket readiness or a message
    // to the calling thread's queue, and appends the events that arose to out. True when
    // the queue has news: the caller then runs BeginQueueDrain and reads it empty.
    bool Wait(uint32_t timeoutMs, std::vector<SocketEvent>* out);

    size_t GetSelectedCount() const { return m_entries.size(); }

private:
    struct TEntry {
        SocketHandle socket = kInvalidSocket;
        uint32_t mask = 0;
        bool datagram = false;
        bool connecting = false;
        bool writeArmed = false;
    };

    int Apply(const TEntry& entry, uint32_t key, bool add);
    void Translate(uint32_t key, uint32_t readiness, std::vector<SocketEvent>* out);
    void TranslateStream(uint32_t key, const TEntry& entry, uint32_t readiness,
                         std::vector<SocketEvent>* out);

    int m_epoll = -1;
    std::shared_ptr<EventFdWake> m_wake;
    std::unordered_map<uint32_t, TEntry> m_entries;
};

} // namespace platform
