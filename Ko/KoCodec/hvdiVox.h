// The voice library's voice-operated switch (silence detection with a hangover) and its
// automatic gain control. Plain C states, exported from softdial.
#pragma once
#include <cstdint>

extern "C" {

struct hvdiVoxState {
    int32_t m_nHangover = 0;  // [samples]
    int32_t m_nThreshold = 0; // mean magnitude above which a block is voice
    int32_t m_nRemaining = 0; // [samples] of hangover still to run
};

struct hvdiAgcState {
    uint32_t m_dwPeak = 1;       // largest magnitude in the current window
    int32_t m_nWindowSamples = 0;
    float m_fGain = 1.0f;
    float m_fTarget = 0.0f;      // target peak: level (0.5..1.0) x 32767
    int32_t m_nQuietWindows = 0; // consecutive windows with peaks <= 800
};

hvdiVoxState* hvdiNewVOX(int hangover, int threshold);
// 1 for voice, 0 for silence; *level (when given) receives the measured level.
int hvdiVOX(hvdiVoxState* state, const int16_t* samples, int count, int* level);
// Counts a block the caller treats as silence against the hangover: 1 while it runs.
int hvdiVOXSilence(hvdiVoxState* state, int count);
// voice false: end the hangover; voice true: run count samples (0: the full hangover).
void KohvdiVOX_ForceLastWasVoice(hvdiVoxState* state, bool voice, int count);
void hvdiDeleteVOX(hvdiVoxState* state);

hvdiAgcState* hvdiNewAGC(float level);
// Scales count samples in place towards the target peak without clipping.
void hvdiAGC(hvdiAgcState* state, int16_t* samples, int count);
void hvdiDeleteAGC(hvdiAgcState* state);
}
