// IDovMurmur, the audio-message client's interface, made from its table: the SIP protocol,
// the audio manager and the UI call it through its proxy.
#pragma once
#include "KoInterfaceTable.h"

#define KO_INTERFACE_TABLE_IDovMurmur(METHOD)                                                      \
    METHOD(6, NotifyReloadSettings)                                                                \
    METHOD(7, NotifyKeepAliveDurationOkay, (DWORD, dwMilliseconds))                                \
    METHOD(8, NotifyLinesActive, (DWORD, dwLines))                                                 \
    METHOD(9, NotifyReportPlayed, (GUID, guidFile), (DWORD, dwBeginPlays), (DWORD, dwDuringPlays), \
           (DWORD, dwEndPlays))                                                                    \
    METHOD(10, NotifyDisplayTextAd, (GUID, guidFile))

KO_DEFINE_INTERFACE(IDovMurmur, "{7731FD0A-E07C-4857-93F3-9365276B7297}",
                    "{A0FCF201-699D-41f3-A294-E97AFE2C3B2C}");
