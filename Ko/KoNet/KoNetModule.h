// The network library's module: its start and stop of socket use for the process, its
// error tables and the reporting of failed socket calls.
#pragma once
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

struct TKoNetMessage {
    uint32_t id = 0;
    const char* text = nullptr;
};
struct TKoNetErrorCode {
    HRESULT code = 0;
    uint32_t id = 0;
};

// The error-code table (empty: only its end entry) and the message table, ended by id 0.
const TKoNetErrorCode* KoNetGetErrorCodeMap();
const TKoNetMessage* KoNetGetErrorMessages();
// The text of a message id; "" when there is none.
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
// filled from first and second in turn, level 6, the network module as describer.
void KoNetReportSocketError(uint32_t messageId, int wsaError, const char* first, const char* second);

// The last element KoNetReportSocketError built on this thread (code 0 when none); kept
// until the thread's error stack records it.
class CKoString;
void KoNetGetLastReport(HRESULT* code, CKoString* text);
void KoNetClearLastReport();
