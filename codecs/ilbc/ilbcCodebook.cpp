// The adaptive codebook (RFC 3951 section 3.6): vectors cut from the decoded residual memory,
// augmented vectors for lags shorter than a block, an expanded half built from the filtered
// memory, three gain stages; and the coding order that walks a frame block by block.
#include "ilbcDsp.h"
#include "ilbcTables.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ilbc {

namespace {

constexpr int kFilterLen = 8;
constexpr int kFilterDelay = 3;
constexpr int kAugmentedLow = 20; // shortest augmented lag
constexpr int kCrossFade = 5;     // samples blended where an augmented vector repeats

int PlainVectors(int len, int memLen) {
    return memLen - len + 1;
}

// Vector of lag k < len: the last k memory samples repeated, with a short cross-fade from the
// plain continuation to the repetition just before it starts.
void Augmented(const float* src, int memLen, int lag, int len, float* out) {
    const float* seg = src + memLen - lag;
    for (int n = 0; n < lag - kCrossFade; ++n)
        out[n] = seg[n];
    for (int j = 0; j < kCrossFade; ++j) {
        int n = lag - kCrossFade + j;
        float alpha = 0.2f * static_cast<float>(j);
        out[n] = (1.0f - alpha) * seg[n] + alpha * src[memLen - 2 * lag + n];
    }
    for (int n = lag; n < len; ++n)
        out[n] = seg[n - lag];
}

} // namespace

int CodebookSize(int len, int memLen) {
    int half = PlainVectors(len, memLen);
    if (len == kSubl) half += kSubl - kAugmentedLow;
    return 2 * half;
}

void ExpandedMemory(const float* mem, int memLen, float* filtered) {
    // The table holds the taps last first; the filter advances the memory by about half a
    // sample, which gives the codebook's second half a finer lag resolution.
    for (int n = 0; n < memLen; ++n) {
        float sum = 0.0f;
        for (int j = 0; j < kFilterLen; ++j) {
            int at = n + j - kFilterDelay;
            if (at >= 0 && at < memLen)
                sum += mem[at] * ilbctables::cbfiltersTbl[kFilterLen - 1 - j];
        }
        filtered[n] = sum;
    }
}

void CodebookVector(const float* mem, const float* filtered, int memLen, int index, int len,
                    float* out) {
    int half = CodebookSize(len, memLen) / 2;
    if (index < 0 || index >= 2 * half) {
        std::fill(out, out + len, 0.0f);
        return;
    }
    const float* src = index < half ? mem : filtered;
    int i = index < half ? index : index - half;
    int plain = PlainVectors(len, memLen);
    if (i < plain)
        std::memcpy(out, src + memLen - len - i, sizeof(float) * static_cast<size_t>(len));
    else
        Augmented(src, memLen, kAugmentedLow + i - plain, len, out);
}

int GainLevels(int stage) {
    return stage == 0 ? 32 : (stage == 1 ? 16 : 8);
}

const float* GainTable(int stage) {
    return stage == 0 ? ilbctables::gain_sq5Tbl
                      : (stage == 1 ? ilbctables::gain_sq4Tbl : ilbctables::gain_sq3Tbl);
}

float GainScale(int stage, float previousGain) {
    // Later stages are scaled by the magnitude of the stage before, floored at 0.1.
    return stage == 0 ? 1.0f : std::fmax(std::fabs(previousGain), 0.1f);
}

float GainLevel(int stage, int index, float previousGain) {
    return GainTable(stage)[index] * GainScale(stage, previousGain);
}

int ChooseVector(int stage, const float* cross, const float* invEnergy, int count) {
    int best = 0;
    float bestMeasure = 0.0f;
    for (int i = 0; i < count; ++i) {
        const float c = cross[i];
        if (stage == 0 && c <= 0.0f) continue;
        const float measure = c * c * invEnergy[i];
        if (measure > bestMeasure && std::fabs(c * invEnergy[i]) < kMaxSearchGain) {
            bestMeasure = measure;
            best = i;
        }
    }
    return best;
}

int CorrectFirstGain(int index, float targetEnergy, float codedEnergy) {
    const float* table = GainTable(0);
    const float original = table[index];
    // Scaling the first gain from `original` to table[i] scales the coded energy by
    // (table[i] / original)^2; the table increases, so the first level that fails ends the walk.
    while (index + 1 < GainLevels(0)) {
        float next = table[index + 1];
        if (next > 2.0f * original) break;
        if (codedEnergy * next * next >= targetEnergy * original * original) break;
        ++index;
    }
    return index;
}

