// IDovRTPManager, the RTP manager's interface, made from its table: the SIP protocol, the
// codec manager and the Burrow client call it through its proxy.
#pragma once
#include "KoConnectionSink.h" // CKoIPAddress arguments and their record text
#include "KoInterfaceTable.h"

// Packets and payloads belong to the method, which frees them. NotifyPeerTakesMedia: whether
// the peer's SDP receives the line's audio (0: keep-alives and RTCP only, RFC 3264 5.1).
#define KO_INTERFACE_TABLE_IDovRTPManager(METHOD)                                                  \
    METHOD(6, StartRTP, (DWORD, dwLine))                                                           \
    METHOD(7, StopRTP, (DWORD, dwLine))                                                            \
    METHOD(8, SetState, (DWORD, dwLine), (DWORD, dwState))                                         \
    METHOD(9, NotifyLineHungUp, (DWORD, dwLine))                                                   \
    METHOD(10, RequestDTMF, (DWORD, dwLine), (DWORD, dwEvent))                                     \
    METHOD(11, NotifyEncoded, (DWORD, dwLine), (DWORD, dwTimestamp), (DWORD, dwPayloadType),       \
           (BYTE*, pPayload), (DWORD, dwLength), (BYTE, bMarker))                                  \
    METHOD(12, NotifyPayloadNumber, (DWORD, dwLine), (DWORD, dwSendPayload),                       \
           (DWORD, dwInternalPayload), (DWORD, dwReceivePayload))                                  \
    METHOD(13, NotifyPreferredCodecMagicNumber, (DWORD, dwLine), (DWORD, dwInternalPayload))       \
    METHOD(14, NotifyPeerRTPPort, (DWORD, dwLine), (CKoIPAddress, cPeer))                          \
    METHOD(15, SetSecurityKey, (DWORD, dwLine), (const char*, pszKey))                             \
    METHOD(16, NotifyReloadSettings)                                                               \
    METHOD(17, NotifyNATMode, (DWORD, dwMode))                                                     \
    METHOD(18, NotifyUseVarnNAT, (BYTE, bUse))                                                     \
    METHOD(19, NotifyBurrowRTPPorts, (DWORD, dwLine), (WORD, wPort))                               \
    METHOD(20, NotifyPacketArrivedFromBurrow, (WORD, wPort), (DWORD, dwLine),                      \
           (DWORD, dwFromAddress), (WORD, wFromPort), (BYTE*, pPacket), (DWORD, dwLength))         \
    METHOD(21, NotifyKeepAliveDurationOkay, (DWORD, dwMilliseconds))                               \
    METHOD(22, NotifyPeerTakesMedia, (DWORD, dwLine), (BYTE, bTakes))

KO_DEFINE_INTERFACE(IDovRTPManager, "{08E770F1-B250-471e-9210-29249707E772}",
                    "{07E8C173-4947-476b-BD62-644D5BD000AC}");
