// IDovUSB, the USB handset host's interface, made from its table: the UI calls it through
// its proxy.
#pragma once
#include "KoInterfaceTable.h"

#define KO_INTERFACE_TABLE_IDovUSB(METHOD)                                                         \
    METHOD(6, NotifyReloadSettings)                                                                \
    METHOD(7, NotifyRing, (BYTE, bRing))                                                           \
    METHOD(8, NotifyUpdateRinging)                                                                 \
    METHOD(9, NotifyUpdateMute, (BYTE, bMute))

KO_DEFINE_INTERFACE(IDovUSB, "{0D285B7D-3DA9-463e-ADB9-3BF182743A62}",
                    "{96247F61-AE2D-459d-B936-B8313F5FEDDF}");
