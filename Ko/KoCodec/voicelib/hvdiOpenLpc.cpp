// OpenLPC vocoder: tenth-order lattice from windowed autocorrelation, a two-window pitch
// detector with a voicing flag per half frame, and a sawtooth-or-noise lattice synthesiser.
#include "hvdiOpenLpc.h"

#include "KoAlloc.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace {
// Index 0 is a filler so that the indices match k[1..10]. The widths add up to 38 bits, which fit
// the five bytes frame[2..6]; packing and unpacking must both go by this table.
constexpr int kWidths[11] = {0, 6, 5, 5, 4, 4, 3, 3, 3, 3, 2}; // bits of RC1..RC10
constexpr double kPi = 3.14159265358979323846;
const double kLn8 = std::log(8.0);

// Keeps the state buffers in range: the larger B is 320 * 3 / 2 = 480 of 1000 entries. Both
// lengths are even, so the two half frames are equal.
bool ValidLength(int frameLength) {
    return frameLength == 320 || frameLength == 250;
}

// One pre-emphasis section; m = {prev in, in, prev out, out}.
float PreEmphasis(float* m, float x) {
    m[0] = m[1];
    // The input is stored already scaled, so m[0] holds the scaled previous input in the next
    // call.
    m[1] = 1.584f * x;
    m[2] = m[3];
    m[3] = 0.7222222223f * m[1] - 0.6944444442f * m[0] + 0.6944444442f * m[2];
    return m[3];
}

// Levinson-Durbin: k[1..10] and the gain sqrt(E) (0 when the recursion breaks down).
float Reflection(const float* r, float* k) {
    double a[11] = {}, prev[11];
    double e = r[0];
    for (int i = 1; i <= 10; ++i)
        k[i] = 0;
    for (int i = 1; i <= 10; ++i) {
        // Silence gives r[0] = 0. Stopping here avoids a division by zero, and the k entries not
        // yet computed stay at the zeros set above.
        if (e == 0) return 0;
        double acc = r[i];
        for (int j = 1; j < i; ++j)
            acc += a[j] * r[i - j];
        double ki = -acc / e;
        k[i] = static_cast<float>(ki);
        // a[j] and a[i - j] feed each other's update, so the old values are kept in prev.
        std::copy(a, a + 11, prev);
        a[i] = ki;
        for (int j = 1; j < i; ++j)
            a[j] = prev[j] + ki * prev[i - j];
        // The error shrinks with the order: r[1] / r[0] = 0.9 gives k[1] = -0.9 and leaves E =
        // 0.19 * r[0].
        e *= 1 - ki * ki;
    }
    return e < 0 ? 0.0f : static_cast<float>(std::sqrt(e));
}

// Pitch period [samples] of L samples from every fifth one's autocorrelation; 0 unvoiced.
float EstimatePitch(const float* x, int length) {
    float d[kOpenLpcMaxBuffer / 5];
    int n = length / 5;
    for (int i = 0; i < n; ++i)
        d[i] = x[5 * i];
    float c[42];
    for (int lag = 0; lag <= 41; ++lag) {
        float sum = 0;
        for (int i = 0; i + lag < n; ++i)
            sum += d[i] * d[i + lag];
        c[lag] = sum;
    }
    int best = 0;
    float bestSum = 0;
    // Lag 41 is computed only as the right neighbour of m = 40. A candidate must be a local peak,
    // and the largest three-point sum wins.
    for (int m = 6; m <= 40; ++m) {
        float sum = c[m - 1] + c[m] + c[m + 1];
        if (sum > bestSum && c[m] > c[m - 1] && c[m] > c[m + 1]) {
            bestSum = sum;
            best = m;
        }
    }
    float x0 = 1;
    // The centre of gravity of the three points gives a fractional lag: c = 2, 4, 3 at lags 19,
    // 20, 21 gives 181 / 9 = 20.1, about 100.6 samples. With no peak x0 stays 1 and fails the x0 >
    // 5 test below.
    if (best > 0)
        x0 = ((best - 1) * c[best - 1] + best * c[best] + (best + 1) * c[best + 1]) / bestSum;
    float ratio = c[0] == 0 ? 0.0f : c[best] / c[0];
    // Weak signals must correlate more strongly to count as voiced.
    float threshold = c[0] > 0.002f ? 0.25f : 0.6f;
    return (x0 > 5 && x0 < 41 && ratio > threshold) ? 5 * x0 : 0.0f;
}

