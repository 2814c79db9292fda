// The network library's module: its start and stop of socket use for the process, its
// error tables and the reporting of failed socket calls.
#pragma once
#include "KoErrorTexts.h"
#include "KoModule.h"
#include "KoTypes.h"

#include <cstdint>

// Ids of the network library's message texts.
enum : uint32_t {
    KONET_MSG_CREATE_TCP = 10,
    KONET_MSG_CREATE_UDP = 20,
    KONET_MSG_BIND = 30,
    KONET_MSG_CONNECT = 40,
    KONET_MSG_LISTEN = 50,
    KONET_MSG_ACCEPT = 60,
    KONET_MSG_SHUTDOWN = 70,
    KONET_MSG_CLOSE = 80,
    KONET_MSG_GET_OPTION = 90,
    KONET_MSG_SET_OPTION = 100,
    KONET_MSG_READ = 110,
    KONET_MSG_RECEIVE = 120,
    KONET_MSG_SEND = 130,
    KONET_MSG_SEND_TO = 140,
    KONET_MSG_LOCAL_ADDRESS = 150,
    KONET_MSG_REMOTE_ADDRESS = 160,
    KONET_MSG_BLOCKING = 170,
};

// Codes of failed socket calls: this base OR the Windows socket error number.
constexpr uint32_t KONET_SOCKET_ERROR_BASE = 0x83000000;
// Severity of a failed socket call on the error stack.
constexpr DWORD KONET_ERROR_LEVEL = 6;

// The network library's module: starts socket use for the process when the application
// starts its library modules, and stops it again.
class CKoNetModule : public CKoModuleBase {
public:
    CKoNetModule() = default;
    ~CKoNetModule() override = default;

    bool OnStart() override; // KoNetInitialize() gave 0
    void OnStop() override;  // KoNetUninitialize()
};

// The module object of the network library (null when none); the application stores it
// after creating the module and clears it after deleting it.
CKoModuleBase* KoNetGetModule();
void KoNetSetModule(CKoModuleBase* module);

// The error-code table (empty: only its end entry; failures are described through the
// message table) and the message table, for CKoModuleBase::SetErrorTables.
const STKoErrorCodeMapEntry* KoNetGetErrorCodeMap();
const STKoErrorMessageEntry* KoNetGetErrorMessages();
// The text of a message id in the network library's table; "" when there is none.
const char* KoNetGetMessageText(uint32_t id);

// Starts socket use for the process (counted; only the first call works): starts the
// utility library and makes writes to reset peers fail instead of raising SIGPIPE.
// Returns 0. KoNetUninitialize undoes one start; the last one stops the utility library.
int KoNetInitialize();
void KoNetUninitialize();
// The number of starts not yet undone.
uint32_t KoNetGetStartCount();

// Pushes one element for a failed socket call onto the calling thread's error stack,
// replacing what it held: code 0x83000000 | wsaError, the message's text with its "%s"
// filled from first and second in turn, level 6, the network module as describer. The
// message text is the module's (KoLoadResourceString), else the library's own table.
void KoNetReportSocketError(uint32_t messageId, int wsaError, const char* first,
                            const char* second);
