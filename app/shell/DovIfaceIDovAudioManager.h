// IDovAudioManager, the audio manager's interface, made from its table: the SIP protocol,
// the codec manager, the RTP manager, the UI and the Murmur client call it through its proxy.
#pragma once
#include "KoInterfaceTable.h"

// Lines run from 1; 0xFFFFFFFF is no line. The samples of Play (16-bit, 8000 Hz) belong to
// the method, which frees them when it does not keep them.
#define KO_INTERFACE_TABLE_IDovAudioManager(METHOD)                                                \
    METHOD(6, Start, (DWORD, dwLine))                                                              \
    METHOD(7, Stop, (DWORD, dwLine))                                                               \
    METHOD(8, Focus, (DWORD, dwLine))                                                              \
    METHOD(9, SetState, (DWORD, dwLine), (DWORD, dwState))                                         \
    METHOD(10, PlayTone, (DWORD, dwLine), (DWORD, dwTone), (BYTE, bFlag))                          \
    METHOD(11, RecordTone, (DWORD, dwLine), (DWORD, dwTone))                                       \
    METHOD(12, Play, (DWORD, dwLine), (short*, pSamples), (DWORD, dwSamples))                      \
    METHOD(13, RequestMute, (BYTE, bMute))                                                         \
    METHOD(14, RequestTalkPushed, (BYTE, bPushed))                                                 \
    METHOD(15, RequestSpeakerVolumeLevel, (DWORD, dwPercent))                                      \
    METHOD(16, RequestMicrophoneVolumeLevel, (DWORD, dwPercent))                                   \
    METHOD(17, RequestSilenceDetectionLevel, (DWORD, dwLevel))                                     \
    METHOD(18, RequestEnableConferencing, (BYTE, bEnable))                                         \
    METHOD(19, RequestEnableConferencingForLine, (DWORD, dwLine), (BYTE, bEnable))                 \
    METHOD(20, RequestForceLastWasVoice, (DWORD, dwLine), (BYTE, bFlag))                           \
    METHOD(21, NotifyReloadSettings)                                                               \
    METHOD(22, RequestAudioTest, (DWORD, dwTest))                                                  \
    METHOD(23, NotifyVoxSettings, (DWORD, dwBeginAdOneIn), (DWORD, dwEndAdOneIn),                  \
           (DWORD, dwFirstDuringAdSeconds), (DWORD, dwDuringAdSeconds))                            \
    METHOD(24, NotifyAudioVoxAvailable, (GUID, guidClip), (DWORD, dwKind), (DWORD, dwWeight),      \
           (DWORD, dwBeginPlays), (DWORD, dwDuringPlays), (DWORD, dwEndPlays),                     \
           (const char*, pszPath))                                                                 \
    METHOD(25, NotifySealwireAudioMode, (DWORD, dwLine), (DWORD, dwMode))

KO_DEFINE_INTERFACE(IDovAudioManager, "{234CE479-E520-45fd-9A5A-911AF12D2C7D}",
                    "{7725F693-2DD6-4eb5-8F08-58411AAE7435}");
