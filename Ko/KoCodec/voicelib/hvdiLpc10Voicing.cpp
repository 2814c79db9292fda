// LPC-10e voicing: half-frame measures over the voicing window, the linear discriminant
// chosen by the signal-to-noise estimate, the smoothing rules and the energy averages.
#include "hvdiLpc10Stages.h"
#include "hvdiLpc10Tables.inc"

#include <algorithm>
#include <cmath>

namespace hvdi_lpc10 {
namespace {
constexpr int kClasses = 5; // signal-to-noise classes (rows of the discriminant table)

struct Measures {
    int zc = 0;    // zero crossings per 90 samples (dithered)
    int lbe = 0;   // low-band energy
    int fbe = 0;   // full-band energy
    float qs = 0;  // first-difference to full-band ratio
    float rc1 = 0; // normalised unit-delay autocovariance
    float arB = 0; // backward pitch prediction gain product
    float arF = 0; // forward pitch prediction gain product
};

float SignOf(float x) {
    return x >= 0 ? 1.0f : -1.0f;
}

int RoundToInt(float x) {
    return static_cast<int>(std::nearbyint(x));
}

// Measures over one half of the voicing window, normalised to a 180-sample window.
Measures Measure(Lpc10EncoderState* st, int half, int lag) {
    const int* win = st->vwin[2];
    const int vlen = win[1] - win[0] + 1;
    const int start = win[0] + (half - 1) * vlen / 2 + 1;
    const int stop = start + vlen / 2 - 1;
    float lpRms = 0, apRms = 0, ePre = 0, e0ap = 0, rc1 = 0;
    float e0 = 0, eB = 0, eF = 0, rF = 0, rB = 0;
    int zc = 0;
    float dither = st->dither;
    float oldSign = SignOf(In(st, start - 1) - dither);
    for (int i = start; i <= stop; ++i) {
        const float x = In(st, i), x1 = In(st, i - 1);
        const float lp = Lp(st, i), back = Lp(st, i - lag), ahead = Lp(st, i + lag);
        lpRms += std::fabs(lp);
        apRms += std::fabs(x);
        ePre += std::fabs(x - x1);
        e0ap += x * x;
        rc1 += x * x1;
        e0 += lp * lp;
        eB += back * back;
        eF += ahead * ahead;
        rF += lp * ahead;
        rB += lp * back;
        if (SignOf(x + dither) != oldSign) {
            ++zc;
            oldSign = -oldSign;
        }
        dither = -dither;
    }
    st->dither = dither;
    Measures m;
    m.rc1 = rc1 / std::max(e0ap, 1.0f);
    m.qs = ePre / std::max(2.0f * apRms, 1.0f);
    m.arB = (rB / std::max(eB, 1.0f)) * (rB / std::max(e0, 1.0f));
    m.arF = (rF / std::max(eF, 1.0f)) * (rF / std::max(e0, 1.0f));
    const float norm = 90.0f / static_cast<float>(vlen);
    m.zc = RoundToInt(static_cast<float>(zc * 2) * norm);
    m.lbe = std::min(RoundToInt(lpRms * 0.25f * norm), 32767);
    m.fbe = std::min(RoundToInt(apRms * 0.25f * norm), 32767);
    return m;
}

// An onset between the present frame and the next, but none after that.
bool OnsetTransition(const int* ob) {
    return ((ob[0] & 2) != 0 || ob[1] == 1) && (ob[2] & 1) == 0;
}

// Voiced runs of at least two half frames inside one frame, otherwise three; unvoiced runs
// of at least two. v[1] is the present frame, v[2] and v[3] the two after it; d holds the
// discriminant values of the present frame and the next two.
void Smooth(int (*v)[2], const float (*d)[2], bool ot) {
    const int state = v[1][0] * 8 + v[1][1] * 4 + v[2][0] * 2 + v[2][1];
    switch (state) {
    case 1:
        if (ot && v[3][0] == 1) v[2][0] = 1;
        break;
    case 2:
        if (v[3][0] == 0 || d[1][0] < -d[1][1])
            v[2][0] = 0;
        else
            v[2][1] = 1;
        break;
    case 4:
        v[1][1] = 0;
        break;
    case 5:
        if (d[0][1] < -d[1][0])
            v[1][1] = 0;
        else
            v[2][0] = 1;
        break;
    case 6:
        if (v[0][0] == 1 || v[3][0] == 1 || d[1][1] > d[0][0])
            v[2][1] = 1;
        else
            v[1][0] = 1;
        break;
    case 7:
        if (ot) v[1][1] = 0;
        break;
    case 8:
        if (ot) v[1][1] = 1;
        break;
    case 10:
        if (d[0][1] < -d[1][0])
            v[2][0] = 0;
        else
            v[1][1] = 1;
        break;
    case 11:
        v[1][1] = 1;
        break;
    case 13:
        if (v[3][0] == 0 && d[1][1] < -d[1][0])
            v[2][1] = 0;
        else
            v[2][0] = 1;
        break;
    case 14:
        if (ot && v[3][0] == 0) v[2][0] = 0;
        break;
    default:
        break;
    }
}

// Unvoiced halves feed the unvoiced energy averages (each input at most 10 dB above the
// previous one), voiced halves the voiced averages; the zero-crossing dither follows them.
void UpdateAverages(Lpc10EncoderState* st, bool voiced, const Measures& m) {
    if (!voiced) {
        st->sfbue = RoundToInt(
            static_cast<float>(63 * st->sfbue + 8 * std::min(m.fbe, 3 * st->ofbue)) / 64.0f);
        st->fbue = st->sfbue / 8;
        st->ofbue = m.fbe;
        st->slbue = RoundToInt(
            static_cast<float>(63 * st->slbue + 8 * std::min(m.lbe, 3 * st->olbue)) / 64.0f);
        st->lbue = st->slbue / 8;
        st->olbue = m.lbe;
    } else {
        st->lbve = RoundToInt(static_cast<float>(63 * st->lbve + m.lbe) / 64.0f);
        st->fbve = RoundToInt(static_cast<float>(63 * st->fbve + m.fbe) / 64.0f);
    }
    const float level = std::sqrt(static_cast<float>(st->lbue * st->lbve)) * 64.0f / 3000.0f;
    st->dither = std::min(std::max(level, 1.0f), 20.0f);
}
} // namespace

void DecideVoicing(Lpc10EncoderState* st, int half, float minAmdf, float maxAmdf, int minLag,
                   const float ivrc[2]) {
    if (half == 1) {
        for (int e = 0; e < 2; ++e) {
            st->voice[0][e] = st->voice[1][e];
            st->voice[1][e] = st->voice[2][e];
        }
        st->maxmin = maxAmdf / std::max(minAmdf, 1.0f);
    }
    const Measures m = Measure(st, half, minLag);

    // The signal-to-noise estimate is a running average (gain 63) of the ratio of the
    // voiced to the unvoiced full-band energy; it picks the discriminant's coefficients.
    st->snr = static_cast<float>(RoundToInt(
        63.0f *
        (st->snr + static_cast<float>(st->fbve) / static_cast<float>(std::max(st->fbue, 1))) /
        64.0f));
    const float snr2 =
        st->snr * static_cast<float>(st->fbue) / static_cast<float>(std::max(st->lbue, 1));
    int cls = 0;
    while (cls < kClasses - 1 && !(snr2 > kVdcl[cls]))
        ++cls;

    const float value[8] = {st->maxmin,
                            static_cast<float>(m.lbe) / static_cast<float>(std::max(st->lbve, 1)),
                            static_cast<float>(m.zc),
                            m.rc1,
                            m.qs,
                            ivrc[1],
                            m.arB,
                            m.arF};
    float d = kVdc[cls][9];
    for (int i = 0; i < 8; ++i)
        d += kVdc[cls][i] * value[i];
    st->voice[2][half - 1] = d;
    const bool voiced = d > 0.0f;
    st->voibuf[3][half - 1] = voiced ? 1 : 0;

    if (half == 2) Smooth(st->voibuf, st->voice, OnsetTransition(st->onsetBounds));
    UpdateAverages(st, voiced, m);
}
} // namespace hvdi_lpc10