uint64_t PackCoefficients(const float* k) {
    uint64_t bits = 0;
    for (int i = 1; i <= 10; ++i) {
        int w = kWidths[i];
        double u = k[i];
        // The arcsine gives RC1 and RC2 finer steps near +-1, and the factor 2 / pi brings the
        // result back to -1..1. The clamp keeps asin defined.
        if (i <= 2) u = std::asin(std::clamp(u, -1.0, 1.0)) * 0.6366197724;
        u *= 127;
        // The offset makes the truncating shift below round: for w = 4 and k = 0.5, 63.5 + 6.4
        // rounds to 70, 70 >> 4 is 4, and the decoder gets 4 * 16 / 128 = 0.5.
        u += (u < 0 ? 0.6 : 0.4) * (1 << (8 - w));
        auto byte = static_cast<uint8_t>(static_cast<long>(std::nearbyint(u)) & 0xFF);
        bits = (bits << w) | static_cast<uint64_t>(byte >> (8 - w));
    }
    return bits;
}

void UnpackCoefficients(const uint8_t* frame, float* k) {
    uint64_t bits = 0;
    // The encoder puts the lowest byte in frame[2], so reading starts at frame[6]. RC10 went in
    // last and therefore comes out first.
    for (int b = 6; b >= 2; --b)
        bits = (bits << 8) | frame[b];
    for (int i = 10; i >= 1; --i) {
        int w = kWidths[i];
        auto code = static_cast<uint8_t>(bits & ((1u << w) - 1));
        bits >>= w;
        // Shifting the code to the top of the byte puts its highest bit in the sign position, so
        // the int8_t cast restores negative values.
        float v = static_cast<int8_t>(static_cast<uint8_t>(code << (8 - w))) / 128.0f;
        k[i] = i <= 2 ? static_cast<float>(std::sin(v * kPi / 2)) : v;
    }
}

int Noise(OpenLpcDecoderState* st) {
    st->noiseSeed = st->noiseSeed * 1103515245u + 12345u;
    return static_cast<int>((st->noiseSeed >> 16) & 0x7FFF);
}
} // namespace

extern "C" OpenLpcEncoderState* OpenLpcNewEncoder() {
    void* block = KoAlloc(sizeof(OpenLpcEncoderState));
    return block != nullptr ? new (block) OpenLpcEncoderState : nullptr;
}

extern "C" OpenLpcDecoderState* OpenLpcNewDecoder() {
    void* block = KoAlloc(sizeof(OpenLpcDecoderState));
    return block != nullptr ? new (block) OpenLpcDecoderState : nullptr;
}

extern "C" int OpenLpcInitEncoder(OpenLpcEncoderState* st, int frameLength) {
    // A refused length leaves the state untouched.
    if (!ValidLength(frameLength)) return -1;
    *st = OpenLpcEncoderState{};
    st->frameLength = frameLength;
    st->bufferLength = frameLength * 3 / 2;
    // The Hamming window has a mean square of about 0.3974; the factor 1.5863 = 1 / sqrt(0.3974)
    // makes up for the power it removes.
    for (int i = 0; i < st->bufferLength; ++i)
        st->window[i] = static_cast<float>(
            (0.54 - 0.46 * std::cos(2 * kPi * i / (st->bufferLength - 1))) * 1.5863);
    return 0;
}

extern "C" int OpenLpcInitDecoder(OpenLpcDecoderState* st, int frameLength) {
    if (!ValidLength(frameLength)) return -1;
    *st = OpenLpcDecoderState{};
    st->frameLength = frameLength;
    st->bufferLength = frameLength * 3 / 2;
    return 0;
}

extern "C" int OpenLpcEncodeFrame(const int16_t* samples, uint8_t* frame, OpenLpcEncoderState* st) {
    const int F = st->frameLength, B = st->bufferLength;
    for (int i = 0; i < F; ++i) {
        float u = samples[i] / 32768.0f * 0.94597828f;
        float* x = st->hpIn;
        float* y = st->hpOut;
        x[0] = x[1];
        x[1] = x[2];
        x[2] = u;
        y[0] = y[1];
        y[1] = y[2];
        y[2] = x[0] + x[2] - 2 * x[1] + 1.889039f * y[1] - 0.89487427f * y[0];
        // The first B - F entries still hold the tail of the previous frame, so new samples go
        // behind them.
        st->speech[B - F + i] = y[2];
        float* w = st->lpOut;
        w[2] = 0.046996579f * y[2] + 1.6696186f * w[1] - 0.71661526f * w[0];
        w[0] = w[1];
        w[1] = w[2];
        st->pitch[B - F + i] = w[2];
    }
    // Only the new samples are filtered, because the older part was pre-emphasised in the previous
    // call.
    for (int i = B - F; i < B; ++i)
        st->speech[i] = PreEmphasis(st->pre2, PreEmphasis(st->pre1, st->speech[i]));

    for (int i = 0; i < B; ++i)
        st->windowed[i] = st->speech[i] * st->window[i];
    for (int lag = 0; lag <= 10; ++lag) {
        float sum = 0;
        for (int i = lag; i < B; ++i)
            sum += st->windowed[i] * st->windowed[i - lag];
        st->r[lag] = sum;
    }
    float k[11];
    float gain = Reflection(st->r, k);

    float t1 = EstimatePitch(st->pitch, F);
    // This window starts half a frame after the first one and overlaps it; each sets the voicing
    // flag of one half frame.
    float t2 = EstimatePitch(st->pitch + B - F, F);
    float t = (t1 > 0 && t2 > 0) ? (t1 + t2) / 2 : std::max(t1, t2);

    // Logarithmic pitch code starting at 25 samples: t = 100 gives 256 * 2 / 3, cut to 170, which
    // decodes to about 99.5. Code 0 stands for unvoiced.
    frame[0] = t == 0 ? 0
                      : static_cast<uint8_t>(
                            std::clamp(static_cast<int>(256 * std::log(t * 0.04) / kLn8), 0, 255));
    int g = std::min(static_cast<int>(256 * std::log(1 + 0.1718 * gain)), 255);
    // Rounding to a multiple of four frees the two low bits for the voicing flags: a gain of 2
    // gives g = 75 and code 76.
    int gainCode = std::min((g + 2) & ~3, 252);
    frame[1] = static_cast<uint8_t>(gainCode | (t1 > 0 ? 1 : 0) | (t2 > 0 ? 2 : 0));
    uint64_t bits = PackCoefficients(k);
    for (int b = 2; b <= 6; ++b, bits >>= 8)
        frame[b] = static_cast<uint8_t>(bits & 0xFF);

    std::copy(st->speech + F, st->speech + B, st->speech);
    std::copy(st->pitch + F, st->pitch + B, st->pitch);
    return kOpenLpcFrameBytes;
}

