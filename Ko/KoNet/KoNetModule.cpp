// The network library's start and stop, its error tables and the report of failed
// socket calls.
#include "KoNetModule.h"
#include "KoLock.h"
#include "KoString.h"
#include "PlatformSocket.h"

#include <cstring>

namespace {

constexpr TKoNetErrorCode kErrorCodes[] = {
    {0, 0},
};

constexpr TKoNetMessage kMessages[] = {
    {KONET_MSG_CREATE_TCP, "Cannot create a TCP/IP socket."},
    {KONET_MSG_CREATE_UDP, "Cannot create a UDP/IP socket."},
    {KONET_MSG_BIND, "Cannot bind to \"%s\"."},
    {KONET_MSG_CONNECT, "Cannot connect to \"%s\" with ip address of \"%s\"."},
    {KONET_MSG_LISTEN, "Cannot listen on \"%s\"."},
    {KONET_MSG_ACCEPT, "Cannot accept on \"%s\"."},
    {KONET_MSG_SHUTDOWN, "Cannot shutdown on \"%s\"."},
    {KONET_MSG_CLOSE, "Cannot close socket."},
    {KONET_MSG_GET_OPTION, "Cannot get socket option."},
    {KONET_MSG_SET_OPTION, "Cannot set socket option."},
    {KONET_MSG_READ, "Cannot read on \"%s\"."},
    {KONET_MSG_RECEIVE, "Cannot receive socket data on \"%s\"."},
    {KONET_MSG_SEND, "Cannot send socket data."},
    {KONET_MSG_SEND_TO, "Cannot send socket data to \"%s\"."},
    {KONET_MSG_LOCAL_ADDRESS, "Cannot obtain local IP address."},
    {KONET_MSG_REMOTE_ADDRESS, "Cannot obtain remote IP address."},
    {KONET_MSG_BLOCKING, "Cannot set socket to blocking or non-blocking."},
    {0, nullptr},
};

// Built before main and never destroyed while threads may still stop the library.
CKoLock& StartLock() {
    static CKoLock* lock = new CKoLock;
    return *lock;
}

uint32_t g_startCount = 0;

struct TLastReport {
    HRESULT code = 0;
    CKoString text;
};
thread_local TLastReport t_lastReport;

// Fills each "%s" of text in turn; a missing argument reads as "".
CKoString FillMessage(const char* text, const char* first, const char* second) {
    CKoString out;
    const char* args[2] = {first, second};
    int used = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (p[0] == '%' && p[1] == 's') {
            const char* arg = used < 2 ? args[used] : nullptr;
            ++used;
            if (arg != nullptr) out += arg;
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

} // namespace

const TKoNetErrorCode* KoNetGetErrorCodeMap() { return kErrorCodes; }
const TKoNetMessage* KoNetGetErrorMessages() { return kMessages; }

const char* KoNetGetMessageText(uint32_t id) {
    for (const TKoNetMessage* m = kMessages; m->id != 0; ++m) {
        if (m->id == id) return m->text;
    }
    return "";
}

int KoNetInitialize() {
    CKoSafeLock guard(&StartLock());
    if (++g_startCount > 1) return 0;
    platform::SocketsStart();
    return 0;
}

void KoNetUninitialize() {
    CKoSafeLock guard(&StartLock());
    // An unmatched stop changes nothing (the count never wraps).
    if (g_startCount == 0) return;
    --g_startCount;
}

uint32_t KoNetGetStartCount() {
    CKoSafeLock guard(&StartLock());
    return g_startCount;
}

void KoNetReportSocketError(uint32_t messageId, int wsaError, const char* first, const char* second) {
    HRESULT code = static_cast<HRESULT>(KONET_SOCKET_ERROR_BASE | static_cast<uint32_t>(wsaError));
    CKoString detail = FillMessage(KoNetGetMessageText(messageId), first, second);
    t_lastReport.code = code;
    t_lastReport.text = detail;
}

void KoNetGetLastReport(HRESULT* code, CKoString* text) {
    *code = t_lastReport.code;
    *text = t_lastReport.text;
}

void KoNetClearLastReport() {
    t_lastReport.code = 0;
    t_lastReport.text.Empty();
}
