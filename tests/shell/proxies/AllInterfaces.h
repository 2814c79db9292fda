// The twelve component interfaces, for tests that walk all of them.
#pragma once
#include "DovIfaceIDovAudioManager.h"
#include "DovIfaceIDovBurrow.h"
#include "DovIfaceIDovCodecManager.h"
#include "DovIfaceIDovHTTPCalls.h"
#include "DovIfaceIDovMurmur.h"
#include "DovIfaceIDovRTPManager.h"
#include "DovIfaceIDovSIPProtocol.h"
#include "DovIfaceIDovSIPUI.h"
#include "DovIfaceIDovUSB.h"
#include "KoConnectionSink.h"
#include "KoLifeTime.h"
#include "KoTimer.h"

#define ALL_INTERFACES(X)                                                                          \
    X(IDovSIPProtocol)                                                                             \
    X(IDovSIPUI)                                                                                   \
    X(IDovAudioManager)                                                                            \
    X(IDovCodecManager)                                                                            \
    X(IDovRTPManager)                                                                              \
    X(IDovHTTPCalls)                                                                               \
    X(IDovUSB)                                                                                     \
    X(IDovBurrow)                                                                                  \
    X(IDovMurmur)                                                                                  \
    X(IKoLifeTime)                                                                                 \
    X(IKoTimerSink)                                                                                \
    X(IKoConnectionSink)