namespace {
// One half frame of H samples towards the period `target` (0 unvoiced).
void SynthesiseHalf(OpenLpcDecoderState* st, int16_t* out, int h, float target, float newGain,
                    bool rampGain, float* k, const float* dk) {
    float gain = st->gain;
    float dGain = rampGain ? (newGain - st->gain) / h : 0.0f;
    if (!rampGain) gain = newGain;
    float period = st->period, dPeriod = 0;
    // The period glides only between two voiced halves; a change of voicing jumps straight to the
    // target.
    if (period > 0 && target > 0) {
        dPeriod = (target - period) / h;
    } else {
        period = target;
    }
    if (period == 0) st->pitchCounter = 0;
    float f = static_cast<float>(std::sqrt((target > 0 ? target : 3.0f) / st->bufferLength));
    for (int n = 0; n < h; ++n) {
        float u;
        if (period == 0) {
            u = (Noise(st) / 32768.0f - 0.5f) * f * gain;
        } else {
            if (st->pitchCounter == 0) {
                // The sawtooth starts at +0.25 * f * gain and falls to about -0.25 * f * gain
                // before the counter runs out.
                st->excitation = 0.25f * f * gain;
                st->pitchCounter = static_cast<int>(period);
            } else {
                st->excitation -= 0.5f * f * gain / period;
                --st->pitchCounter;
            }
            u = st->excitation;
        }
        float* m = st->lattice;
        // The descending order matters: m[j] needs the value that m[j - 1] had at the previous
        // sample.
        for (int j = 10; j >= 1; --j) {
            u -= k[j] * m[j - 1];
            m[j] = m[j - 1] + k[j] * u;
        }
        m[0] = u;
        out[n] = static_cast<int16_t>(std::nearbyint(std::clamp(u, -0.9999f, 0.9999f) * 32767.0f));
        period += dPeriod;
        gain += dGain;
        for (int j = 1; j <= 10; ++j)
            k[j] += dk[j];
    }
    st->period = target;
    st->gain = newGain;
}
} // namespace

extern "C" int OpenLpcDecodeFrame(const uint8_t* frame, int16_t* samples, OpenLpcDecoderState* st) {
    const int F = st->frameLength, H = F / 2;
    float t = frame[0] == 0 ? 0.0f : static_cast<float>(25 * std::exp(frame[0] * kLn8 / 256));
    float t1 = (frame[1] & 1) ? t : 0.0f;
    float t2 = (frame[1] & 2) ? t : 0.0f;
    float g = static_cast<float>((std::exp(frame[1] / 256.0) - 1) * 5.820721769);
    float newK[11] = {}, k[11] = {}, dk[11] = {};
    UnpackCoefficients(frame, newK);
    for (int j = 1; j <= 10; ++j) {
        k[j] = st->k[j];
        dk[j] = (newK[j] - st->k[j]) / F;
    }
    // Both calls advance the same k array by dk per sample, so it arrives at newK after F samples.
    // The gain ramps in the first half and then holds.
    SynthesiseHalf(st, samples, H, t1, g, true, k, dk);
    SynthesiseHalf(st, samples + H, F - H, t2, g, false, k, dk);
    // Storing newK instead of the stepped k keeps rounding errors from building up over frames.
    std::copy(newK, newK + 11, st->k);
    return F;
}
