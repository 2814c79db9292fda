// LPC-10e analysis of one frame: buffer shifting, DC bias and pre-emphasis, the 800 Hz
// low-pass and second-order inverse filter of the pitch path, and the covariance-method
// reflection coefficients over the analysis window.
#include "hvdiLpc10Stages.h"
#include "hvdiLpc10Tables.inc"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace hvdi_lpc10 {
namespace {
constexpr float kPreEmphasis = 0.9375f;

// Drops the oldest frame from every buffer and history.
void ShiftHistory(Lpc10EncoderState* st) {
    std::memmove(st->inbuf, st->inbuf + kFrame, (540 - kFrame) * sizeof(float));
    std::memmove(st->pebuf, st->pebuf + kFrame, (540 - kFrame) * sizeof(float));
    std::memmove(st->ivbuf, st->ivbuf + kFrame, (312 - kFrame) * sizeof(float));
    std::memmove(st->lpbuf, st->lpbuf + kFrame, (696 - kFrame) * sizeof(float));
    int kept = 0;
    for (int i = 0; i < st->onsetCount; ++i) {
        if (st->onsets[i] > kFrame) st->onsets[kept++] = st->onsets[i] - kFrame;
    }
    st->onsetCount = kept;
    st->voibuf[0][0] = st->voibuf[1][0];
    st->voibuf[0][1] = st->voibuf[1][1];
    for (int j = 0; j < 2; ++j) {
        for (int e = 0; e < 2; ++e) {
            st->vwin[j][e] = st->vwin[j + 1][e] - kFrame;
            st->awin[j][e] = st->awin[j + 1][e] - kFrame;
            st->voibuf[j + 1][e] = st->voibuf[j + 2][e];
        }
        st->onsetBounds[j] = st->onsetBounds[j + 1];
        st->rmsbuf[j] = st->rmsbuf[j + 1];
        std::copy(st->rcbuf[j + 1], st->rcbuf[j + 1] + kOrder, st->rcbuf[j]);
    }
}

// New samples into positions 541..720 at the standard's scale, less the long-term bias,
// which then steps toward the frame's mean.
void StoreInput(Lpc10EncoderState* st, const float* speech) {
    float sum = 0;
    for (int i = 0; i < kFrame; ++i) {
        float v = speech[i] * 4096.0f - st->bias;
        In(st, kSbufH - kFrame + 1 + i) = v;
        sum += v;
    }
    if (sum > kFrame) st->bias += 1;
    if (sum < -kFrame) st->bias -= 1;
}

void PreEmphasise(Lpc10EncoderState* st) {
    for (int pos = kSbufH - kFrame + 1; pos <= kSbufH; ++pos) {
        float x = In(st, pos);
        Pe(st, pos) = x - kPreEmphasis * st->zpre;
        st->zpre = x;
    }
}

// 31-tap linear-phase FIR over the input up to pos; the low-pass buffer thus lags the input
// by 15 samples.
void LowPass(Lpc10EncoderState* st) {
    for (int pos = kSbufH - kFrame + 1; pos <= kSbufH; ++pos) {
        float t = 0;
        for (int k = 0; k < 15; ++k)
            t += (In(st, pos - k) + In(st, pos - 30 + k)) * kLpfilt[k];
        t += In(st, pos - 15) * kLpfilt[15];
        Lp(st, pos) = t;
    }
}

// Second-order predictor from autocorrelations at lags 0, 4 and 8 of every second sample of
// the pitch window's newest frame; the frame is inverse filtered into ivbuf.
void InverseFilter(Lpc10EncoderState* st, float ivrc[2]) {
    const int newest = kPwinH - kFrame + 1;
    float r[3] = {};
    for (int i = 0; i < 3; ++i) {
        for (int pos = newest + 4 * i + 3; pos <= kPwinH; pos += 2)
            r[i] += Lp(st, pos) * Lp(st, pos - 4 * i);
    }
    float pc1 = 0, pc2 = 0;
    ivrc[0] = 0;
    ivrc[1] = 0;
    if (r[0] > 1.0e-10f) {
        ivrc[0] = r[1] / r[0];
        ivrc[1] = (r[2] - ivrc[0] * r[1]) / (r[0] - ivrc[0] * r[1]);
        pc1 = ivrc[0] - ivrc[0] * ivrc[1];
        pc2 = ivrc[1];
        // A signal periodic in 4 samples makes the second step divide by zero; such a
        // predictor is dropped rather than let infinities into the pitch path.
        if (!std::isfinite(pc1) || !std::isfinite(pc2) || std::fabs(pc1) > 1.0e3f ||
            std::fabs(pc2) > 1.0e3f) {
            ivrc[0] = ivrc[1] = pc1 = pc2 = 0;
        }
    }
    for (int pos = newest; pos <= kPwinH; ++pos)
        st->ivbuf[pos - kPwinL] = Lp(st, pos) - pc1 * Lp(st, pos - 4) - pc2 * Lp(st, pos - 8);
}

// Covariance matrix phi and vector psi of the order-10 predictor over s[0..n-1].
void LoadCovariance(const float* s, int n, float phi[kOrder][kOrder], float psi[kOrder]) {
    // s1(i) is the standard's SPEECH(i), counted from 1.
    auto s1 = [s](int i) { return s[i - 1]; };
    const int start = 1 + kOrder;
    for (int r = 1; r <= kOrder; ++r) {
        float sum = 0;
        for (int i = start; i <= n; ++i)
            sum += s1(i - 1) * s1(i - r);
        phi[r - 1][0] = sum;
    }
    float last = 0;
    for (int i = start; i <= n; ++i)
        last += s1(i) * s1(i - kOrder);
    psi[kOrder - 1] = last;
    // Each further column from the one before, correcting its two ends.
    for (int r = 2; r <= kOrder; ++r) {
        for (int c = 2; c <= r; ++c) {
            phi[r - 1][c - 1] =
                phi[r - 2][c - 2] - s1(n + 1 - r) * s1(n + 1 - c) + s1(start - r) * s1(start - c);
        }
    }
    for (int c = 1; c < kOrder; ++c)
        psi[c - 1] = phi[c][0] - s1(start - 1) * s1(start - 1 - c) + s1(n) * s1(n - c);
}

// Solves phi by an LDL' (Cholesky) decomposition for the reflection coefficients; a pivot
// near zero ends the recursion with the remaining coefficients zero.
void SolveCovariance(float phi[kOrder][kOrder], const float psi[kOrder], float rc[kOrder]) {
    float v[kOrder][kOrder] = {};
    for (int j = 0; j < kOrder; ++j) {
        for (int i = j; i < kOrder; ++i)
            v[i][j] = phi[i][j];
        for (int k = 0; k < j; ++k) {
            float save = v[j][k] * v[k][k];
            for (int i = j; i < kOrder; ++i)
                v[i][j] -= v[i][k] * save;
        }
        if (std::fabs(v[j][j]) < 1.0e-10f) {
            std::fill(rc + j, rc + kOrder, 0.0f);
            return;
        }
        float x = psi[j];
        for (int k = 0; k < j; ++k)
            x -= rc[k] * v[j][k];
        v[j][j] = 1.0f / v[j][j];
        x *= v[j][j];
        if (!std::isfinite(x)) { // a near-singular matrix overflowed: as a zero pivot
            std::fill(rc + j, rc + kOrder, 0.0f);
            return;
        }
        rc[j] = std::clamp(x, -0.999f, 0.999f);
    }
}

// RMS over the energy window and reflection coefficients over the analysis window (its mean
// removed) for the newest frame; an unstable-looking set is replaced by the previous one.
void AnalyseWindow(Lpc10EncoderState* st, const int ewin[2]) {
    const int first = st->awin[2][0];
    const int n = st->awin[2][1] - first + 1;
    float abuf[kMaxWin] = {};
    float mean = 0;
    for (int i = 0; i < n; ++i)
        mean += Pe(st, first + i);
    mean /= static_cast<float>(n);
    for (int i = 0; i < n; ++i)
        abuf[i] = Pe(st, first + i) - mean;

    const int elen = ewin[1] - ewin[0] + 1;
    float energy = 0;
    for (int i = 0; i < elen; ++i) {
        float x = abuf[ewin[0] - first + i];
        energy += x * x;
    }
    st->rmsbuf[2] = std::sqrt(energy / static_cast<float>(elen));

    float phi[kOrder][kOrder] = {}, psi[kOrder] = {};
    LoadCovariance(abuf, n, phi, psi);
    float* rc = st->rcbuf[2];
    SolveCovariance(phi, psi, rc);
    for (int i = 0; i < kOrder; ++i) {
        if (std::fabs(rc[i]) > 0.99f) {
            std::copy(st->rcbuf[1], st->rcbuf[1] + kOrder, rc);
            break;
        }
    }
}
} // namespace

