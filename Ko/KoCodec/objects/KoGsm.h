// The GSM 06.10 full-rate (RPE-LTP) coder of the voice library: 160 samples of 16-bit PCM at
// 8000 Hz to one 33-byte frame (RFC 3551 section 4.5.8.1 packing) and back.
#pragma once
#include <cstdint>

constexpr int kGsmFrameSamples = 160;
constexpr int kGsmFrameBytes = 33;
constexpr int kGsmOptionLtpCut = 3;

// One encoder or one decoder. Every word of the standard is held in 32 bits; the coder's own
// arithmetic (KoGsmPrivate.h) works on those words without cutting them back to 16 bits.
struct GsmState {
    int32_t dp0[280] = {}; // encoder: past reconstructed short-term residual; decoder: drp
    int32_t z1 = 0;        // pre-processing memories (encoder)
    int32_t L_z2 = 0;
    int32_t mp = 0;
    int32_t u[8] = {};        // short-term analysis filter memory (encoder)
    int32_t LARpp[2][8] = {}; // decoded log-area ratios of the previous and current frame
    int32_t j = 0;            // which LARpp row is current
    int32_t ltp_cut = 0;      // long-term predictor lag search on one sample (encoder)
    int32_t nrp = 40;         // last valid LTP lag (decoder)
    int32_t v[9] = {};        // short-term synthesis filter memory (decoder)
    int32_t msr = 0;          // de-emphasis memory (decoder)
};

// A fresh state from the library allocator, null when out of memory; freed with KoFree.
GsmState* GsmNewState();
// Returns a state to its condition at creation.
void GsmResetState(GsmState* state);
// Option 3 (LTP cut): returns the current flag and, when value is not null, sets it to *value.
// Any other option returns -1 and changes nothing.
int GsmSetOption(GsmState* state, int option, const int* value);
// Encodes 160 samples into one frame; returns 33.
int GsmEncodeFrame(GsmState* state, const int16_t samples[kGsmFrameSamples],
                   uint8_t frame[kGsmFrameBytes]);
// Decodes one frame into 160 samples and returns 160; a frame whose first nibble is not the
// 0xD signature gives 0 and leaves the state and the output as they were.
int GsmDecodeFrame(GsmState* state, const uint8_t frame[kGsmFrameBytes],
                   int16_t samples[kGsmFrameSamples]);
