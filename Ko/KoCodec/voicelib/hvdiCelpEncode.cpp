// CELP encoder: LPC analysis with LSFs found on the quantiser's levels, then per subframe an
// integer-delay adaptive-codebook search and a stochastic-codebook search against a
// perceptually weighted target, by analysis by synthesis.
#include "hvdiCelp.h"
#include "hvdiCelpShared.h"

#include "KoAlloc.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

using namespace celp;

namespace {
// Codes a frame by running candidate excitations through a model of the decoder and keeping those
// that come closest to the weighted speech. CelpEncodeFrame high-passes the input, derives a
// predictor, quantises it as LSFs and calls EncodeSubframe four times. Each call forms a target,
// searches the pitch delay, takes that contribution away and searches the codewords for the rest.
// The state holds the filter memories twice, a working copy that trials may spoil and a saved copy
// that moves on only with the final excitation, so subframes must run in order.
constexpr double kPi = 3.14159265358979323846;
constexpr int kImpulseTaps = 30; // the searches use the first 30 samples of h

void Levinson(const float* r, float* a) {
    std::fill(a, a + 11, 0.0f);
    a[0] = 1;
    // A silent frame has no energy to divide by; the predictor stays 1 followed by zeros.
    if (r[0] <= 0) return;
    double coef[11] = {1}, prev[11];
    double err = r[0];
    for (int i = 1; i <= 10; ++i) {
        double acc = r[i];
        for (int j = 1; j < i; ++j)
            acc += coef[j] * r[i - j];
        // With r[0] = 1 and r[1] = 0.9 the first k is -0.9, so coef[1] = -0.9 and the error falls
        // to 0.19.
        double k = -acc / err;
        // The update reads coef[i - j] from the previous order, so it needs a copy that this pass
        // does not overwrite.
        std::copy(coef, coef + 11, prev);
        coef[i] = k;
        for (int j = 1; j < i; ++j)
            coef[j] = prev[j] + k * prev[i - j];
        err *= 1 - k * k;
        if (err <= 0) break;
    }
    for (int i = 1; i <= 10; ++i)
        a[i] = static_cast<float>(coef[i]);
}

// Evaluates the fifth-order symmetric polynomial c at x = cos(2 pi f).
float EvaluatePolynomial(const float* c, float x) {
    // Clenshaw's recurrence for T5 + c[0]T4 + c[1]T3 + c[2]T2 + c[3]T1 + c[4], which needs the
    // cosine of f only and none of its multiples.
    float b1 = 2 * x + c[0];
    float b2 = 2 * x * b1 - 1 + c[1];
    float b3 = 2 * x * b2 - b1 + c[2];
    float b4 = 2 * x * b3 - b2 + c[3];
    return x * b4 - b3 + c[4];
}

// Finds the ten LSFs directly on the quantiser's levels: for each, the level where its
// polynomial changes sign, walking up from the previous LSF.
void QuantiseLsf(const float* a, float* lsf, int* indices) {
    float p[5], q[5];
    // p and q are the sum and difference polynomials of the predictor with their fixed roots at z
    // = -1 and z = 1 divided out. The LSFs are the remaining roots, which alternate between the
    // two.
    p[0] = a[1] + a[10] - 1;
    p[1] = a[2] + a[9] - p[0];
    p[2] = a[3] + a[8] - p[1];
    p[3] = a[4] + a[7] - p[2];
    // The middle coefficient has no mirror partner, so it counts half against the paired ones.
    p[4] = (a[5] + a[6] - p[3]) * 0.5f;
    q[0] = a[1] - a[10] + 1;
    q[1] = a[2] - a[9] + q[0];
    q[2] = a[3] - a[8] + q[1];
    q[3] = a[4] - a[7] + q[2];
    q[4] = (a[5] - a[6] + q[3]) * 0.5f;
    // For a stable predictor both polynomials are positive at frequency zero, so the first
    // crossing of each goes downwards.
    bool positive[2] = {true, true}; // reference signs of p and q
    for (int i = 0; i < 10; ++i) {
        const float* c = (i % 2 == 0) ? p : q;
        bool& reference = positive[i % 2];
        const int levels = 1 << kLsfWidths[i];
        int j = 0;
        if (i > 0) {
            // Starts at the first level not below the previous LSF, or at the top level if there
            // is none. The later step back never goes below this start.
            while (j + 1 < levels && LsfLevel(i, j) < lsf[i - 1])
                ++j;
        }
        auto at = [&](int level) {
            return EvaluatePolynomial(c,
                                      static_cast<float>(std::cos(2 * kPi * LsfLevel(i, level))));
        };
        float value = at(j);
        bool remembered = false;
        float last = 0;
        while ((value == 0 || (value > 0) == reference) && j + 1 < levels) {
            remembered = true;
            last = value;
            value = at(++j);
        }
        // Of the two levels around the crossing, the one with the smaller magnitude wins: 0.3
        // before and -0.5 after steps back by one.
        if (remembered && std::fabs(last) <= std::fabs(value)) --j;
        indices[i] = j;
        lsf[i] = LsfLevel(i, j);
        // The next root of the same polynomial is looked for beyond this one, where the sign is
        // the opposite.
        reference = remembered ? !(last >= 0) : !reference;
    }
}

// Working set of one subframe: t is the target before any excitation, t2 what remains once the
// pitch contribution is taken away. a and s point to the caller's arrays, which must outlive it.
struct Subframe {
    CelpEncoderState* st;
    int L;
    const float* a; // predictor
    float aw[11];   // weighted predictor A(z / 0.8)
    const float* s; // speech of this subframe
    float h[kCelpMaxSubframe] = {};
    float t[kCelpMaxSubframe] = {};
    float t2[kCelpMaxSubframe] = {};
    float energy = 0;