void HighPass(float* speech, int count, float* z) {
    for (int i = 0; i < count; ++i) {
        float e = speech[i] + 1.859076f * z[0] - 0.8648249f * z[1];
        float out = e - 2 * z[0] + z[1];
        z[1] = z[0];
        z[0] = e;
        e = out + 1.935715f * z[2] - 0.9417004f * z[3];
        out = e - 2 * z[2] + z[3];
        z[3] = z[2];
        z[2] = e;
        speech[i] = out * 0.902428f;
    }
}

void Analyse(Lpc10EncoderState* st, const float* speech, Params* out) {
    ShiftHistory(st);
    StoreInput(st, speech);
    PreEmphasise(st);
    DetectOnsets(st);
    st->onsetBounds[2] = PlaceVoicingWindow(st);
    LowPass(st);
    float ivrc[2];
    InverseFilter(st, ivrc);

    Amdf amdf;
    ComputeAmdf(st->ivbuf, &amdf);
    for (int half = 1; half <= 2; ++half) {
        DecideVoicing(st, half, amdf.value[amdf.minIndex], amdf.value[amdf.maxIndex], amdf.minLag,
                      ivrc);
    }
    int best = 1;
    out->pitch = TrackPitch(st, amdf.value, amdf.minIndex, st->voibuf[3][1], &best);

    int ewin[2];
    PlaceAnalysisWindow(st, kTau[best - 1], ewin);
    AnalyseWindow(st, ewin);

    out->voice[0] = st->voibuf[1][0];
    out->voice[1] = st->voibuf[1][1];
    out->rms = st->rmsbuf[0];
    std::copy(st->rcbuf[0], st->rcbuf[0] + kOrder, out->rc);
}
} // namespace hvdi_lpc10