void DecodeBlock(const float* mem, int memLen, const int* cb, const int* gain, int len,
                 float* out) {
    float filtered[kCbMem];
    ExpandedMemory(mem, memLen, filtered);
    std::fill(out, out + len, 0.0f);
    float g = 0.0f;
    for (int s = 0; s < kStages; ++s) {
        float vec[kSubl];
        CodebookVector(mem, filtered, memLen, cb[s], len, vec);
        g = GainLevel(s, gain[s], g);
        for (int n = 0; n < len; ++n)
            out[n] += g * vec[n];
    }
}

namespace {

// The 22 samples beside the scalar state, coded backwards in time when they precede it.
void CodeSegment(FrameParams& p, const float* residual, BlockCoder& coder, float* decoded) {
    const int pair = (p.start - 1) * kSubl;
    const float* state = decoded + pair + (p.stateFirst ? 0 : kSegment);
    float mem[kSegmentMem] = {};
    float target[kSegment];
    float out[kSegment];
    for (int m = 0; m < kStateShort; ++m) {
        if (p.stateFirst)
            mem[kSegmentMem - kStateShort + m] = state[m];
        else
            mem[kSegmentMem - 1 - m] = state[m];
    }
    for (int n = 0; residual && n < kSegment; ++n)
        target[n] =
            p.stateFirst ? residual[pair + kStateShort + n] : residual[pair + kSegment - 1 - n];
    int sub = p.stateFirst ? p.start : p.start - 1;
    coder.Code({mem, kSegmentMem, residual ? target : nullptr, kSegment, sub, 0}, p.segmentCb,
               p.segmentGain, out);
    for (int n = 0; n < kSegment; ++n) {
        if (p.stateFirst)
            decoded[pair + kStateShort + n] = out[n];
        else
            decoded[pair + kSegment - 1 - n] = out[n];
    }
}

// A sub-block after the start state: its memory is the decoded signal from the state's pair up
// to the block, zero-padded in front.
void CodeForward(FrameParams& p, int sb, int block, const float* residual, BlockCoder& coder,
                 float* decoded) {
    const int pair = (p.start - 1) * kSubl;
    const int take = std::min(sb * kSubl - pair, kCbMem);
    float mem[kCbMem] = {};
    std::memcpy(mem + kCbMem - take, decoded + sb * kSubl - take,
                sizeof(float) * static_cast<size_t>(take));
    coder.Code({mem, kCbMem, residual ? residual + sb * kSubl : nullptr, kSubl, sb, block + 1},
               p.cb[block], p.gain[block], decoded + sb * kSubl);
}

// A sub-block before the start state, coded in reversed time: its memory is the decoded
// signal after it, time-reversed.
void CodeBackward(FrameParams& p, int sb, int block, const float* residual, BlockCoder& coder,
                  float* decoded) {
    const int from = (sb + 1) * kSubl;
    const int take = std::min(kBlock - from, kCbMem);
    float mem[kCbMem] = {};
    float target[kSubl];
    float out[kSubl];
    for (int m = 0; m < take; ++m)
        mem[kCbMem - 1 - m] = decoded[from + m];
    for (int n = 0; residual && n < kSubl; ++n)
        target[n] = residual[from - 1 - n];
    coder.Code({mem, kCbMem, residual ? target : nullptr, kSubl, sb, block + 1}, p.cb[block],
               p.gain[block], out);
    for (int n = 0; n < kSubl; ++n)
        decoded[from - 1 - n] = out[n];
}

} // namespace

void CodeResidual(FrameParams& p, const float* synt, const float* residual, BlockCoder& coder,
                  float* decoded) {
    std::fill(decoded, decoded + kBlock, 0.0f);
    const int statePos = (p.start - 1) * kSubl + (p.stateFirst ? 0 : kSegment);
    DecodeState(synt + (p.start - 1) * kCoefs, p.scale, p.state, decoded + statePos);
    CodeSegment(p, residual, coder, decoded);
    int block = 0;
    for (int sb = p.start + 1; sb < kNsub; ++sb)
        CodeForward(p, sb, block++, residual, coder, decoded);
    for (int sb = p.start - 2; sb >= 0; --sb)
        CodeBackward(p, sb, block++, residual, coder, decoded);
}

} // namespace ilbc
