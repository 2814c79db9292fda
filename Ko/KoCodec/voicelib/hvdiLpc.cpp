// LPC 4.8 vocoder: autocorrelation pitch on a decimated, whitened signal; ten reflection
// coefficients by Levinson-Durbin; a lattice synthesiser driven by pulses or noise.
#include "hvdiLpc.h"

#include "KoAlloc.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

namespace {
// Turns 160 samples into a 12-byte frame of pitch, gain and ten reflection coefficients, and
// rebuilds speech from such frames. The encoder keeps 80 old samples ahead of each new frame,
// takes the pitch from a low-passed copy and the spectrum from a windowed one, then quantises
// both. The decoder plays each frame's parameters one call late, since it glides toward the pitch
// and gain that follow. An encoder state must go through LpcInitEncoder first, which fills the
// window and filter coefficients.
constexpr float kEpsilon = 1.1920929e-07f;
const float kLogStep = 6.4f * 0.693147181f; // 6.4 ln 2: 40 codes per octave of period
constexpr float kPi = 3.14159265358979f;

// Writes lags + 1 values, r[0] being the energy, so r needs room for one more than lags.
void Autocorrelate(const float* x, int n, float* r, int lags) {
    for (int k = 0; k <= lags; ++k) {
        float sum = 0;
        for (int i = k; i < n; ++i)
            sum += x[i] * x[i - k];
        r[k] = sum;
    }
}

// Levinson-Durbin: reflection coefficients k[1..order] in the lattice's sign convention
// (the analysis lattice adds k x b, the synthesis lattice subtracts it). Returns the final
// prediction error, 0 when the recursion stopped on a vanishing error.
float Levinson(const float* r, int order, float* k) {
    float a[11] = {};
    float err = r[0];
    for (int i = 1; i <= order; ++i)
        k[i] = 0;
    // Silence leaves here with zero coefficients, before err serves as a divisor.
    if (err < kEpsilon) return 0;
    for (int i = 1; i <= order; ++i) {
        float acc = r[i];
        for (int j = 1; j < i; ++j)
            acc += a[j] * r[i - j];
        float ki = -acc / err;
        k[i] = ki;
        float prev[11];
        // The update needs a[i - j] of the previous order, which writing in place would already
        // have overwritten.
        std::copy(a, a + 11, prev);
        a[i] = ki;
        for (int j = 1; j < i; ++j)
            a[j] = prev[j] + ki * prev[i - j];
        // With r[0] = 1 and r[1] = 0.5, the first step gives k[1] = -0.5 and leaves an error of
        // 0.75.
        err *= 1 - ki * ki;
        if (err < kEpsilon) return 0;
    }
    return err;
}

// Pitch period [samples] of the pre-filtered history, 0 when unvoiced.
float EstimatePeriod(LpcEncoderState* st) {
    float d[48];
    // Sums of five reduce 240 samples to 48 at 1600 Hz, so one lag below stands for five input
    // samples.
    for (int j = 0; j < 48; ++j) {
        d[j] = 0;
        for (int m = 0; m < 5; ++m)
            d[j] += st->y[5 * j + m];
    }
    // Whiten the decimated signal with an order-4 inverse lattice.
    float r[34], k[11];
    Autocorrelate(d, 48, r, 4);
    Levinson(r, 4, k);
    float bp[5] = {};
    for (float& x : d) {
        float f = x, b = x;
        for (int j = 1; j <= 4; ++j) {
            float fj = f + k[j] * bp[j - 1];
            float bj = k[j] * f + bp[j - 1];
            // The delay is replaced only after both outputs have read its old value.
            bp[j - 1] = b;
            f = fj;
            b = bj;
        }
        x = f;
    }
    Autocorrelate(d, 48, r, 33);
    int pos = 0;
    float rmax = 0;
    // Lags 5 to 32 are periods of 25 to 160 samples, 320 down to 50 Hz; lag 33 is computed only as
    // right neighbour of 32.
    for (int i = 5; i <= 32; ++i) {
        if (r[i] > rmax) {
            rmax = r[i];
            pos = i;
        }
    }
    float period = 0;
    bool voiced = false;
    if (pos > 0) {
        float rm = r[pos - 1], rp = r[pos + 1], P = static_cast<float>(pos);
        // A parabola through the peak and its neighbours refines the lag. Values 0.6, 0.8, 0.7
        // around lag 10 put the vertex at 10.17, a period of about 50.8 samples.
        float a = 0.5f * rm - rmax + 0.5f * rp;
        float b = -0.5f * rm * (2 * P + 1) + 2 * P * rmax + 0.5f * rp * (1 - 2 * P);
        float c = 0.5f * rm * (P * P + P) + rmax * (1 - P * P) + 0.5f * rp * (P * P - P);
        float x = (a != 0) ? -b / (2 * a) : P;
        float peak = (a * x + b) * x + c;
        float ratio = std::fabs(r[0]) < kEpsilon ? 1.0f : peak / r[0];
        // After two voiced frames the threshold drops from 0.4 to 0.3, so a brief dip does not
        // break up a voiced stretch.
        voiced = (ratio >= 0.4f || (st->vuv == 3 && ratio >= 0.3f)) && 5 * x > 0;
        if (voiced) period = 5 * x;
    }
    st->vuv = (st->vuv & 1) * 2 + (voiced ? 1 : 0);
    return period;
}

} // namespace

