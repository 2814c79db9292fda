// G.729 Annex B comfort-noise analysis of the encoder: autocorrelation averaging, the SID
// decision (Itakura-type filter comparison, energy change), SID gain and LSF quantisation.
#include "g729EncoderParts.h"
#include "g729Tables.h"

#include <cmath>

namespace g729 {

using namespace g729tables;

namespace {

constexpr int kP1 = kOrder + 1;
constexpr float kThreshChange = 1.1481628f;  // current vs. last SID filter
constexpr float kThreshReuse = 1.0966465f;   // current vs. past average filter
constexpr int kMinSidGap = 3;                // frames between SID frames

void sumOf(const float (*rows)[kP1], int n, float* sum)
{
    for (int i = 0; i < kP1; i++) {
        sum[i] = 0.0f;
        for (int j = 0; j < n; j++)
            sum[i] += rows[j][i];
    }
}

// Entry 0 is the newest and holds the sum of the two latest frames' autocorrelations; the oldest
// of the three sums drops out.
void shiftSumAcf(CngEncoderState* c)
{
    for (int j = 2; j > 0; j--)
        g729Copy(c->sumAcf[j - 1], c->sumAcf[j], kP1);
    sumOf(c->acf, 2, c->sumAcf[0]);
}

// Autocorrelation of the filter coefficients, doubled off the zero lag.
void filterCorrelation(const float* a, float* rc)
{
    for (int i = 0; i <= kOrder; i++) {
        float s = 0.0f;
        for (int j = 0; j + i <= kOrder; j++)
            s += a[j] * a[j + i];
        // A nonzero lag occurs on both sides of zero, so doubling it lets a one-sided product with
        // an autocorrelation give the full filtered energy.
        rc[i] = i == 0 ? s : 2.0f * s;
    }
}

// s is the residual energy left when the filter behind rCoeff is applied to the signal behind acf.
// alpha is the residual energy of that signal's own filter, so thresh 1.148 accepts about 15
// percent more before the filters count as different. Equality, as with an all-zero signal, is no
// difference.
bool filterDiffers(const float* rCoeff, const float* acf, float alpha, float thresh)
{
    float s = 0.0f;
    for (int i = 0; i <= kOrder; i++)
        s += rCoeff[i] * acf[i];
    return s > alpha * thresh;
}

// Averages the three stored sums, each of two frames. Silence throughout gives the filter 1, 0, 0
// and so on without running the recursion.
void pastFilter(g729EncoderState* st, float* a)
{
    float sum[kP1];
    sumOf(st->cng.sumAcf, 3, sum);
    if (sum[0] == 0.0f) {
        g729Zero(a, kP1);
        a[0] = 1.0f;
        return;
    }
    float rc[kOrder];
    g729Levinson(kOrder, sum, a, rc, &st->levinson10);
}

}  // namespace

// Runs for active and inactive frames alike, before g729CngEncode. On every second frame an active
// frame pushes the new pair sum here; an inactive one leaves that to the end of g729CngEncode, so
// that pastFilter works only on earlier pairs.
void g729CngUpdate(const float* r, int vad, g729EncoderState* st)
{
    CngEncoderState* c = &st->cng;
    g729Copy(c->acf[0], c->acf[1], kP1);
    g729Copy(r, c->acf[0], kP1);
    if (++c->frCur == 2) {
        c->frCur = 0;
        if (vad != 0)
            shiftSumAcf(c);
    }
}

void g729CngEncode(float* exc, int prevVad, float* lspOldQ, float* aq, int* prm,
                   g729EncoderState* st)
{
    CngEncoderState* c = &st->cng;
    c->ener[1] = c->ener[0];
    float curAcf[kP1];
    float curCoeff[kP1] = {1.0f};
    sumOf(c->acf, 2, curAcf);
    // With no signal curCoeff keeps its initial value, the filter that passes its input through.
    if (curAcf[0] == 0.0f) {
        c->ener[0] = 0.0f;
    } else {
        float rc[kOrder];
        c->ener[0] = g729Levinson(kOrder, curAcf, curCoeff, rc, &st->levinson10);
    }
    float energyQ;
    int gainIndex;
    // The first inactive frame after speech always sends a SID, with the gain taken from this
    // frame alone because ener[1] belongs to the active period.
    if (prevVad != 0) {
        prm[0] = 1;
        c->countFr0 = 0;
        c->nbEner = 1;
        g729QuantiseSidGain(c->ener, c->nbEner, &energyQ, &gainIndex);
    } else {
        // At most two energies are averaged, since only the current and the previous one are kept.
        c->nbEner = c->nbEner + 1 > 2 ? 2 : c->nbEner + 1;
        g729QuantiseSidGain(c->ener, c->nbEner, &energyQ, &gainIndex);
        // The flag stays set until a SID goes out, so a change seen during the waiting period is
        // not lost.
        if (filterDiffers(c->rCoeff, curAcf, c->ener[0], kThreshChange))
            c->flagChange = 1;
        if (std::fabs(c->prevEnergy - energyQ) > 2.0f)
            c->flagChange = 1;
        c->countFr0++;
        // After a SID the next two frames have counts 1 and 2 and send nothing; from the third on
        // a SID goes out if a change is pending. Holding the count at kMinSidGap keeps it from
        // growing during long pauses.
        if (c->countFr0 < kMinSidGap) {
            prm[0] = 0;
        } else {
            prm[0] = c->flagChange != 0 ? 1 : 0;
            c->countFr0 = kMinSidGap;
        }
    }
    if (prm[0] == 1) {
        c->countFr0 = 0;
        c->flagChange = 0;
        pastFilter(st, c->pastCoeff);
        filterCorrelation(c->pastCoeff, c->rCoeff);
        const float* lpc = c->pastCoeff;
        // The averaged past filter is preferred, and the current frame's filter replaces it only
        // when the average fits this frame badly. rCoeff must describe the filter chosen, because
        // later frames are compared with it.
        if (filterDiffers(c->rCoeff, curAcf, c->ener[0], kThreshReuse)) {
            lpc = curCoeff;
            filterCorrelation(curCoeff, c->rCoeff);
        }
        float lspNew[kOrder];
        g729LpcToLsp(lpc, lspNew, lspOldQ);
        int idx[3];
        g729SidLsfQuantise(lspNew, c->lspSidQ, st->lspHistory, idx);
        // The parameters follow the order that g729PackSid expects once the type in prm[0] is
        // skipped.
        prm[1] = idx[0];
        prm[2] = idx[1];
        prm[3] = idx[2];
        prm[4] = gainIndex;
        c->prevEnergy = energyQ;
        c->sidGain = tab_Sidgain[gainIndex];
    }
    // The gain jumps to the SID value at the start of a pause and then moves one eighth of the way
    // per frame: from 8 towards 16 the next value is 9.
    if (prevVad != 0)
        c->curGain = c->sidGain;
    else
        c->curGain = 0.875f * c->curGain + 0.125f * c->sidGain;
    g729RandomExcitation(c->curGain, exc, &st->cngSeed, true, nullptr, &st->taming);
    float sub1[kP1];
    float sub2[kP1];
    // Interpolation needs the previous LSPs, so lspOldQ is overwritten only afterwards. Each
    // filter fills kP1 entries of its kFilterLen slot, and the caller must have cleared the rest.
    g729InterpolateQuantisedLpc(lspOldQ, c->lspSidQ, sub1, sub2);
    g729Copy(sub1, aq, kP1);
    g729Copy(sub2, aq + kFilterLen, kP1);
    g729Copy(c->lspSidQ, lspOldQ, kOrder);
    // Done last so that this frame's pair enters the average only for later SID frames.
    if (c->frCur == 0)
        shiftSumAcf(c);
}

namespace {

struct Candidate {
    int pred = 0;
    int first = 0;
    float dist = 1e38f;
};

// The four best (predictor, first-stage entry) pairs.
void sidStage1(const float (*target)[kOrder], Candidate* best)
{
    for (int pred = 0; pred < 2; pred++) {
        for (int k = 0; k < 32; k++) {
            const float* cb = lspcb1[PtrTab_1[k]];
            float d = 0.0f;
            for (int j = 0; j < kOrder; j++)
                d += (target[pred][j] - cb[j]) * (target[pred][j] - cb[j]);
            // Mp weights the distance per predictor before the candidates of both compete in one
            // list.
            d *= Mp[pred];
            // The list stays sorted by distance, and a better entry pushes the worst one out. On a
            // tie the earlier candidate keeps its place.
            for (int c = 0; c < 4; c++) {
                if (d < best[c].dist) {
                    for (int m = 3; m > c; m--)
                        best[m] = best[m - 1];
                    best[c] = Candidate{pred, k, d};
                    break;
                }
            }
        }
    }
}

void secondStage(int m, float* v)
{
    for (int j = 0; j < 5; j++)
        v[j] = lspcb2[PtrTab_2[0][m]][j];
    for (int j = 5; j < kOrder; j++)
        v[j] = lspcb2[PtrTab_2[1][m]][j];
}

}  // namespace

void g729SidLsfQuantise(const float* lsp, float* lspq, float (*history)[kOrder], int* index)
{
    float lsf[kOrder];
    g729LspToLsf(lsp, lsf, kOrder);
    // Forces the input LSFs into range and apart before weights and targets are derived from them.
    // Raising one value can push the next ones up too, so the upper limit is applied after the
    // loop.
    if (lsf[0] < 0.005f)
        lsf[0] = 0.005f;
    for (int i = 0; i < kOrder - 1; i++) {
        if (lsf[i + 1] - lsf[i] < 2.0f * kGap3)
            lsf[i + 1] = lsf[i] + 2.0f * kGap3;
    }
    if (lsf[kOrder - 1] > 3.135f)
        lsf[kOrder - 1] = 3.135f;
    // Lowering the top value may have put it below its neighbour, which is then moved under it.
    if (lsf[kOrder - 1] < lsf[kOrder - 2])
        lsf[kOrder - 2] = lsf[kOrder - 1] - kGap3;
    float w[kOrder];
    g729LspWeights(lsf, w);
    const auto* noise = g729NoiseLsfTable();
    float target[2][kOrder];
    for (int pred = 0; pred < 2; pred++)
        g729LspPredictExtract(lsf, target[pred], noise[pred], history, noise_fg_sum_inv[pred]);
    Candidate cand[4];
    sidStage1(target, cand);
    Candidate chosen = cand[0];
    int second = 0;
    float bestDist = 1e38f;
    // Tries all 16 second-stage entries with each of the four candidates. The squared predictor
    // sum scales the error back to the LSF domain, so candidates of both predictors can be
    // compared.
    for (const Candidate& c : cand) {
        const float* cb = lspcb1[PtrTab_1[c.first]];
        for (int m = 0; m < 16; m++) {
            float v[kOrder];
            secondStage(m, v);
            float d = 0.0f;
            for (int j = 0; j < kOrder; j++) {
                float e = target[c.pred][j] - cb[j] - v[j];
                d += w[j] * noise_fg_sum[c.pred][j] * noise_fg_sum[c.pred][j] * e * e;
            }
            if (d < bestDist) {
                bestDist = d;
                chosen = c;
                second = m;
            }
        }
    }
    index[0] = chosen.pred;
    index[1] = chosen.first;
    index[2] = second;
    // From here on the steps match g729SidLsfDecode, so the history holds what the decoder will
    // hold.
    float buf[kOrder];
    secondStage(second, buf);
    for (int j = 0; j < kOrder; j++)
        buf[j] += lspcb1[PtrTab_1[chosen.first]][j];
    g729LspSpread(buf, kGap1);
    float lsfq[kOrder];
    g729LspPredictCompose(buf, lsfq, noise[chosen.pred], history, noise_fg_sum[chosen.pred]);
    g729LsfHistoryUpdate(buf, history);
    g729LsfStabilise(lsfq);
    g729LsfToLsp(lsfq, lspq, kOrder);
}

}  // namespace g729
