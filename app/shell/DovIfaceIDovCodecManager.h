// IDovCodecManager, the codec manager's interface, made from its table: the SIP protocol
// starts and stops a line's codecs, the audio manager encodes and the RTP manager decodes
// through its proxy.
#pragma once
#include "KoInterfaceTable.h"

// The payload of Decode and the samples of Encode (16-bit, 8000 Hz) belong to the method,
// which frees them.
#define KO_INTERFACE_TABLE_IDovCodecManager(METHOD)                                                \
    METHOD(6, StartCodec, (DWORD, dwLine), (DWORD, dwPayloadType), (DWORD, dwSamplesPerPacket),    \
           (DWORD, dwCookie))                                                                      \
    METHOD(7, StopCodec, (DWORD, dwLine))                                                          \
    METHOD(8, Decode, (DWORD, dwLine), (DWORD, dwPayloadType), (DWORD, dwTimestamp),               \
           (BYTE*, pPayload), (DWORD, dwBytes))                                                    \
    METHOD(9, Encode, (DWORD, dwLine), (short*, pSamples), (DWORD, dwSamples),                     \
           (DWORD, dwSkippedSamples))                                                              \
    METHOD(10, SilenceStarted, (DWORD, dwLine))

KO_DEFINE_INTERFACE(IDovCodecManager, "{3342E2F7-B997-4ea1-AA5F-978BB1FC2A44}",
                    "{BB9943FA-FC60-4a54-8747-76C10FE91773}");