namespace hvdi_lpc {
uint8_t PeriodCode(float period) {
    if (period == 0) return 0;
    // Evaluated in double against the single-precision constant: a period of 100 gives a
    // value just below 80, which truncates to 79.
    auto code = static_cast<int>(256.0 * std::log(0.04 * period) / kLogStep);
    return static_cast<uint8_t>(code & 0xFF);
}

uint8_t GainCode(float gain) {
    // Logarithmic, then rounded to a multiple of 4: a gain of 1 gives 41, stored as 40, which the
    // decoder expands to about 0.98.
    int g = std::min(static_cast<int>(std::lround(std::log(0.1718f * gain + 1.0f) * 256.0f)), 255);
    return static_cast<uint8_t>(std::min((g + 2) & ~3, 252));
}

float PeriodFromCode(uint8_t code) {
    return code == 0 ? 0.0f : static_cast<float>(25.0 * std::exp(code * kLogStep / 256.0));
}
} // namespace hvdi_lpc

using hvdi_lpc::GainCode;
using hvdi_lpc::PeriodCode;
using hvdi_lpc::PeriodFromCode;

// Returns null when the allocation does. The window and filter coefficients are still zero at this
// point.
extern "C" LpcEncoderState* LpcNewEncoder() {
    void* block = KoAlloc(sizeof(LpcEncoderState));
    return block != nullptr ? new (block) LpcEncoderState : nullptr;
}

extern "C" LpcDecoderState* LpcNewDecoder() {
    void* block = KoAlloc(sizeof(LpcDecoderState));
    return block != nullptr ? new (block) LpcDecoderState : nullptr;
}

extern "C" void LpcInitEncoder(LpcEncoderState* st) {
    *st = LpcEncoderState{};
    // A Hamming window scaled to a mean square of about 1, so windowing keeps the average signal
    // power.
    for (int i = 0; i < 240; ++i)
        st->h[i] = 1.5863f * (0.54f - 0.46f * std::cos(2 * kPi * i / 239.0f));
    float wcT = 2 * kPi * 600.0f / 8000.0f;
    float r = 0.36891079f * wcT, v = 0.18445539f * wcT, w = 0.92307712f * wcT;
    st->fa1 = -std::exp(-r);
    // fa2 and fa5 give each filter section unity gain at DC.
    st->fa2 = 1 + st->fa1;
    st->fa3 = -2 * std::exp(-v) * std::cos(w);
    st->fa4 = std::exp(-2 * v);
    st->fa5 = 1 + st->fa3 + st->fa4;
}

extern "C" void LpcInitDecoder(LpcDecoderState* st) {
    *st = LpcDecoderState{};
}

