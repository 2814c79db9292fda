// CKoConnectionSocketCloseThread: the queue of sockets to close and the closes themselves.
#include "KoConnectionSocketCloseThread.h"

#include "KoNetInternal.h"
#include "PlatformSocket.h"

namespace {

// Input read and thrown away before a draining close, at most [bytes]: a peer that sends
// without end must not keep the close thread busy.
constexpr uint32_t kDiscardLimit = 1u << 20;

void DiscardInput(SOCKET socket) {
    char scratch[4096];
    uint32_t total = 0;
    while (total < kDiscardLimit) {
        int n = platform::SocketRecv(socket, scratch, sizeof scratch, 0);
        if (n <= 0) return; // nothing more (would block), the peer's end, or an error
        total += static_cast<uint32_t>(n);
    }
}

} // namespace

CKoConnectionSocketCloseThread::~CKoConnectionSocketCloseThread() {
    // The running thread holds a reference of its own, so it has ended by now (or this is
    // its last step); the thread base's stop then finds nothing to wait for.
    CloseAllQueued();
}

void CKoConnectionSocketCloseThread::QueueClose(SOCKET socket, uint32_t linger) {
    if (socket == INVALID_SOCKET) return;
    try {
        CKoSafeLock guard(this);
        m_closeList.AddTail(STCloseSocketInfo{socket, linger});
        PostMessage(WM_USER, 0, 0);
    } catch (...) {
        // The list could not take the entry: the socket must not stay open for good.
        KoNetUnhandledException(__FILE__, __LINE__);
        CloseSocket(socket, 0);
    }
}

bool CKoConnectionSocketCloseThread::TakeHead(STCloseSocketInfo* entry) {
    CKoSafeLock guard(this);
    if (m_closeList.IsEmpty()) return false;
    *entry = m_closeList.RemoveHead();
    return true;
}

bool CKoConnectionSocketCloseThread::PreTranslateMessage(MSG*) {
    STCloseSocketInfo entry;
    while (TakeHead(&entry))
        CloseSocket(entry.socket, entry.linger);
    return false;
}

void CKoConnectionSocketCloseThread::CloseAllQueued() {
    try {
        CKoSafeLock guard(this);
        for (const STCloseSocketInfo& entry : m_closeList)
            CloseSocket(entry.socket, 0);
        m_closeList.RemoveAll();
    }
    KONET_CATCH_ALL()
}

uint32_t CKoConnectionSocketCloseThread::GetQueuedCount() {
    CKoSafeLock guard(this);
    return m_closeList.GetCount();
}

void CKoConnectionSocketCloseThread::CloseSocket(SOCKET socket, uint32_t linger) {
    CKoSocket closing(socket);
    if (linger != 0) {
        // No zero-second linger here: that turns the close into a reset that throws the
        // queued data away, which is the opposite of what a lingering close asks for.
        closing.Shutdown(platform::kShutdownSend);
        DiscardInput(socket);
    }
    closing.Close();
}
