// Voice-operated switch and automatic gain control of the voice library.
#include "hvdiVox.h"

#include "KoAlloc.h"

#include <algorithm>
#include <cstdlib>
#include <new>

// Decides block by block whether audio is voice, and separately evens out its loudness. The switch
// compares the mean magnitude with a threshold and keeps reporting voice for a hangover counted in
// samples. The gain control rewrites samples in place, cutting the gain at once when a peak would
// pass the target and otherwise adjusting it once per window. Both keep their progress in a state,
// so each stream needs its own.
extern "C" hvdiVoxState* hvdiNewVOX(int hangover, int threshold) {
    void* block = KoAlloc(sizeof(hvdiVoxState));
    if (block == nullptr) return nullptr;
    auto* st = new (block) hvdiVoxState;
    st->m_nHangover = hangover;
    st->m_nThreshold = threshold;
    return st;
}

extern "C" int hvdiVOX(hvdiVoxState* state, const int16_t* samples, int count, int* level) {
    if (state == nullptr) return 0;
    int measured = 0;
    if (count > 0 && samples != nullptr) {
        // Every tenth sample is enough to tell speech from background.
        int64_t sum = 0;
        for (int i = 0; i < count; i += 10)
            sum += std::abs(static_cast<int>(samples[i]));
        measured = static_cast<int>(sum * 10 / count);
    }
    if (level != nullptr) *level = measured;
    // Voice refills the hangover. With 400 samples of it and blocks of 160, three quiet blocks
    // still count as voice; the remainder then stands at -80, which reads as expired.
    if (measured > state->m_nThreshold) {
        state->m_nRemaining = state->m_nHangover;
        return 1;
    }
    if (state->m_nRemaining > 0) {
        state->m_nRemaining -= count;
        return 1;
    }
    return 0;
}

// Runs the hangover down for a block without samples to measure.
extern "C" int hvdiVOXSilence(hvdiVoxState* state, int count) {
    if (state == nullptr || state->m_nRemaining <= 0) return 0;
    state->m_nRemaining -= count;
    return 1;
}

extern "C" void KohvdiVOX_ForceLastWasVoice(hvdiVoxState* state, bool voice, int count) {
    if (state == nullptr) return;
    // A count of 0 with voice set means the full configured hangover.
    state->m_nRemaining = !voice ? 0 : (count == 0 ? state->m_nHangover : count);
}

extern "C" void hvdiDeleteVOX(hvdiVoxState* state) {
    KoFree(&state);
}

extern "C" hvdiAgcState* hvdiNewAGC(float level) {
    void* block = KoAlloc(sizeof(hvdiAgcState));
    if (block == nullptr) return nullptr;
    auto* st = new (block) hvdiAgcState;
    if (level > 1.0f) level = 1.0f;
    if (level < 0.5f) level = 0.5f;
    st->m_fTarget = level * 32767.0f;
    return st;
}

namespace {
// Adapts the gain at the end of a 100 ms window: towards the target after loud windows
// (faster after a long quiet spell), slowly down after 20 quiet ones.
void EndWindow(hvdiAgcState* st) {
    if (st->m_dwPeak > 800) {
        // Aims at 95% of the target: target 32767, peak 8000 and gain 1 give a goal of 3.89, and a
        // 5% step moves the gain to about 1.14.
        float d = (st->m_fTarget / static_cast<float>(st->m_dwPeak)) * 0.95f - st->m_fGain;
        st->m_fGain += d * (st->m_nQuietWindows > 40 ? 0.25f : 0.05f);
        st->m_nQuietWindows = 0;
    } else {
        ++st->m_nQuietWindows;
        if (st->m_fGain > 1.0f && st->m_nQuietWindows >= 20) st->m_fGain *= 0.95f;
    }
    st->m_nWindowSamples = 0;
    // Starting at 1 keeps the divisions by the peak defined.
    st->m_dwPeak = 1;
}
} // namespace

extern "C" void hvdiAGC(hvdiAgcState* state, int16_t* samples, int count) {
    if (state == nullptr || samples == nullptr) return;
    for (int i = 0; i < count; ++i) {
        int x = samples[i];
        auto a = static_cast<uint32_t>(std::abs(x));
        if (a > state->m_dwPeak) state->m_dwPeak = a;
        ++state->m_nWindowSamples;
        // The peak already includes this sample, so the new gain brings it to at most 95% of the
        // target. The window keeps counting and closes at a later sample that stays below the
        // target.
        if (static_cast<float>(a) * state->m_fGain > state->m_fTarget) {
            state->m_nQuietWindows = 0;
            state->m_fGain = (state->m_fTarget / static_cast<float>(state->m_dwPeak)) * 0.95f;
        } else if (state->m_nWindowSamples >= 800) {
            EndWindow(state);
        }
        float y = static_cast<float>(x) * state->m_fGain;
        samples[i] = static_cast<int16_t>(std::clamp(y, -32768.0f, 32767.0f));
    }
}

extern "C" void hvdiDeleteAGC(hvdiAgcState* state) {
    KoFree(&state);
}
