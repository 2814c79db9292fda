// LPC-10e window placement: the onset detector, the voicing window that avoids straddling
// onsets, and the analysis and energy windows placed pitch-synchronously in voiced speech.
#include "hvdiLpc10Stages.h"

#include <algorithm>
#include <cmath>

namespace hvdi_lpc10 {
namespace {
constexpr int kMaxOnsets = 10;
constexpr int kDefaultWindowStart = 307;
} // namespace

// Onsets are sudden changes of the first-order predictor coefficient of the pre-emphasised
// speech: the difference of two adjacent 8-sample sums of it above 1.7. After one onset at
// least 10 samples must pass before the next.
void DetectOnsets(Lpc10EncoderState* st) {
    if (st->hysteresis != 0) st->lastOnset -= kFrame;
    for (int pos = kSbufH - kFrame + 1; pos <= kSbufH; ++pos) {
        const float x = Pe(st, pos), x1 = Pe(st, pos - 1);
        st->onsetNum = (x * x1 + 63.0f * st->onsetNum) / 64.0f;
        st->onsetDen = (x1 * x1 + 63.0f * st->onsetDen) / 64.0f;
        if (st->onsetDen != 0) {
            if (std::fabs(st->onsetNum) > st->onsetDen)
                st->onsetFpc = st->onsetNum < 0 ? -1.0f : 1.0f;
            else
                st->onsetFpc = st->onsetNum / st->onsetDen;
        }
        // l2buf holds the newest 8 coefficients and the last 8 running sums, interleaved
        // by the two ring positions 8 apart.
        const float older = st->l2buf[st->l2ptr1 - 1];
        st->l2sum = st->l2sum - st->l2buf[st->l2ptr2 - 1] + st->onsetFpc;
        st->l2buf[st->l2ptr2 - 1] = st->l2sum;
        st->l2buf[st->l2ptr1 - 1] = st->onsetFpc;
        st->l2ptr1 = st->l2ptr1 % 16 + 1;
        st->l2ptr2 = st->l2ptr2 % 16 + 1;
        if (std::fabs(st->l2sum - older) > 1.7f) {
            if (st->hysteresis == 0) {
                if (st->onsetCount < kMaxOnsets) st->onsets[st->onsetCount++] = pos - 9;
                st->hysteresis = 1;
            }
            st->lastOnset = pos;
        } else if (st->hysteresis != 0 && pos - st->lastOnset >= 10) {
            st->hysteresis = 0;
        }
    }
}

// Places the newest voicing window (90 to 156 samples) after the previous one. Without an
// onset in range it takes the default place; otherwise it ends just before an onset late in
// the range or starts at one. Returns 0 (no onset), 1 (onset at its start), 2 (before an
// onset at its end) or 3 (both).
int PlaceVoicingWindow(Lpc10EncoderState* st) {
    int* win = st->vwin[2];
    const int lrange = std::max(st->vwin[1][1] + 1, kFrame + 1);
    const int hrange = 3 * kFrame;
    int inRange = st->onsetCount; // onsets at or before hrange
    while (inRange > 0 && st->onsets[inRange - 1] > hrange)
        --inRange;
    if (inRange == 0 || st->onsets[inRange - 1] < lrange) {
        win[0] = std::max(st->vwin[1][1] + 1, kDefaultWindowStart);
        win[1] = win[0] + kMaxWin - 1;
        return 0;
    }
    int q = inRange - 1; // the first onset at or after lrange
    while (q > 0 && st->onsets[q - 1] >= lrange)
        --q;
    bool critical = false;
    for (int i = q + 1; i < inRange; ++i) {
        if (st->onsets[i] - st->onsets[q] >= kMinWin) {
            critical = true;
            break;
        }
    }
    if (!critical && st->onsets[q] > std::max(2 * kFrame, lrange + kMinWin - 1)) {
        win[1] = st->onsets[q] - 1;
        win[0] = std::max(lrange, win[1] - kMaxWin + 1);
        return 2;
    }
    win[0] = st->onsets[q];
    for (++q; q < inRange; ++q) {
        if (st->onsets[q] > win[0] + kMaxWin) break;
        if (st->onsets[q] >= win[0] + kMinWin) {
            win[1] = st->onsets[q] - 1;
            return 3;
        }
    }
    win[1] = std::min(win[0] + kMaxWin - 1, hrange);
    return 1;
}

namespace {
// A 156-sample analysis window a whole number of pitch periods after the previous one, as
// near the voicing window's centre as onsets allow, kept inside positions 181..540.
void PlacePhaseSynchronous(Lpc10EncoderState* st, int lag, int obound) {
    const int lrange = kFrame + 1, hrange = 3 * kFrame;
    const int* vwin = st->vwin[2];
    int* awin = st->awin[2];
    const int i = (lrange + lag - 1 - st->awin[1][0]) / lag * lag + st->awin[1][0];
    const int centred = (vwin[0] + vwin[1] + 1 - kMaxWin) / 2;
    awin[0] = i + static_cast<int>(std::nearbyint(static_cast<float>(centred - i) / lag)) * lag;
    int shift = 0;
    if (obound >= 2 && awin[0] + kMaxWin - 1 > vwin[1]) shift = -lag;
    if ((obound == 1 || obound == 3) && awin[0] + shift < vwin[0]) shift += lag;
    awin[0] += shift;
    while (awin[0] + kMaxWin - 1 > hrange)
        awin[0] -= lag;
    while (awin[0] < lrange)
        awin[0] += lag;
    awin[1] = awin[0] + kMaxWin - 1;
}
} // namespace

// Analysis window of the newest frame: in sustained voicing, or voicing without onsets,
// phase-synchronous; otherwise the voicing window itself.
void PlaceAnalysisWindow(Lpc10EncoderState* st, int lag, int ewin[2]) {
    const int(*v)[2] = st->voibuf;
    const bool allVoiced =
        v[1][1] == 1 && v[2][0] == 1 && v[2][1] == 1 && v[3][0] == 1 && v[3][1] == 1;
    const bool windowVoiced = v[3][0] == 1 || v[3][1] == 1;
    const int obound = st->onsetBounds[2];
    const int* vwin = st->vwin[2];
    int* awin = st->awin[2];
    const bool phase = allVoiced || (windowVoiced && obound == 0);
    if (phase) {
        PlacePhaseSynchronous(st, lag, obound);
    } else {
        awin[0] = vwin[0];
        awin[1] = vwin[1];
    }
    // The energy window: whole periods from the start of the analysis window, or up to its
    // end when that window stops at an onset.
    const int periods = (awin[1] - awin[0] + 1) / lag * lag;
    if (periods == 0 || !windowVoiced) {
        ewin[0] = vwin[0];
        ewin[1] = vwin[1];
    } else if (!phase && obound == 2) {
        ewin[0] = awin[1] - periods + 1;
        ewin[1] = awin[1];
    } else {
        ewin[0] = awin[0];
        ewin[1] = awin[0] + periods - 1;
    }
}
} // namespace hvdi_lpc10
