// The layouts of the voice library's VOX and AGC states; their functions are declared in
// the public header hvdi.h.
#pragma once
#include "hvdi.h"

#include <cstdint>

extern "C" {

struct hvdiVoxState {
    int32_t m_nHangover = 0;  // [samples]
    int32_t m_nThreshold = 0; // mean magnitude above which a block is voice
    int32_t m_nRemaining = 0; // [samples] of hangover still to run
};

struct hvdiAgcState {
    uint32_t m_dwPeak = 1; // largest magnitude in the current window
    int32_t m_nWindowSamples = 0;
    float m_fGain = 1.0f;
    float m_fTarget = 0.0f;      // target peak: level (0.5..1.0) x 32767
    int32_t m_nQuietWindows = 0; // consecutive windows with peaks <= 800
};
}