    // W(z) applied to (s - synthesis of the excitation) with the given memories.
    void WeightedError(const float* excitation, float* synthesis, float* zero, float* pole,
                       float* out) {
        // All three memories advance with the call, so a trial needs RestoreWorking before another
        // one can start from the same point.
        float y[kCelpMaxSubframe];
        PoleFilter(a, excitation, y, L, synthesis);
        for (int n = 0; n < L; ++n)
            y[n] = s[n] - y[n];
        ZeroFilter(a, y, y, L, zero);
        PoleFilter(aw, y, out, L, pole);
    }
    // Rewinds the working copies after a trial. Called after the saved copies have moved on, it
    // brings the working ones up to date instead.
    void RestoreWorking() {
        std::memcpy(st->synthesis, st->savedSynthesis, sizeof st->synthesis);
        std::memcpy(st->weightZero, st->savedWeightZero, sizeof st->weightZero);
        std::memcpy(st->weightPole, st->savedWeightPole, sizeof st->weightPole);
        std::memcpy(st->acb, st->savedAcb, sizeof st->acb);
    }
    // Only 1/A(z/0.8) is needed, because the A(z) of the weighting cancels the synthesis filter.
    void ImpulseResponse() {
        float impulse[kCelpMaxSubframe] = {1.0f};
        float mem[11] = {};
        PoleFilter(aw, impulse, h, L, mem);
    }
};

// Score of one filtered candidate y against target t, on every second sample.
float Score(const float* y, const float* t, int L, float* gain) {
    float c = 0, g = 0;
    for (int n = 0; n < L; n += 2) {
        c += y[n] * t[n];
        g += y[n] * y[n];
    }
    // Doubling makes up for the skipped samples. The score c * c / g is the error energy the
    // candidate removes at its best gain: c = 6 and g = 4 give gain 1.5 and score 9.
    c *= 2;
    g *= 2;
    if (g <= 0) g = 1;
    *gain = c / g;
    return *gain * c;
}

// One recursive step: the candidate shifts by one sample with new first sample x0.
void ShiftFiltered(float* y, float x0, const float* h, int L) {
    // Runs downwards so that y[n - 1] still holds the old value.
    for (int n = L - 1; n >= 1; --n)
        y[n] = y[n - 1] + (n < kImpulseTaps ? x0 * h[n] : 0.0f);
    y[0] = x0 * h[0];
}

int QuantisePitchGain(float gain) {
    int best = 0;
    for (int i = 1; i < 32; ++i) {
        if (std::fabs(gain - kPitchGainLevels[i]) < std::fabs(gain - kPitchGainLevels[best]))
            best = i;
    }
    return best;
}

// Returns the delay index and sets the pitch gain index; sub.t is the target.
int SearchAdaptive(Subframe& sub, int* gainIndex) {
    CelpEncoderState* st = sub.st;
    const int L = sub.L;
    const float* delays = DelayTable();
    // The first subframe after initialisation has an empty excitation memory, so there is nothing
    // to match and the search is skipped.
    if (st->subframeCounter == 1) {
        st->pitchDelay = delays[0];
        st->pitchGain = 0;
        *gainIndex = 6;
        return 0;
    }
    // The counter is 1 for the first subframe, so odd counts are subframes 0 and 2 of a frame.
    // They search all 256 delays, the others only the 32 from the base.
    const bool odd = st->subframeCounter % 2 == 1;
    const int start = odd ? 0 : OffsetBase(st->previousPitchIndex);
    const int end = odd ? 255 : start + 31;
    float scores[256] = {}, gains[256] = {};
    float y[kCelpMaxSubframe];
    bool first = true;
    for (int index = start; index <= end; ++index) {
        // Skipped delays keep score 0, so one can be chosen only when no integer delay scores
        // above that.
        if (!IsIntegerDelay(index)) continue;
        const int M = static_cast<int>(delays[index]);
        // Reads the excitation M samples back. From n = M on it would need samples of the current
        // subframe, which are not known yet, hence 0.
        auto past = [&](int n) { return n < M ? st->savedAcb[st->memoryLength - M + n] : 0.0f; };
        if (first) {
            for (int n = 0; n < L; ++n) {
                y[n] = 0;
                for (int j = 0; j <= std::min(n, kImpulseTaps - 1); ++j)
                    y[n] += sub.h[j] * past(n - j);
            }
            first = false;
        } else {
            // A delay longer by one sample gives the same sequence with one older sample in front,
            // so a shift replaces the full convolution. This relies on successive integer delays
            // rising by one.
            ShiftFiltered(y, past(0), sub.h, L);
        }
        float scored[kCelpMaxSubframe];
        std::copy(y, y + L, scored);
        if (M < L) { // the candidate repeats within the subframe
            // Rounded down to even because Score reads only even samples. With M = 25 and L = 60,
            // y is added again from sample 24 and once more from sample 48.
            const int m2 = M & ~1;
            for (int n = 0; n < L; n += 2) {
                if (m2 > 0 && n >= m2) scored[n] += y[n - m2];
                if (m2 > 0 && n >= 2 * m2) scored[n] += y[n - 2 * m2];
            }
        }
        scores[index] = Score(scored, sub.t, L, &gains[index]);
    }
    int best = start;
    for (int index = start; index <= end; ++index) {
        if (scores[index] > scores[best]) best = index;
    }
    int chosen = best;
    // A multiple of the true pitch can score slightly higher than the pitch itself. A listed
    // submultiple, or its best neighbour within 8 indices, is taken if it reaches 88 percent of
    // the best score; the last one that does so wins.
    if (odd) {
        int count = 0;
        const int* list = Submultiples(best, &count);
        for (int i = 0; i < count; ++i) {
            int m = list[i];
            int top = m;
            for (int x = std::max(m - 8, start); x <= std::min(m + 8, end); ++x) {
                if (scores[x] > scores[top]) top = x;
            }
            if (scores[top] >= 0.88f * scores[best]) chosen = top;
        }
    }
    st->previousPitchIndex = chosen;
    st->pitchDelay = delays[chosen];
    *gainIndex = QuantisePitchGain(gains[chosen]);
    st->pitchGain = kPitchGainLevels[*gainIndex];
    return chosen;
}

int QuantiseCodebookGain(float gain) {
    // Binary search with steps 8, 4, 2, 1: a gain above every threshold goes 15, 23, 27, 29, 30
    // and the last test makes it 31; one below them all ends at 0.
    int index = 15;
    for (int step = 8; step >= 1; step /= 2)
        index += gain > kCodebookGainThresholds[index] ? step : -step;
    if (gain > kCodebookGainThresholds[index]) ++index;
    return index;
}

// Returns the codeword number and sets the codebook gain index; target sub.t2.
int SearchStochastic(Subframe& sub, float ratio, int* gainIndex) {
    const int L = sub.L;
    // Even a search size of 0 tries codeword 1, so there is a valid number to send.
    const int last = std::max(1, sub.st->searchSize);
    float y[kCelpMaxSubframe] = {};
    float bestScore = 0, bestGain = 0, energy = 0;
    int best = 1;
    for (int number = 1; number <= last; ++number) {
        const signed char* word = Codeword(number);
        float c = 0, g = 0;
        if (number == 1) {
            for (int k = 0; k < L; ++k) {
                if (word[k] == 0) continue;
                for (int n = k; n < L && n - k < kImpulseTaps; ++n)
                    y[n] += static_cast<float>(word[k]) * sub.h[n - k];
            }
        }
        bool quiet = number > 1 && word[0] == 0 && word[1] == 0;
        // Has to be read before the shifts, which push these two samples out of the subframe.
        float lastTwo = (number > 1) ? y[L - 1] * y[L - 1] + y[L - 2] * y[L - 2] : 0.0f;
        if (number > 1) {
            // Each codeword is the one before it with two new samples in front, so two shifts
            // update the filtered vector; word[1] goes in first to end up behind word[0].
            ShiftFiltered(y, static_cast<float>(word[1]), sub.h, L);
            ShiftFiltered(y, static_cast<float>(word[0]), sub.h, L);
        }
        if (quiet) {
            for (int n = 0; n < L; ++n)
                c += y[n] * sub.t2[n];
            // With two zeros in front the vector only moves, so its energy drops by just the two
            // samples that left.
            g = energy - lastTwo;
        } else {
            for (int n = 0; n < L; n += 2) {
                c += y[n] * sub.t2[n];
                g += y[n] * y[n];
            }
            c *= 2;
            g *= 2;
        }
        if (g <= 0) g = 1;
        energy = g;
        float gain = c / g, score = gain * c;
        // On equal scores the later codeword wins.
        if (number == 1 || score >= bestScore) {
            bestScore = score;
            bestGain = gain;
            best = number;
        }
    }
    float f = std::sqrt(std::fabs(ratio));
    // The gain is lowered when the pitch contribution already explains much of the target. A ratio
    // of 0.25 gives f = 0.5 and halves the gain, while a ratio of 1 raises it by 1.4.
    bestGain *= f < 0.2f ? 0.2f : (f > 0.9f ? 1.4f * f : f);
    *gainIndex = QuantiseCodebookGain(bestGain);
    return best;
}

void EncodeSubframe(CelpEncoderState* st, const float* a, const float* s, BitWriter& bits, int k) {
    Subframe sub{st, st->frameLength / 4, a, {}, s};
    const int L = sub.L;
    Expand(a, st->weighting, sub.aw);
    // Must come before SearchAdaptive, which tells the subframe kind from this count.
    ++st->subframeCounter;

    // Zero excitation leaves only the ringing of earlier subframes, so t is the speech that new
    // excitation still has to produce.
    float zeros[kCelpMaxSubframe] = {};
    sub.WeightedError(zeros, st->synthesis, st->weightZero, st->weightPole, sub.t);
    sub.RestoreWorking();
    sub.ImpulseResponse();
    // The small start value keeps the division for ratio defined when the target is all zero.
    sub.energy = 0.000001f;
    for (int n = 0; n < L; ++n)
        sub.energy += sub.t[n] * sub.t[n];

    // Taken before SearchAdaptive overwrites previousPitchIndex; the delay sent below is relative
    // to this base, as the decoder computes it.
    const int rangeStart = (k % 2 == 0) ? 0 : OffsetBase(st->previousPitchIndex);
    int pitchGainIndex = 6;
    int delayIndex = SearchAdaptive(sub, &pitchGainIndex);

    float pitch[kCelpMaxSubframe], v[kCelpMaxSubframe];
    AdaptiveCodebook(st->acb, st->memoryLength, L, st->pitchDelay, v);
    for (int n = 0; n < L; ++n)
        pitch[n] = st->pitchGain * v[n];
    sub.WeightedError(pitch, st->synthesis, st->weightZero, st->weightPole, sub.t2);
    float ratio = 0.000001f;
    for (int n = 0; n < L; ++n)
        ratio += sub.t[n] * sub.t2[n];
    ratio /= sub.energy;

    int codebookGainIndex = 15;
    int number = SearchStochastic(sub, ratio, &codebookGainIndex);

    // Final update of the memories the decoder mirrors.
    float e[kCelpMaxSubframe], discard[kCelpMaxSubframe];
    BuildExcitation(st->savedAcb, st->memoryLength, L, st->pitchDelay, st->pitchGain, number,
                    kCodebookGainLevels[codebookGainIndex], e);
    // The error itself is thrown away; the call is made to move the saved memories on with the
    // excitation actually sent.
    sub.WeightedError(e, st->savedSynthesis, st->savedWeightZero, st->savedWeightPole, discard);
    sub.RestoreWorking();

    // An odd subframe searched 32 delays from rangeStart, so the difference is 0 to 31 and fits 5
    // bits.
    bits.Put(static_cast<uint32_t>(delayIndex - rangeStart), k % 2 == 0 ? 8 : 5);
    bits.Put(static_cast<uint32_t>(pitchGainIndex), 5);
    bits.Put(static_cast<uint32_t>(number - 1), 8);
    bits.Put(static_cast<uint32_t>(codebookGainIndex), 5);
}
} // namespace

