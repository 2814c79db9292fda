// What the handset host tests share with their stand-in plug-in libraries: the script the
// stand-in runs at its next poll and the counts of the blocks it allocated and got back. The
// test program exports both entry points; the stand-ins find them when they are loaded.
#pragma once
#include "KoTypes.h"

#include <cstdint>

enum class EStandInAction { Event, Key, OnHook, OffHook };

struct TStandInAction {
    EStandInAction eKind = EStandInAction::Event;
    DWORD dwCode = 0;      // event code, or the key character
    int32_t lValue = 0;    // the event's value (a 1008 record: down in bit 16, key below)
    bool bWithData = true; // events: with a data block
};

struct TStandInScript {
    TStandInAction actions[16];
    int nActions = 0;        // run and cleared by the stand-in's next Poll
    bool bPresent = true;    // IsPresent's answer
    bool bOpenFails = false; // Open's answer is false
    int32_t lMapOffset = 0;  // MapAudioDeviceID adds this
    int nAllocated = 0;      // event blocks the stand-in allocated
    int nFreed = 0;          // of those, given back through FreeEventData
    int nForeign = 0;        // blocks given back that the stand-in did not allocate
};

extern "C" void SoftdialUSBTestRecord(const char* line);
extern "C" TStandInScript* SoftdialUSBTestScript();
