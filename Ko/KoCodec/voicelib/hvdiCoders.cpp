// The coders of the voice library by codec id, the library-wide speed settings and the mix.
#include "hvdiInternal.h"

#include <atomic>

namespace {
// Maps codec ids to coder tables, keeps two process-wide speed settings and mixes PCM streams.
// hvdiHint writes the settings and the getters read them; the GSM coder fetches its value before
// each block of frames, so a new hint reaches encoders that already exist. The mixer uses none of
// this state.
std::atomic<int> g_nCelpSearchSize{256};
std::atomic<int> g_nGsmLtpCut{0};
} // namespace

const hvdiCoder* hvdiGetCoder(int codecId) {
    switch (codecId & 0xFF) {
    case HVDI_CODEC_LPC10:
        return &g_hvdiLpc10Coder;
    case HVDI_CODEC_LPC:
        return &g_hvdiLpcCoder;
    case HVDI_CODEC_GSM:
        return &g_hvdiGsmCoder;
    case HVDI_CODEC_ADPCM:
        return &g_hvdiAdpcmCoder;
    case HVDI_CODEC_ULAW:
        return &g_hvdiULawCoder;
    case HVDI_CODEC_OPENLPC14:
        return &g_hvdiOpenLpc14Coder;
    case HVDI_CODEC_OPENLPC18:
        return &g_hvdiOpenLpc18Coder;
    case HVDI_CODEC_CELP45:
        return &g_hvdiCelp45Coder;
    case HVDI_CODEC_CELP30:
        return &g_hvdiCelp30Coder;
    case HVDI_CODEC_CELP23:
        return &g_hvdiCelp23Coder;
    case HVDI_CODEC_ALAW:
        return &g_hvdiALawCoder;
    default:
        return nullptr;
    }
}

int hvdiGetCelpSearchSize() {
    return g_nCelpSearchSize.load(std::memory_order_relaxed);
}
int hvdiGetGsmLtpCut() {
    return g_nGsmLtpCut.load(std::memory_order_relaxed);
}

// Hints 1 to 3 set both values, in two separate stores, so a concurrent reader may briefly see a
// mixed pair. Hint 4 leaves the GSM setting alone.
extern "C" void hvdiHint(int hint, int value) {
    switch (hint) {
    case 1:
        g_nCelpSearchSize = 256;
        g_nGsmLtpCut = 0;
        break;
    case 2:
        g_nCelpSearchSize = 128;
        g_nGsmLtpCut = 1;
        break;
    case 3:
        g_nCelpSearchSize = 32;
        g_nGsmLtpCut = 1;
        break;
    case 4:
        g_nCelpSearchSize = value;
        break;
    default:
        break;
    }
}

// Clipping follows the full sum, so 30000 + 10000 - 20000 gives 20000 rather than an early-clipped
// 12767. Null inputs count as silence, and with no inputs the output is zeros.
extern "C" void hvdiMix(int16_t* out, const int16_t* inputs[], int inputCount, int sampleCount) {
    if (out == nullptr || sampleCount < 1) return;
    if (inputs == nullptr) inputCount = 0;
    for (int i = 0; i < sampleCount; ++i) {
        int64_t sum = 0;
        for (int k = 0; k < inputCount; ++k) {
            if (inputs[k] != nullptr) sum += inputs[k][i];
        }
        if (sum > 32767) sum = 32767;
        if (sum < -32768) sum = -32768;
        out[i] = static_cast<int16_t>(sum);
    }
}
