// G.729 gain quantisation of the encoder: conjugate-structure two-stage codebooks with MA
// predicted code gain, pre-selected candidates (7 bits at 8 kbit/s, 6 bits at 6.4 kbit/s).
#include "g729Search.h"
#include "g729Tables.h"

#include <cfloat>

namespace g729 {

using namespace g729tables;

// Fills the code-gain terms of the error that search minimises; corr[0] and corr[1], the
// pitch-gain terms, must be set by the caller. The offset keeps corr[2] above zero.
void g729GainCorrelations(const float* x, const float* y1, const float* y2, float* corr)
{
    corr[2] = 0.01f + g729VecDot(y2, y2, kSubframe);
    corr[3] = 0.01f - 2.0f * g729VecDot(x, y2, kSubframe);
    corr[4] = 0.01f + 2.0f * g729VecDot(y1, y2, kSubframe);
}

namespace {

// Column 0 of a gain book is the pitch-gain part and column 1 the code-gain correction; a pair of
// entries is summed. n1 and n2 are the book sizes, can1 and can2 the widths of the searched
// windows.
struct Books {
    const float (*gbk1)[2];
    const float (*gbk2)[2];
    const float (*coef)[2];
    const float* thr1;
    const float* thr2;
    int n1;
    int n2;
    int can1;
    int can2;
};

// At 8 kbit/s 4 * 8 = 32 of the 128 pairs are tried, at 6.4 kbit/s 6 * 6 = 36 of the 64.
const Books kBooks8k{gbk1, gbk2, coef, thr1, thr2, 8, 16, 4, 8};
const Books kBooks6k{gbk1_6k, gbk2_6k, coef_6k, thr1_6k, thr2_6k, 8, 8, 6, 6};

// First candidates of both codebooks: the optimum gains projected on the codebooks' axes
// are compared with the thresholds between codebook entries.
void preselect(const Books& b, const float* best, int* cand1, int* cand2, float gcode0)
{
    const float(*c)[2] = b.coef;
    float invCoef = -1.0f / (c[0][0] - c[1][0]);
    float x = (best[1] - (c[0][0] * best[0] + c[1][1]) * gcode0) * invCoef;
    float y = (c[1][0] * (-c[0][1] + best[0] * c[0][0]) * gcode0 - c[0][0] * best[1]) * invCoef;
    *cand1 = 0;
    *cand2 = 0;
    // The thresholds are scaled by gcode0, so a negative value reverses their order and the
    // comparisons with it.
    if (gcode0 > 0.0f) {
        // Stopping at n1 - can1 keeps the window inside the book: with 8 entries and 4 candidates
        // the start is at most 4.
        while (*cand1 < b.n1 - b.can1 && y > b.thr1[*cand1] * gcode0)
            (*cand1)++;
        while (*cand2 < b.n2 - b.can2 && x > b.thr2[*cand2] * gcode0)
            (*cand2)++;
    } else {
        while (*cand1 < b.n1 - b.can1 && y < b.thr1[*cand1] * gcode0)
            (*cand1)++;
        while (*cand2 < b.n2 - b.can2 && x < b.thr2[*cand2] * gcode0)
            (*cand2)++;
    }
}

// Indices are in codebook order, before the mapping to transmitted bits.
struct Choice {
    int i1 = 0;
    int i2 = 0;
    float correction = 1.0f;
};

Choice search(const Books& b, const float* code, const float* corr, int len, float* gp, float* gc,
              int taming, const float* pastEnergy)
{
    float gcode0;
    g729GainPredict(pastEnergy, code, len, &gcode0);
    // Setting both partial derivatives of the error to zero gives two linear equations in the
    // gains; this is their determinant with the sign reversed. Zero leaves both optimum gains at
    // 0.
    float den = corr[4] * corr[4] - 4.0f * corr[0] * corr[2];
    float best[2] = {0.0f, 0.0f};
    if (den != 0.0f) {
        best[0] = (2.0f * corr[2] * corr[1] - corr[3] * corr[4]) / den;
        best[1] = (2.0f * corr[0] * corr[3] - corr[1] * corr[4]) / den;
    }
    // Limiting the optimum shifts the candidate window towards lower pitch gains; the loop below
    // additionally skips pairs whose gain reaches 0.9999.
    if (taming != 0 && best[0] > 0.94f)
        best[0] = 0.94f;
    int cand1;
    int cand2;
    preselect(b, best, &cand1, &cand2, gcode0);
    Choice ch;
    // Gives valid indices even if no pair in the loop is accepted.
    ch.i1 = cand1;
    ch.i2 = cand2;
    float distMin = FLT_MAX;
    for (int i = 0; i < b.can1; i++) {
        for (int j = 0; j < b.can2; j++) {
            float gPitch = b.gbk1[cand1 + i][0] + b.gbk2[cand2 + j][0];
            if (taming != 0 && gPitch >= 0.9999f)
                continue;
            float gCode = gcode0 * (b.gbk1[cand1 + i][1] + b.gbk2[cand2 + j][1]);
            // Squared error between the target and the scaled vectors, without the target's own
            // energy, which is the same for all pairs; dist may therefore be negative.
            float dist = gPitch * gPitch * corr[0] + gPitch * corr[1] + gCode * gCode * corr[2] +
                         gCode * corr[3] + gPitch * gCode * corr[4];
            if (dist < distMin) {
                distMin = dist;
                ch.i1 = cand1 + i;
                ch.i2 = cand2 + j;
            }
        }
    }
    *gp = b.gbk1[ch.i1][0] + b.gbk2[ch.i2][0];
    ch.correction = b.gbk1[ch.i1][1] + b.gbk2[ch.i2][1];
    *gc = ch.correction * gcode0;
    return ch;
}

}  // namespace

void g729GainPreselect(const float* best, int* cand1, int* cand2, float predicted)
{
    preselect(kBooks8k, best, cand1, cand2, predicted);
}

void g729GainPreselect6k(const float* best, int* cand1, int* cand2, float predicted)
{
    preselect(kBooks6k, best, cand1, cand2, predicted);
}

int g729QuantiseGains(const float* code, const float* corr, int len, float* gp, float* gc,
                      int taming, float* pastEnergy)
{
    Choice ch = search(kBooks8k, code, corr, len, gp, gc, taming, pastEnergy);
    // Must follow the search, whose prediction reads the history as it was before this subframe.
    g729GainUpdate(pastEnergy, ch.correction);
    // Three bits for the first book and four for the second, the split that g729DecodeGains
    // undoes.
    return map1[ch.i1] * 16 + map2[ch.i2];
}

int g729QuantiseGains6k(const float* code, const float* corr, int len, float* gp, float* gc,
                        int taming, float* pastEnergy)
{
    Choice ch = search(kBooks6k, code, corr, len, gp, gc, taming, pastEnergy);
    // The history gets the floored correction while *gc keeps the unfloored one, as in
    // g729DecodeGains6k.
    g729GainUpdate(pastEnergy, ch.correction < 0.2f ? 0.2f : ch.correction);
    return map1_6k[ch.i1] * 8 + map2_6k[ch.i2];
}

}  // namespace g729
