// IKoConnectionSink, the socket callback of the connection server, made from its table: a
// component passes its own IKoConnectionSink proxy as the sink, so every callback is posted
// to the component's thread and runs there in the order the server issued it.
#pragma once
#include "KoInterfaceTable.h"
#include "KoIpAddress.h"

#include <string>

// How a recording implementation writes an address argument: "a.b.c.d:port".
inline std::string KoRecordValueText(const CKoIPAddress& address) {
    return address.ToString(true).GetString();
}

// Every callback takes the connection id first; the server ignores the results. A block
// given to OnDataArrived or OnPacketArrivedFrom belongs to the called method, which frees it
// (KoFree or operator delete). OnClose is the last callback of a connection. The server
// never calls OnAccept or OnAdoptSocket.
#define KO_INTERFACE_TABLE_IKoConnectionSink(METHOD)                                               \
    METHOD(6, OnListening, (DWORD, dwID))                                                          \
    METHOD(7, OnConnection, (DWORD, dwID))                                                         \
    METHOD(8, OnAccept, (DWORD, dwID), (DWORD, dwAcceptedID), (CKoIPAddress, cFrom),               \
           (DWORD, dwSocket))                                                                      \
    METHOD(9, OnDataArrived, (DWORD, dwID), (BYTE*, pData), (DWORD, dwLength))                     \
    METHOD(10, OnPacketArrivedFrom, (DWORD, dwID), (CKoIPAddress, cFrom), (BYTE*, pData),          \
           (DWORD, dwLength))                                                                      \
    METHOD(11, OnDataSendReady, (DWORD, dwID))                                                     \
    METHOD(12, OnClose, (DWORD, dwID))                                                             \
    METHOD(13, OnAdoptSocket, (DWORD, dwID), (DWORD, dwSocket))

KO_DEFINE_INTERFACE(IKoConnectionSink, "{E6CC0B66-B0DC-4e1e-85B6-DA0EB7A45912}", nullptr);
