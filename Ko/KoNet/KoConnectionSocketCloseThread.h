// CKoConnectionSocketCloseThread: closes the connection server's sockets on a thread of its
// own, so that a close that lets queued data drain never holds up the server thread.
#pragma once
#include "KoList.h"
#include "KoLock.h"
#include "KoSocket.h"
#include "KoThread.h"
#include "KoTypes.h"

#include <cstdint>

// The message that tells the close thread to work through its list.
constexpr UINT WM_USER = 0x0400;

// One queued close.
struct STCloseSocketInfo {
    SOCKET socket = INVALID_SOCKET;
    uint32_t linger = 0; // 0: close at once; otherwise the socket's queued data goes out first
};

// The server thread constructs, starts, feeds (QueueClose), stops and drops it; the close
// thread works through the list. A socket handed over belongs to this object from then on.
// The lock guards the list and is never held while a socket is shut down or closed.
class CKoConnectionSocketCloseThread : public CKoLock, public CKoQueueThread {
public:
    CKoConnectionSocketCloseThread() = default;
    // Closes at once whatever is still queued, then stops the thread (waiting for it).
    ~CKoConnectionSocketCloseThread() override;

    // Appends {socket, linger} and wakes the thread; a socket of -1 is ignored. When the
    // thread does not run, the entry waits for the next wake-up or the destructor.
    void QueueClose(SOCKET socket, uint32_t linger);
    // Close thread: works through the list; always false, so the message goes on as usual.
    bool PreTranslateMessage(MSG* message) override;
    // Takes every entry out of the list and closes its socket at once, without draining.
    void CloseAllQueued();

    uint32_t GetQueuedCount();

    // One close. With a linger value the sending side is shut down first, so the peer gets
    // every queued byte and then the end of the stream; unread input is discarded first,
    // since closing a socket with unread input resets the connection and throws the queued
    // output away (RFC 2525 section 2.17). Returns at once: nothing here blocks.
    static void CloseSocket(SOCKET socket, uint32_t linger);

private:
    // Takes the head entry; false when the list is empty.
    bool TakeHead(STCloseSocketInfo* entry);

    CKoList<STCloseSocketInfo> m_closeList{10};
};
