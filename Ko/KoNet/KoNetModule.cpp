// The network library's module, its start and stop, its error tables and the report of
// failed socket calls.
#include "KoNetModule.h"
#include "KoErrorSink.h"
#include "KoErrorStack.h"
#include "KoLock.h"
#include "KoString.h"
#include "PlatformSocket.h"

#include <atomic>

namespace {

constexpr STKoErrorCodeMapEntry kErrorCodes[] = {
    {0, 0},
};

constexpr STKoErrorMessageEntry kMessages[] = {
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

std::atomic<CKoModuleBase*> g_pNetModule{nullptr};

// Built on first use and never destroyed, so a library stop from a static destructor or a
// late thread still finds it.
CKoLock& StartLock() {
    static CKoLock* lock = new CKoLock;
    return *lock;
}

uint32_t g_startCount = 0;

// Fills each "%s" of text in turn; a missing argument reads as "". No other conversion is
// interpreted, so a text never reads arguments it was not given.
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

bool CKoNetModule::OnStart() {
    return KoNetInitialize() == 0;
}

void CKoNetModule::OnStop() {
    KoNetUninitialize();
}

CKoModuleBase* KoNetGetModule() {
    return g_pNetModule.load();
}
void KoNetSetModule(CKoModuleBase* module) {
    g_pNetModule.store(module);
}

const STKoErrorCodeMapEntry* KoNetGetErrorCodeMap() {
    return kErrorCodes;
}
const STKoErrorMessageEntry* KoNetGetErrorMessages() {
    return kMessages;
}

const char* KoNetGetMessageText(uint32_t id) {
    for (const STKoErrorMessageEntry* m = kMessages; m->m_dwMessageId != 0; ++m) {
        if (m->m_dwMessageId == id) return m->m_pszText;
    }
    return "";
}

int KoNetInitialize() {
    CKoSafeLock guard(&StartLock());
    if (++g_startCount > 1) return 0;
    KoUtilsInitialize();
    platform::SocketsStart();
    return 0;
}

void KoNetUninitialize() {
    CKoSafeLock guard(&StartLock());
    // An unmatched stop changes nothing (the count never wraps).
    if (g_startCount == 0) return;
    if (--g_startCount == 0) KoUtilsUninitialize();
}

uint32_t KoNetGetStartCount() {
    CKoSafeLock guard(&StartLock());
    return g_startCount;
}

void KoNetReportSocketError(uint32_t messageId, int wsaError, const char* first,
                            const char* second) {
    try {
        const HRESULT code =
            static_cast<HRESULT>(KONET_SOCKET_ERROR_BASE | static_cast<uint32_t>(wsaError));
        CKoModuleBase* module = KoNetGetModule();
        bool found = false;
        CKoString text = KoLoadResourceString(module, nullptr, messageId, &found);
        if (!found) text = KoNetGetMessageText(messageId);
        CKoString detail = FillMessage(text.GetString(), first, second);
        CKoErrorStack::Push(true, code, detail.GetString(), KONET_ERROR_LEVEL, module, nullptr, 0);
    } catch (...) {
        KO_LOG_FATAL();
    }
}
