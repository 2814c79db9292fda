// The codec table and its lookup, the saturating mix, and the library's module hooks.
#include "KoCodec.h"

#include "KoLock.h"
#include "hvdi.h"

#include <atomic>

namespace {
// Entry 6 is a second record for id 5 that the lookup never returns; entry 1 keeps the
// table's own description text.
const STKoCodecDescriptor KoCodecDescriptorTable[13] = {
    {"u-law", 5, "G.711 u-law 64 Kbps codec", 1},
    {"a-law", 11, "G.711 u-law 64 Kbps codec", 1},
    {"lpc-10", 1, "LPC-10 2.4 Kbps codec", 1},
    {"lpc", 2, "LPC 4.8 Kbps codec", 1},
    {"Gsm", 3, "GSM 13.2 Kbps codec", 1},
    {"adpcm", 4, "Intel/DVI ADPCM 32 Kbps codec", 1},
    {"G.711", 5, "G.711 u-law 64 Kbps codec", 1},
    {"OpenLPC 1.4", 6, "OpenLPC 1.4 Kbps codec", 1},
    {"OpenLPC 1.8", 7, "OpenLPC 1.8 Kbps codec", 1},
    {"CELP 4.5", 8, "CELP 4.5 Kbps codec", 1},
    {"CELP 3.0", 9, "CELP 3.0 Kbps codec", 1},
    {"CELP 2.3", 10, "CELP 2.3 Kbps codec", 1},
    {"Unknown", 0, "Unknown", 0},
};
constexpr int kUnknownEntry = 12;

std::atomic<CKoCodecModule*> g_pKoCodecModule{nullptr};
// Guards the library's start step, which writes the voice library's speed hints.
CKoLock g_KoCodecLock;

const STKoErrorCodeMapEntry kErrorCodeMap[1] = {{0, 0}};
const STKoErrorMessageEntry kErrorMessages[1] = {{0, nullptr}};
} // namespace

const STKoCodecDescriptor* KoGetCodecDescriptor(int codecId) {
    switch (codecId) {
    case 5:
        return &KoCodecDescriptorTable[0];
    case 11:
        return &KoCodecDescriptorTable[1];
    case 1:
    case 2:
    case 3:
    case 4:
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
        for (const STKoCodecDescriptor& entry : KoCodecDescriptorTable) {
            if (entry.m_dwCodecID == static_cast<uint32_t>(codecId)) return &entry;
        }
        break;
    default:
        break;
    }
    return &KoCodecDescriptorTable[kUnknownEntry];
}

void KoMixSamples(int16_t out[], const int16_t a[], const int16_t b[], unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
        int sum = a[i] + b[i];
        if (sum > 32767) sum = 32767;
        if (sum < -32768) sum = -32768;
        out[i] = static_cast<int16_t>(sum);
    }
}

bool KoCodecStart() {
    CKoSafeLock guard(&g_KoCodecLock);
    hvdiHint(1, 0); // CELP codebook search 256, GSM long-term-predictor cut off
    return true;
}

CKoCodecModule* KoCodecGetModule() {
    return g_pKoCodecModule.load();
}

CKoCodecModule* KoCodecSetModule(CKoCodecModule* module) {
    g_pKoCodecModule.store(module);
    return module;
}

const STKoErrorCodeMapEntry* KoCodecGetErrorCodeMap() {
    return kErrorCodeMap;
}
const STKoErrorMessageEntry* KoCodecGetErrorMessages() {
    return kErrorMessages;
}
