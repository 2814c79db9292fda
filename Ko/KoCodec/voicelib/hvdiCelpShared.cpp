// CELP tables and the steps the encoder and decoder share: bit packing, LSF interpolation
// and conversion, the adaptive codebook and the short-term filters.
#include "hvdiCelpShared.h"

#include <cmath>
#include <cstring>

namespace celp {
namespace {
#include "hvdiCelpCodebook.inc"

// Builds a CELP subframe's excitation from a scaled codeword plus scaled past excitation, and
// turns interpolated LSFs into the predictor used by the short-term filters. Delays, their
// submultiples and the fractional weights are computed once, on first use, then looked up by
// index. Excitation and filter memories belong to the caller and carry history between calls, so
// subframes must be processed in order.
constexpr double kPi = 3.14159265358979323846;

struct Tables {
    float delays[256];
    int submultiples[256][3];
    int submultipleCount[256];
    float fractionWeights[5][8]; // sinc(j + f) x Hamming, j = -4..3, for the five fractions

    Tables() {
        for (int i = 0; i < 256; ++i)
            delays[i] = MakeDelay(i);
        for (int i = 0; i < 256; ++i)
            FindSubmultiples(i);
        const double fractions[5] = {0.25, 1.0 / 3, 0.5, 2.0 / 3, 0.75};
        const int offsets[5] = {3, 4, 6, 8, 9};
        for (int k = 0; k < 5; ++k) {
            for (int j = -4; j <= 3; ++j) {
                double x = j + fractions[k];
                double sinc = std::fabs(x) < 1e-12 ? 1.0 : std::sin(kPi * x) / (kPi * x);
                double w = 0.54 - 0.46 * std::cos(2 * kPi * (12 * (j + 4) + offsets[k]) / 96);
                fractionWeights[k][j + 4] = static_cast<float>(sinc * w);
            }
        }
    }

    // Thirds are stored as k.33334 and k.66667.
    static float WithThirds(int whole, int third) {
        static const float kThirds[3] = {0.0f, 0.33334f, 0.66667f};
        return static_cast<float>(whole) + kThirds[third];
    }
    // Steps are thirds from 20, quarters from 26, thirds again from 34 and whole samples from 80
    // to 147. Index 69 gives 34 + 19 / 3, stored as 40.33334.
    static float MakeDelay(int i) {
        if (i < 18) return WithThirds(20 + i / 3, i % 3);
        if (i < 50) return 26.0f + static_cast<float>(i - 18) / 4;
        if (i < 188) return WithThirds(34 + (i - 50) / 3, (i - 50) % 3);
        return static_cast<float>(80 + i - 188);
    }

    // The table delay nearest to target; of two equally near, the larger unless asked.
    int Nearest(float target, bool preferSmaller) const {
        float nearest = 1e9f;
        for (float d : delays)
            nearest = std::fmin(nearest, std::fabs(d - target));
        int chosen = -1;
        for (int i = 0; i < 256; ++i) {
            // Rounding keeps true ties apart: 42.5 lies 0.16666 from 42.33334 but 0.16667 from
            // 42.66667, so distances within 1e-4 count as equal.
            if (std::fabs(std::fabs(delays[i] - target) - nearest) > 1e-4f) continue;
            if (chosen < 0 || !preferSmaller) chosen = i;
        }
        return chosen;
    }

