// IDovSIPProtocol, the SIP protocol component's interface, made from its table: the UI, the
// USB host and the media and network components call it through its proxy.
#pragma once
#include "KoInterfaceTable.h"

// Lines run from 1; 0xFFFFFFFF is no line. Texts are UTF-8, copied by the proxy. The buffer
// of NotifyPacketArrivedFromBurrow belongs to the method, which frees it.
#define KO_INTERFACE_TABLE_IDovSIPProtocol(METHOD)                                                 \
    METHOD(6, RequestCall, (DWORD, dwLine), (const char*, pszTarget), (DWORD, dwAccount),          \
           (const char*, pszReplaces))                                                             \
    METHOD(7, RequestLineSelect, (DWORD, dwLine))                                                  \
    METHOD(8, RequestLineHangup, (DWORD, dwLine))                                                  \
    METHOD(9, RequestTransfer, (DWORD, dwLine), (const char*, pszTarget))                          \
    METHOD(10, RequestMonitoredTransfer, (DWORD, dwLine), (DWORD, dwReferLine))                    \
    METHOD(11, RequestMute, (BYTE, bMute))                                                         \
    METHOD(12, RequestTalkPushed, (BYTE, bPushed))                                                 \
    METHOD(13, RequestDigitDialed, (DWORD, dwLine), (BYTE, bDigits))                               \
    METHOD(14, RequestDTMF, (DWORD, dwLine), (DWORD, dwTone), (BYTE, bPlayLocally),                \
           (BYTE, bDoNotSend))                                                                     \
    METHOD(15, RequestSpeakerVolumeLevel, (DWORD, dwLevel))                                        \
    METHOD(16, RequestMicrophoneVolumeLevel, (DWORD, dwLevel))                                     \
    METHOD(17, RequestSilenceDetectionLevel, (DWORD, dwLevel))                                     \
    METHOD(18, NotifyAudioState, (DWORD, dwState))                                                 \
    METHOD(19, NotifyApplicationClose)                                                             \
    METHOD(20, NotifySettingsChanged)                                                              \
    METHOD(21, RequestAllowSIPRegistration)                                                        \
    METHOD(22, RequestAllowCodec, (DWORD, dwMagicNumber), (BYTE, bAllow))                          \
    METHOD(23, NotifyNATMode, (DWORD, dwMode))                                                     \
    METHOD(24, RequestEnableConferencing, (BYTE, bEnable))                                         \
    METHOD(25, RequestDurationUntilForwardToVoiceMail, (DWORD, dwMilliseconds))                    \
    METHOD(26, RequestDND, (BYTE, bDND))                                                           \
    METHOD(27, RequestAutoAnswer, (BYTE, bAutoAnswer))                                             \
    METHOD(28, RequestAutoConference, (BYTE, bAutoConference))                                     \
    METHOD(29, RequestIgnore, (DWORD, dwLine))                                                     \
    METHOD(30, RequestSendToVoiceMail, (DWORD, dwLine))                                            \
    METHOD(31, RequestSecureLine, (DWORD, dwLine), (BYTE, bSecure))                                \
    METHOD(32, NotifyRTPReady, (DWORD, dwLine), (WORD, wLocalPort), (WORD, wPublicPort))           \
    METHOD(33, NotifyDoneAudioTuningWizard)                                                        \
    METHOD(34, NotifyDoneCustomLoginDialog)                                                        \
    METHOD(35, NotifyReloadSettings)                                                               \
    METHOD(36, NotifyBurrow, (DWORD, dwState))                                                     \
    METHOD(37, NotifyBurrowReady, (DWORD, dwServerAddress), (BYTE, bReopen))                       \
    METHOD(38, NotifyBurrowSIPPort, (WORD, wPort))                                                 \
    METHOD(39, NotifyPacketArrivedFromBurrow, (DWORD, dwFromAddress), (WORD, wFromPort),           \
           (BYTE*, pData), (DWORD, dwLength))                                                      \
    METHOD(40, NotifyKeepAliveDurationOkay, (DWORD, dwMilliseconds))                               \
    METHOD(41, NotifySealwireInfo, (const char*, pszText))                                         \
    METHOD(42, NotifyEngagedSealwire, (const char*, pszText), (GUID, guid), (DWORD, dwError),      \
           (const char*, pszReason), (const char*, pszKey))                                        \
    METHOD(43, NotifyAudioAdBeginPlayed, (DWORD, dwLine))                                          \
    METHOD(44, NotifyIPAddressChanged)

KO_DEFINE_INTERFACE(IDovSIPProtocol, "{B13475BA-CE77-4779-AFF3-A0712161EE83}",
                    "{9254D33B-D979-435f-A58E-9B3844E3B146}");
