// IDovSIPUI, the user interface component's interface, made from its table: the SIP
// protocol, the media components and the web services report to the UI through its proxy.
#pragma once
#include "KoInterfaceTable.h"

#include <cstdint>

// A decoded picture as the web services hand it to the UI: its size and depth. Its pixel
// rows travel beside it in a block of their own (last image row first, 4 bytes a pixel:
// blue, green, red, 0). Allocated with KoAlloc; the receiver frees both.
struct STDovBitmap {
    int32_t lWidth = 0;
    int32_t lHeight = 0;
    WORD wPlanes = 1;
    WORD wBitsPerPixel = 32;
};
KO_HANDED_BLOCK(STDovBitmap*);

// Lines run from 1; 0xFFFFFFFF is no line. Texts are UTF-8, copied by the proxy.
#define KO_INTERFACE_TABLE_IDovSIPUI(METHOD)                                                       \
    METHOD(6, NotifyLineState, (DWORD, dwLine), (DWORD, dwAccount), (DWORD, dwState),              \
           (BYTE, bRaise))                                                                         \
    METHOD(7, NotifyLineMessage, (DWORD, dwLine), (DWORD, dwMessage), (const char*, pszText))      \
    METHOD(8, NotifyLineHungUp, (DWORD, dwLine))                                                   \
    METHOD(9, NotifyRequestLineSelect, (DWORD, dwLine), (BYTE, bFlag))                             \
    METHOD(10, NotifyLineCallerID, (DWORD, dwLine), (const char*, pszName),                        \
           (const char*, pszText), (const char*, pszURL))                                          \
    METHOD(11, NotifyUsingCodec, (DWORD, dwLine), (DWORD, dwMagicNumber))                          \
    METHOD(12, NotifyRequestSettingsDialog)                                                        \
    METHOD(13, NotifyRequestAudioTuningWizard)                                                     \
    METHOD(14, NotifyRequestCustomLoginDialog)                                                     \
    METHOD(15, NotifyRequestProvisioningDialog)                                                    \
    METHOD(16, NotifyAddDiagnosticInformation, (const char*, pszText))                             \
    METHOD(17, NotifyProtocolShutdownOk)                                                           \
    METHOD(18, NotifyRegister, (DWORD, dwState))                                                   \
    METHOD(19, NotifyRegisterForProxyID, (DWORD, dwAccount), (DWORD, dwState))                     \
    METHOD(20, NotifyBurrow, (DWORD, dwState))                                                     \
    METHOD(21, NotifyLevels, (DWORD, dwSpeakerLevel), (DWORD, dwMicrophoneLevel))                  \
    METHOD(22, NotifyEnableConferencing, (BYTE, bEnabled))                                         \
    METHOD(23, NotifyEnableConferencingForLine, (DWORD, dwLine), (BYTE, bMember))                  \
    METHOD(24, NotifySecureMode, (DWORD, dwLine), (DWORD, dwMode), (const char*, pszText),         \
           (const char*, pszUnused))                                                               \
    METHOD(25, NotifyAudioState, (DWORD, dwState))                                                 \
    METHOD(26, NotifyNATMode, (BYTE, bDiscovering), (DWORD, dwMode))                               \
    METHOD(27, NotifyMessagesAvailable, (const char*, pszText), (BYTE, bFlag))                     \
    METHOD(28, NotifyProvisioningIniData, (const char*, pszText))                                  \
    METHOD(29, NotifyProvisioningSecurityJPG, (STDovBitmap*, pBitmap), (BYTE*, pPixels))           \
    METHOD(30, NotifyProvisioningAccountCreated, (const char*, pszText), (BYTE, bAnswer))          \
    METHOD(31, NotifyUIEvent, (DWORD, dwElement), (DWORD, dwValue))                                \
    METHOD(32, NotifyDialIfCanDial, (BYTE, bFlag))                                                 \
    METHOD(33, NotifyAllowTones, (BYTE, bAllow))                                                   \
    METHOD(34, NotifyActivateMenuIfNotActive)                                                      \
    METHOD(35, NotifyVirtualKeyDown, (DWORD, dwKey), (DWORD, dwModifiers), (BYTE, bToMenu))        \
    METHOD(36, NotifyVirtualKeyUp, (DWORD, dwKey), (DWORD, dwModifiers), (BYTE, bToMenu))          \
    METHOD(37, NotifyOffHook)                                                                      \
    METHOD(38, NotifyOnHook)                                                                       \
    METHOD(39, NotifyCustomLoginFailed, (DWORD, dwServer))                                         \
    METHOD(40, NotifyBalanceUpdated, (const char*, pszText))                                       \
    METHOD(41, NotifyCallRequested, (DWORD, dwLine), (DWORD, dwAccount), (const char*, pszName),   \
           (const char*, pszURL))                                                                  \
    METHOD(42, NotifyReloadSettings)                                                               \
    METHOD(43, NotifyReloadSettingsByType, (DWORD, dwKind))                                        \
    METHOD(44, NotifyRequestShowHeadless, (BYTE, bHeadless))                                       \
    METHOD(45, NotifyMenuLoaded)                                                                   \
    METHOD(46, NotifyCalibrateAudioComplete, (DWORD, dwResult))                                    \
    METHOD(47, NotifyMicrophoneTestState, (BYTE, bState))                                          \
    METHOD(48, NotifyRingTone, (GUID, guidClip), (const char*, pszText))

KO_DEFINE_INTERFACE(IDovSIPUI, "{CDA3992B-067C-474f-93E2-88428A364ABB}",
                    "{56968BDB-237C-401c-B42B-52DF8CDB3259}");