    // Delays under 40 have no submultiple, as no quotient reaches the table's minimum of 20. Delay
    // 60 gets two, for 30 and 20, since 60 / 4 = 15 is skipped.
    void FindSubmultiples(int i) {
        int n = 0;
        float d = delays[i];
        bool oddWhole =
            std::fabs(d - std::round(d)) < 1e-4f && static_cast<int>(std::round(d)) % 2 == 1;
        for (int divisor = 2; divisor <= 4; ++divisor) {
            float quotient = d / static_cast<float>(divisor);
            if (quotient < 20.0f) continue;
            // Half of an odd whole delay can fall midway between two thirds. Delay 85 gives 42.5
            // and takes 42.33334 (index 75), while 83 gives 41.5 and takes 41.66667 (index 73).
            int index = Nearest(quotient, divisor == 2 && oddWhole && d >= 85 && d <= 147);
            // Index 69 is 40.33334, whose half is midway between 20 and 20.33334; this picks 20
            // where Nearest would return index 1.
            if (divisor == 2 && i == 69) index = 0;
            submultiples[i][n++] = index;
        }
        submultipleCount[i] = n;
    }
};

const Tables& GetTables() {
    static const Tables tables;
    return tables;
}
} // namespace

// Rows with a 3-bit index in kLsfWidths hold 8 levels and are zero beyond them, so an index must
// stay within its width.
const float kLsfLevelsHz[10][16] = {
    {100, 170, 225, 250, 280, 340, 420, 500},
    {210, 235, 265, 295, 325, 360, 400, 440, 480, 520, 560, 610, 670, 740, 810, 880},
    {420, 460, 500, 540, 585, 640, 705, 775, 850, 950, 1050, 1150, 1250, 1350, 1450, 1550},
    {620, 660, 720, 795, 880, 970, 1080, 1170, 1270, 1370, 1470, 1570, 1670, 1770, 1870, 1970},
    {1000, 1050, 1130, 1210, 1285, 1350, 1430, 1510, 1590, 1670, 1750, 1850, 1950, 2050, 2150,
     2250},
    {1470, 1570, 1690, 1830, 2000, 2200, 2400, 2600},
    {1800, 1880, 1960, 2100, 2300, 2480, 2700, 2900},
    {2225, 2400, 2525, 2650, 2800, 2950, 3150, 3350},
    {2760, 2880, 3000, 3100, 3200, 3310, 3430, 3550},
    {3190, 3270, 3350, 3420, 3490, 3590, 3710, 3830},
};

const float kInitialLsf[10] = {0.03f, 0.05f, 0.09f, 0.13f, 0.19f,
                               0.23f, 0.29f, 0.33f, 0.39f, 0.44f};

const float kPitchGainLevels[32] = {
    -0.993f, -0.831f, -0.693f, -0.555f, -0.414f, -0.229f, 0.0f,   0.139f, 0.255f, 0.368f, 0.457f,
    0.531f,  0.601f,  0.653f,  0.702f,  0.745f,  0.780f,  0.816f, 0.850f, 0.881f, 0.915f, 0.948f,
    0.983f,  1.020f,  1.062f,  1.117f,  1.193f,  1.289f,  1.394f, 1.540f, 1.765f, 1.991f};

const float kCodebookGainLevels[32] = {
    -1330, -870, -660, -520, -418, -340, -278, -224, -178, -136, -98, -64, -35, -13, -3,  -1,
    1,     3,    13,   35,   64,   98,   136,  178,  224,  278,  340, 418, 520, 660, 870, 1330};

// Entry i is the midpoint of gain levels i and i + 1, e.g. (-1330 - 870) / 2 = -1100, so both
// tables must change together.
const float kCodebookGainThresholds[31] = {
    -1100, -765, -590, -469,  -379, -309, -251, -201, -157, -117, -81, -49.5f, -24, -8,  -2,  0,
    2,     8,    24,   49.5f, 81,   117,  157,  201,  251,  309,  379, 469,    590, 765, 1100};

const float kInterpolation[4] = {0.125f, 0.375f, 0.625f, 0.875f};

const float* DelayTable() {
    return GetTables().delays;
}

bool IsIntegerDelay(int index) {
    float d = GetTables().delays[index];
    return d - std::floor(d) < 0.0001f;
}

const int* Submultiples(int index, int* count) {
    *count = GetTables().submultipleCount[index];
    return GetTables().submultiples[index];
}

// Codewords overlap in one array: number 1 starts at offset 510 and number 256 at 0. Adjacent
// numbers start two values apart and so share the rest of their values.
const signed char* Codeword(int number) {
    return &kCelpCodebook[2 * (256 - number)];
}

// Bits are only ORed in, so the frame must be zeroed first. Writing 5 in 3 bits at position 6 sets
// bit 6 of byte 0 and bit 0 of byte 1.
void BitWriter::Put(uint32_t value, int width) {
    for (int b = 0; b < width; ++b, ++position) {
        if ((value >> b) & 1u)
            frame[position / 8] =
                static_cast<uint8_t>(frame[position / 8] | (1u << (position % 8)));
    }
}

uint32_t BitReader::Get(int width) {
    uint32_t value = 0;
    for (int b = 0; b < width; ++b, ++position)
        value |= ((frame[position / 8] >> (position % 8)) & 1u) << b;
    return value;
}

void InterpolateLsf(const float* previous, const float* current, int subframe, float* out) {
    float w = kInterpolation[subframe];
    for (int i = 0; i < 10; ++i)
        out[i] = previous[i] * (1 - w) + current[i] * w;
}

void LsfToPredictor(const float* lsf, float* a) {
    // Sum polynomial from LSFs 1, 3, .. 9 with its root at z = -1; difference polynomial
    // from LSFs 2, 4, .. 10 with its root at z = 1; A(z) is their mean.
    double p[12] = {1}, q[12] = {1};
    int order = 0;
    for (int k = 0; k < 10; k += 2, order += 2) {
        double cp = -2 * std::cos(2 * kPi * lsf[k]), cq = -2 * std::cos(2 * kPi * lsf[k + 1]);
        // Runs from the top down so that p[i - 1] and p[i - 2] are still the old coefficients;
        // this multiplies in place by 1 + cp z^-1 + z^-2.
        for (int i = order + 2; i >= 2; --i) {
            p[i] += cp * p[i - 1] + p[i - 2];
            q[i] += cq * q[i - 1] + q[i - 2];
        }
        p[1] += cp * p[0];
        q[1] += cq * q[0];
    }
    a[0] = 1;
    for (int i = 1; i <= 10; ++i) {
        double pi = p[i] + p[i - 1]; // times (1 + z^-1)
        double qi = q[i] - q[i - 1]; // times (1 - z^-1)
        a[i] = static_cast<float>((pi + qi) / 2);
    }
}

// The 32 indices run from 15 below the previous one to 16 above: 100 gives 85..116. Near the ends
// the window slides instead of shrinking, so 250 gives 224..255.
int OffsetBase(int previousIndex) {
    if (previousIndex - 15 < 0) return 0;
    if (previousIndex + 16 > 255) return 224;
    return previousIndex - 15;
}

void AdaptiveCodebook(float* memory, int memoryLength, int L, float delay, float* v) {
    std::memmove(memory, memory + L, sizeof(float) * static_cast<size_t>(memoryLength - L));
    const int q = memoryLength - L;
    const int M = static_cast<int>(delay);
    const float f = delay - static_cast<float>(M);
    if (f < 0.0001f) {
        // Must run forwards: when the delay is shorter than L, samples written earlier in this
        // loop are read again. With delay 20, n = 20 reads what n = 0 wrote, so the last period
        // repeats.
        for (int n = 0; n < L; ++n)
            v[n] = memory[q + n] = memory[q + n - M];
        return;
    }
    const float fractions[5] = {0.25f, 1.0f / 3, 0.5f, 2.0f / 3, 0.75f};
    int k = 0;
    for (int i = 0; i < 5; ++i) {
        if (std::fabs(f - fractions[i]) < 0.01f) k = i;
    }
    const float* w = GetTables().fractionWeights[k];
    for (int n = 0; n < L; ++n) {
        float sum = 0;
        for (int j = -4; j <= 3; ++j)
            sum += memory[q + n - M + j] * w[j + 4];
        v[n] = memory[q + n] = sum;
    }
}

// Each input is read before its output is written and past outputs come from mem, so x and y may
// be the same buffer. mem[0] is unused.
void PoleFilter(const float* a, const float* x, float* y, int n, float* mem) {
    for (int i = 0; i < n; ++i) {
        float acc = x[i];
        for (int k = 1; k <= 10; ++k)
            acc -= a[k] * mem[k];
        for (int k = 10; k > 1; --k)
            mem[k] = mem[k - 1];
        mem[1] = acc;
        y[i] = acc;
    }
}

void ZeroFilter(const float* a, const float* x, float* y, int n, float* mem) {
    for (int i = 0; i < n; ++i) {
        float in = x[i];
        float acc = in;
        for (int k = 1; k <= 10; ++k)
            acc += a[k] * mem[k];
        for (int k = 10; k > 1; --k)
            mem[k] = mem[k - 1];
        mem[1] = in;
        y[i] = acc;
    }
}

void Expand(const float* a, float factor, float* out) {
    float f = 1;
    out[0] = a[0];
    for (int i = 1; i <= 10; ++i) {
        f *= factor;
        out[i] = a[i] * f;
    }
}

void InitCommon(CelpCommonState* st, int frameLength) {
    if (frameLength != 240 && frameLength != 360 && frameLength != 480) frameLength = 240;
    st->frameLength = frameLength;
    // One subframe plus 149 past samples: the longest delay, 147, then reads back no further than
    // index 2. A 240-sample frame gives 60 + 149 = 209.
    st->memoryLength = frameLength / 4 + 149;
    std::memcpy(st->previousLsf, kInitialLsf, sizeof st->previousLsf);
    st->delayIndices = 256;
    st->offsetRange = 32;
}

void BuildExcitation(float* memory, int memoryLength, int L, float delay, float pitchGain,
                     int codeword, float codebookGain, float* e) {
    float v[kCelpMaxSubframe];
    const signed char* word = Codeword(codeword);
    for (int n = 0; n < L; ++n)
        e[n] = codebookGain * static_cast<float>(word[n]);
    AdaptiveCodebook(memory, memoryLength, L, delay, v);
    const int q = memoryLength - L;
    for (int n = 0; n < L; ++n) {
        e[n] += pitchGain * v[n];
        // AdaptiveCodebook left the unscaled delayed signal here; replacing it with the full
        // excitation gives the next subframe the history it predicts from.
        memory[q + n] = e[n];
    }
}

} // namespace celp
