// IDovBurrow, the Burrow tunnel client's interface, made from its table: the SIP protocol
// and the RTP manager call it through its proxy.
#pragma once
#include "KoInterfaceTable.h"

// The buffer of NotifySendPacket belongs to the method, which frees it. Addresses and ports
// are in host order.
#define KO_INTERFACE_TABLE_IDovBurrow(METHOD)                                                      \
    METHOD(6, NotifyDiscoverNAT)                                                                   \
    METHOD(7, NotifyReloadSettings)                                                                \
    METHOD(8, NotifyNATMode, (DWORD, dwMode))                                                      \
    METHOD(9, NotifyRequestSIPPort)                                                                \
    METHOD(10, NotifyRequestRTPPorts, (DWORD, dwLine))                                             \
    METHOD(11, NotifyRequestClosePort, (WORD, wPort))                                              \
    METHOD(12, NotifySendPacket, (WORD, wFromPort), (DWORD, dwToAddress), (WORD, wToPort),         \
           (BYTE*, pPacket), (DWORD, dwLength))                                                    \
    METHOD(13, RequestEngageSealwire, (const char*, pszText), (GUID, guid))

KO_DEFINE_INTERFACE(IDovBurrow, "{EEF9310F-1E3A-445e-9270-F1E50A256207}",
                    "{7F9CB71B-702C-4a10-A402-70701F24BA4F}");
