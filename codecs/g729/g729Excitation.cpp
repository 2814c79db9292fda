// G.729 excitation decoding: pitch delay and adaptive-codebook vector, the fixed codebooks
// of 8, 6.4 and 11.8 kbit/s, gain decoding with erasure rules, MA gain prediction and the
// Annex D phase dispersion.
#include "g729Dsp.h"
#include "g729Tables.h"

#include <cmath>
#include <cstdlib>

namespace g729 {

using namespace g729tables;

// On the second subframe *t0 must still hold the first subframe's delay on entry, because the
// search window is built around it. The delay is *t0 + *frac / 3, with *frac in -1..1.
void g729DecodeLag(int index, int pitMin, int pitMax, int subframe, int* t0, int* frac, int rate)
{
    if (subframe == 0) {
        // Indices below 197 carry thirds of a sample: 0 gives 19 + 1/3, 1 gives 20 - 1/3 and 196
        // gives 85 - 1/3. From 197 on the delay is whole, starting at 85.
        if (index < 197) {
            *t0 = (index + 2) / 3 + 19;
            *frac = index - 3 * *t0 + 58;
        } else {
            *t0 = index - 112;
            *frac = 0;
        }
        return;
    }
    // The window is the ten delays tMin..tMin + 9. The upper clamp uses pitMax - 9 so that its
    // last delay stays within pitMax.
    int tMin = *t0 - 5;
    if (tMin < pitMin)
        tMin = pitMin;
    if (tMin > pitMax - 9)
        tMin = pitMax - 9;
    // Thirds across the whole window: index 0 gives k = -1 and frac = 1, that is tMin - 2/3; index
    // 31 gives tMin + 10 - 1/3.
    if (rate != kRate6k4) {
        int k = (index + 2) / 3 - 1;
        *t0 = tMin + k;
        *frac = index - 2 - 3 * k;
        return;
    }
    // Four bits put the fine resolution in the middle of the window: 0..3 are the whole delays
    // tMin..tMin + 3, 4..11 step by thirds from tMin + 3 1/3 to tMin + 5 2/3, and 12..15 are tMin
    // + 6..tMin + 9.
    int i = index & 15;
    if (i < 4) {
        *t0 = tMin + i;
        *frac = 0;
    } else if (i >= 12) {
        *t0 = tMin + i - 6;
        *frac = 0;
    } else {
        int f = i % 3;
        *t0 = (i - f) / 3 + tMin + 2;
        // Two thirds above a delay are written as one third below the next: i = 5 gives tMin + 4
        // with frac = -1.
        if (f == 2) {
            f = -1;
            *t0 += 1;
        }
        *frac = f;
    }
}

// exc must be preceded by at least t0 + 10 past samples, since the interpolation reaches back that
// far.
void g729AdaptiveVector(float* exc, int t0, int frac, int len)
{
    const float* x0 = exc - t0;
    // A negative phase is brought into 0..2 by starting one sample earlier: frac = 1 becomes phase
    // 2 with x0 moved back by one.
    int phase = -frac;
    if (phase < 0) {
        phase += 3;
        x0--;
    }
    for (int j = 0; j < len; j++) {
        const float* x1 = x0++;
        const float* x2 = x0;
        const float* c1 = &inter_3l[phase];
        const float* c2 = &inter_3l[3 - phase];
        float s = 0.0f;
        for (int i = 0, k = 0; i < 10; i++, k += 3)
            s += x1[-i] * c1[k] + x2[i] * c2[k];
        // Stored at once and in ascending order, because with a delay shorter than len later
        // outputs read the samples written here.
        exc[j] = s;
    }
}

// Replaces a delay that jumps to a multiple or submultiple of the previous one by the last stable
// delay, for as long as the confidence in count lasts.
void g729PitchTrack(int* t0, int* frac, PitchTracker* tr)
{
    int d = std::abs(*t0 - tr->prevDelay);
    if (d < 5) {
        if (tr->count < 7)
            tr->count++;
        tr->staDelay = *t0;
        tr->staFrac = *frac;
    } else {
        // The smaller delay times 2, 3 and 4 is compared with the larger one. With 40 before and
        // 80 now, 2 * 40 - 80 = 0, so the jump counts as a multiple.
        for (int k = 2; k <= 4; k++) {
            int dk = *t0 > tr->prevDelay ? std::abs(k * tr->prevDelay - *t0)
                                         : std::abs(k * *t0 - tr->prevDelay);
            if (dk < d)
                d = dk;
        }
        if (d >= 5) {
            tr->count = 0;
            tr->staDelay = *t0;
            tr->staFrac = *frac;
        } else {
            // Substitution uses up one unit of confidence per call; at zero the new delay passes
            // unchanged and becomes the reference below.
            if (tr->count > 0) {
                *t0 = tr->staDelay;
                *frac = tr->staFrac;
            }
            if (tr->count > 0)
                tr->count--;
        }
    }
    // Holds the delay after any substitution, so a repeated doubling is again compared with the
    // stable delay.
    tr->prevDelay = *t0;
}

void g729DecodeCodebook17(int sign, int index, float* code)
{
    int pos[4];
    int i = index;
    pos[0] = (i & 7) * 5;
    i >>= 3;
    pos[1] = (i & 7) * 5 + 1;
    i >>= 3;
    pos[2] = (i & 7) * 5 + 2;
    i >>= 3;
    // The fourth pulse has an extra bit that picks track 3 or 4. The four positions differ modulo
    // 5, so no pulse can overwrite another.
    int j = i & 1;
    i >>= 1;
    pos[3] = (i & 7) * 5 + 3 + j;
    g729Zero(code, kSubframe);
    for (int k = 0; k < 4; k++) {
        code[pos[k]] = (sign & 1) ? 1.0f : -1.0f;
        sign >>= 1;
    }
}

void g729DecodeCodebook11(int sign, int index, float* code)
{
    int pos0 = trackTable0[grayDecode[index & 15]];
    int pos1 = trackTable1[grayDecode[(index >> 4) & 31]];
    g729Zero(code, kSubframe);
    // Added rather than assigned, so that pulses falling on one position would sum or cancel.
    code[pos0] += (sign & 1) ? 1.0f : -1.0f;
    code[pos1] += (sign & 2) ? 1.0f : -1.0f;
}

// Adds to code without clearing it; the callers zero the vector first. Bits 0-2 are the first
// position, bit 3 its sign, bits 4-6 and 7-9 the further positions.
void g729DecodeTrackPulses(int index, int track, int pulses, float* code)
{
    int pos = 5 * (index & 7) + track;
    float s = (index & 8) ? -1.0f : 1.0f;
    code[pos] += s;
    for (int p = 1; p < pulses && p < 3; p++) {
        int shift = p == 1 ? 4 : 7;
        int next = 5 * ((index >> shift) & 7) + track;
        // The order of the positions carries the later signs: a higher position flips the sign, an
        // equal or lower one keeps it. On track 0, index 0x10 gives +1 at 0 and -1 at 5, while
        // 0x01 gives +1 at both 5 and 0.
        if (next > pos)
            s = -s;
        code[next] += s;
        pos = next;
    }
}

void g729DecodeCodebook35(const int* index, float* code)
{
    g729Zero(code, kSubframe);
    for (int t = 0; t < 5; t++)
        g729DecodeTrackPulses(index[t], t, 2, code);
}

void g729DecodeCodebook44(const int* index, float* code)
{
    g729Zero(code, kSubframe);
    int track = (index[0] >> 10) & 7;
    // Three bits can hold 5..7; the clamp keeps the largest position at 5 * 7 + 4 = 39, inside the
    // subframe.
    if (track > 4)
        track = 4;
    g729DecodeTrackPulses(index[0] & 0x3FF, track, 3, code);
    track = (track + 1) % 5;
    g729DecodeTrackPulses(index[1], track, 3, code);
    for (int i = 2; i < 5; i++) {
        track = (track + 1) % 5;
        g729DecodeTrackPulses(index[i], track, 2, code);
    }
}

void g729GainPredict(const float* pastEnergy, const float* code, int len, float* predicted)
{
    // The offset keeps the logarithm finite for an all-zero code vector. Four unit pulses in 40
    // samples give about -10 dB, hence a prediction near 199 when the past terms are zero.
    float e = 0.01f;
    for (int i = 0; i < len; i++)
        e += code[i] * code[i];
    e = 10.0f * std::log10(e / static_cast<float>(len));
    float db = 36.0f - e;
    for (int i = 0; i < 4; i++)
        db += pred[i] * pastEnergy[i];
    *predicted = std::pow(10.0f, db / 20.0f);
}

void g729GainUpdate(float* pastEnergy, float correction)
{
    for (int i = 3; i > 0; i--)
        pastEnergy[i] = pastEnergy[i - 1];
    // The newest entry is at index 0. correction must be positive for the logarithm.
    pastEnergy[0] = 20.0f * std::log10(correction);
}

void g729GainUpdateErasure(float* pastEnergy)
{
    // An erased subframe enters the history as the mean less 4 dB, but not below -14 dB.
    float mean = 0.25f * (pastEnergy[0] + pastEnergy[1] + pastEnergy[2] + pastEnergy[3]) - 4.0f;
    if (mean < -14.0f)
        mean = -14.0f;
    for (int i = 3; i > 0; i--)
        pastEnergy[i] = pastEnergy[i - 1];
    pastEnergy[0] = mean;
}

namespace {

// Works in place, so gp and gc must enter with the previous gains.
void concealGains8k(float* gp, float* gc, float* pastEnergy)
{
    *gp *= 0.9f;
    if (*gp > 0.9f)
        *gp = 0.9f;
    *gc *= 0.98f;
    g729GainUpdateErasure(pastEnergy);
}

void concealGains11k8(float* gp, float* gc, GainConcealment* c, float* pastEnergy)
{
    c->badCount++;
    // The first two bad subframes keep the code gain and set a fixed pitch gain. From the third on
    // both gains shrink by a factor that itself decays, in stationary signals only after the
    // tenth.
    if (c->badCount > 2) {
        *gp *= c->attenuation;
        *gc *= c->attenuation;
        if (!c->stationary)
            c->attenuation *= 0.98f;
        else if (c->badCount > 10)
            c->attenuation *= 0.995f;
    } else {
        *gp = c->stationary ? 1.0f : 0.95f;
    }
    g729GainUpdateErasure(pastEnergy);
}

}  // namespace

void g729DecodeGains(int index, const float* code, int len, int bad, float* gp, float* gc, int rate,
                     GainConcealment* conceal, float* pastEnergy)
{
    if (bad != 0) {
        if (rate == kRate11k8)
            concealGains11k8(gp, gc, conceal, pastEnergy);
        else
            concealGains8k(gp, gc, pastEnergy);
        return;
    }
    int i1 = imap1[(index >> 4) & 7];
    int i2 = imap2[index & 15];
    *gp = gbk1[i1][0] + gbk2[i2][0];
    float predicted;
    g729GainPredict(pastEnergy, code, len, &predicted);
    // The prediction must be taken before the history is updated, in the order the encoder
    // follows.
    float correction = gbk1[i1][1] + gbk2[i2][1];
    *gc = correction * predicted;
    g729GainUpdate(pastEnergy, correction);
}

void g729DecodeGains6k(int index, const float* code, int len, int bad, float* gp, float* gc,
                       float* pastEnergy)
{
    if (bad != 0) {
        concealGains8k(gp, gc, pastEnergy);
        return;
    }
    int i1 = imap1_6k[(index >> 3) & 7];
    int i2 = imap2_6k[index & 7];
    *gp = gbk1_6k[i1][0] + gbk2_6k[i2][0];
    float predicted;
    g729GainPredict(pastEnergy, code, len, &predicted);
    float correction = gbk1_6k[i1][1] + gbk2_6k[i2][1];
    *gc = correction * predicted;
    // The floor applies to the history alone, not to *gc, and matches g729QuantiseGains6k so that
    // both predictors stay in step.
    g729GainUpdate(pastEnergy, correction < 0.2f ? 0.2f : correction);
}

void g729PhaseDispersion(const float* exc, float* out, float codeGain, float pitchGain,
                         const float* code, PhaseDispersionMemory* mem)
{
    float adaptive[kSubframe];
    int pos[kSubframe];
    int count = 0;
    for (int i = 0; i < kSubframe; i++) {
        adaptive[i] = exc[i] - codeGain * code[i];
        if (code[i] != 0.0f)
            pos[count++] = i;
    }
    int state = pitchGain < 0.6f ? 0 : (pitchGain < 0.9f ? 1 : 2);
    for (int i = 5; i > 0; i--)
        mem->pitchGains[i] = mem->pitchGains[i - 1];
    mem->pitchGains[0] = pitchGain;
    // A code gain more than double the last one marks an onset, which lasts for this subframe and
    // the next unless another jump renews it.
    if (codeGain > 2.0f * mem->codeGain)
        mem->onset = 2;
    else if (mem->onset > 0)
        mem->onset--;
    int low = 0;
    for (float g : mem->pitchGains)
        low += g < 0.6f ? 1 : 0;
    if (low > 2 && mem->onset == 0)
        state = 0;
    // Outside an onset the state rises by at most one step per subframe: 0 to a wanted 2 becomes
    // 1.
    if (state - mem->state > 1 && mem->onset == 0)
        state--;
    if (mem->onset > 0 && state < 2)
        state++;
    mem->state = state;
    mem->codeGain = codeGain;
    const float* h = state == 0 ? ph_imp_low : (state == 1 ? ph_imp_mid : ph_imp_high);
    float dispersed[kSubframe] = {};
    for (int k = 0; k < count; k++) {
        int p = pos[k];
        float g = code[p];
        for (int n = p; n < kSubframe; n++)
            dispersed[n] += g * h[n - p];
        // The convolution is circular: for a pulse at 30, h[0..9] land on 30..39 and h[10..39]
        // wrap to 0..29.
        for (int n = 0; n < p; n++)
            dispersed[n] += g * h[kSubframe - p + n];
    }
    for (int i = 0; i < kSubframe; i++)
        out[i] = adaptive[i] + codeGain * dispersed[i];
}

}  // namespace g729