extern "C" CelpEncoderState* CelpNewEncoder() {
    void* block = KoAlloc(sizeof(CelpEncoderState));
    return block != nullptr ? new (block) CelpEncoderState : nullptr;
}

extern "C" void CelpInitEncoder(CelpEncoderState* st, int frameLength) {
    *st = CelpEncoderState{};
    // Has to precede the window, whose length comes from the frame length settled here.
    InitCommon(st, frameLength);
    const int N = st->frameLength;
    for (int n = 0; n < N; ++n)
        st->window[n] = static_cast<float>(0.54 - 0.46 * std::cos(2 * kPi * n / (N - 1)));
}

extern "C" void CelpSetSearchSize(CelpEncoderState* st, int count) {
    st->searchSize = std::clamp(count, 0, 256);
}

extern "C" int CelpEncodeFrame(const int16_t* samples, uint8_t* frame, CelpEncoderState* st) {
    const int N = st->frameLength, L = N / 4;
    float filtered[kCelpMaxFrame];
    for (int n = 0; n < N; ++n) {
        float x = samples[n];
        // The three weights add up to 0 (0.946 - 1.892 + 0.946), so a constant offset in the input
        // is removed.
        float y = 0.946f * x - 1.892f * st->hpZero[0] + 0.946f * st->hpZero[1];
        st->hpZero[1] = st->hpZero[0];
        st->hpZero[0] = x;
        float z = y + 1.889033f * st->hpPole[0] - 0.8948743f * st->hpPole[1];
        st->hpPole[1] = st->hpPole[0];
        st->hpPole[0] = z;
        filtered[n] = z;
    }
    // The coded speech lags by half a frame: the previous frame's second half, then ours.
    float speech[kCelpMaxFrame];
    // previousFiltered is zero after initialisation, so the first frame codes half a frame of
    // silence before any input.
    std::copy(st->previousFiltered + N / 2, st->previousFiltered + N, speech);
    std::copy(filtered, filtered + N / 2, speech + N / 2);

    float windowed[kCelpMaxFrame], r[11], a[11];
    for (int n = 0; n < N; ++n)
        windowed[n] = filtered[n] * st->window[n];
    for (int lag = 0; lag <= 10; ++lag) {
        float sum = 0;
        for (int n = lag; n < N; ++n)
            sum += windowed[n] * windowed[n - lag];
        r[lag] = sum;
    }
    Levinson(r, a);
    Expand(a, 0.994127f, a);

    std::fill(frame, frame + kCelpFrameBytes, 0);
    BitWriter bits{frame};
    float lsf[10];
    int indices[10];
    // lsf receives the quantised values, so the subframes below are coded with the predictor the
    // decoder can rebuild.
    QuantiseLsf(a, lsf, indices);
    for (int i = 0; i < 10; ++i)
        bits.Put(static_cast<uint32_t>(indices[i]), kLsfWidths[i]);

    float previous[10];
    std::copy(st->previousLsf, st->previousLsf + 10, previous);
    std::copy(lsf, lsf + 10, st->previousLsf);
    for (int k = 0; k < 4; ++k) {
        float subLsf[10], predictor[11];
        InterpolateLsf(previous, lsf, k, subLsf);
        LsfToPredictor(subLsf, predictor);
        EncodeSubframe(st, predictor, speech + k * L, bits, k);
    }
    // Saved last, because the speech buffer above still needed the previous frame.
    std::copy(filtered, filtered + N, st->previousFiltered);
    return kCelpFrameBytes;
}