extern "C" int LpcEncodeFrame(const int16_t* samples, uint8_t* frame, LpcEncoderState* st) {
    for (int i = 0; i < kLpcFrameSamples; ++i) {
        float x = samples[i] / 32768.0f * 0.98f;
        st->s[80 + i] = x;
        st->u = st->fa2 * x - st->fa1 * st->u1;
        // Takes the previous sample's u, so it must run before u1 is updated.
        st->y[80 + i] = st->fa5 * st->u1 - st->fa3 * st->yp1 - st->fa4 * st->yp2;
        st->u1 = st->u;
        st->yp2 = st->yp1;
        st->yp1 = st->y[80 + i];
    }
    float period = EstimatePeriod(st);

    for (int i = 0; i < 240; ++i)
        st->w[i] = st->s[i] * st->h[i];
    float r[11], k[11];
    Autocorrelate(st->w, 240, r, 10);
    float err = Levinson(r, 10, k);
    // The error is summed over 240 samples, so this is an energy root, not a per-sample level; the
    // decoder divides accordingly.
    float gain = err < kEpsilon ? 0.0f : std::sqrt(err);

    frame[0] = PeriodCode(period);
    frame[1] = GainCode(gain);
    for (int i = 1; i <= 10; ++i) {
        // The clamp keeps the scaled value within a signed byte: 0.5 becomes 63, and the extremes
        // become 126 and -126.
        float ki = std::clamp(k[i], -0.9999f, 0.9999f);
        frame[1 + i] = static_cast<uint8_t>(static_cast<int8_t>(ki * 127.0f));
    }
    // The newest 80 samples become the history that the next call's 240-sample window starts with.
    std::copy(st->s + 160, st->s + 240, st->s);
    std::copy(st->y + 160, st->y + 240, st->y);
    return kLpcFrameBytes;
}

extern "C" int LpcDecodeFrame(const uint8_t* frame, int16_t* samples, LpcDecoderState* st) {
    float newPeriod = PeriodFromCode(frame[0]);
    float newGain = (std::exp(frame[1] / 256.0f) - 1.0f) * 5.820721769499418f;
    // One pulse per period scaled by sqrt(period / 240) carries the same average power as the
    // encoder's residual; noise uses 3 in place of the period.
    newGain /= std::sqrt(240.0f / (newPeriod < kEpsilon ? 3.0f : newPeriod));
    float newK[11] = {};
    for (int i = 1; i <= 10; ++i)
        newK[i] = static_cast<int8_t>(frame[1 + i]) / 128.0f;

    // Pitch and gain glide from the previous frame's values when both frames are voiced;
    // the lattice keeps the previous frame's coefficients for the whole frame.
    float period = st->period, gain = st->gain, dPeriod = 0, dGain = 0;
    // The factor is 1/160, so the glide arrives at the new values as the frame ends. Otherwise the
    // old values hold throughout.
    if (st->period != 0 && newPeriod != 0) {
        dPeriod = (newPeriod - st->period) * 0.00625f;
        dGain = (newGain - st->gain) * 0.00625f;
    }
    // This frame plays as noise, and clearing the counter makes a following voiced frame open with
    // a pulse.
    if (st->period == 0) st->pitchCounter = 0;
    for (int n = 0; n < kLpcFrameSamples; ++n) {
        float excitation = 0;
        if (period == 0) {
            excitation =
                (static_cast<float>(std::rand() & 0x7FFF) / 32768.0f - 0.5f) * gain * 1.5874f;
        } else if (st->pitchCounter == 0) {
            excitation = gain;
            // The counter runs down to 0 before the next pulse, so a period of 98 places pulses 99
            // samples apart.
            st->pitchCounter = static_cast<int>(period);
        } else {
            --st->pitchCounter;
        }
        float f = excitation;
        // Runs from the highest stage down so that bp[j - 1] still holds the previous sample's
        // value when read.
        for (int j = 10; j >= 1; --j) {
            f -= st->k[j] * st->bp[j - 1];
            st->bp[j] = st->k[j] * f + st->bp[j - 1];
        }
        st->bp[0] = f;
        // Only the output is clamped; the lattice memory keeps the unclamped f.
        samples[n] = static_cast<int16_t>(std::lround(std::clamp(f, -0.9999f, 0.9999f) * 32767.0f));
        period += dPeriod;
        gain += dGain;
    }
    st->period = newPeriod;
    st->gain = newGain;
    std::copy(newK, newK + 11, st->k);
    return kLpcFrameSamples;
}
