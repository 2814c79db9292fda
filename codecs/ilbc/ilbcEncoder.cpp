// The iLBC encoder, 30 ms mode (RFC 3951 section 3): high-pass input, two LPC analyses and
// their split-quantised LSFs, the LPC residual, the start state and the three-stage codebook
// search of every other block in the perceptually weighted domain, then the bit packing.
#include "ilbc.h"
#include "ilbcDsp.h"
#include "ilbcTables.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

using namespace ilbc;

namespace {

constexpr int kCbSizeMax = 2 * (kCbMem - kSubl + 1 + kSubl / 2);
constexpr int kAugmentedMax = kSubl / 2; // augmented vectors in each half of a 40-sample block

// The block being searched: its augmented vectors (the plain ones are read in place from the
// weighted memory) and the inverse energy of every vector.
struct SearchScratch {
    float augmented[2][kAugmentedMax][kSubl];
    float invEnergy[kCbSizeMax];
};

} // namespace

struct IlbcEncoder {
    float hpIn[2] = {};  // past inputs of the high-pass filter, most recent first
    float hpOut[2] = {}; // its past outputs
    float lpcBuffer[kLookback + kBlock] = {};
    float prevLsf[kOrder] = {};    // previous frame's second LSF set, unquantised
    float prevLsfDeq[kOrder] = {}; // and quantised
    float anaMem[kOrder] = {};     // analysis filter memory across frames
    SearchScratch scratch = {};
};

namespace {

void HighPass(IlbcEncoder& e, const int16_t* pcm, float* out) {
    const float* b = ilbctables::hpi_zero_coefsTbl;
    const float* a = ilbctables::hpi_pole_coefsTbl;
    for (int n = 0; n < kBlock; ++n) {
        float x = pcm[n];
        float y =
            b[0] * x + b[1] * e.hpIn[0] + b[2] * e.hpIn[1] - a[1] * e.hpOut[0] - a[2] * e.hpOut[1];
        e.hpIn[1] = e.hpIn[0];
        e.hpIn[0] = x;
        e.hpOut[1] = e.hpOut[0];
        e.hpOut[0] = y;
        out[n] = y;
    }
}

// One windowed analysis; falls back to `fallback` when the LSFs cannot be found.
void AnalyseLsf(const float* x, const float* window, const float* fallback, float* lsf) {
    float w[kBlock];
    for (int n = 0; n < kBlock; ++n)
        w[n] = x[n] * window[n];
    float r[kCoefs];
    Autocorrelation(w, kBlock, r);
    for (int k = 0; k < kCoefs; ++k)
        r[k] *= ilbctables::lpc_lagwinTbl[k];
    float a[kCoefs];
    Levinson(r, a);
    BandwidthExpand(a, a, kChirpSynt);
    if (!LpcToLsf(a, lsf)) std::memcpy(lsf, fallback, sizeof(float) * kOrder);
}

// The pair of sub-blocks with the most residual energy holds the start state (section 3.5.1);
// pairs near the frame's middle are favoured.
int ChooseStart(const float* res) {
    int best = 1;
    float bestEnergy = -1.0f;
    for (int start = 1; start < kNsub; ++start) {
        const float* x = res + (start - 1) * kSubl;
        float energy = 0.0f;
        for (int n = 0; n < kStateLen; ++n) {
            float w = 1.0f;
            if (n < 5)
                w = ilbctables::sampEn_win[n];
            else if (n >= kStateLen - 5)
                w = ilbctables::sampEn_win[kStateLen - 1 - n];
            energy += w * x[n] * x[n];
        }
        energy *= ilbctables::ssqEn_win[start - 1];
        if (energy > bestEnergy) {
            bestEnergy = energy;
            best = start;
        }
    }
    return best;
}

// Four partial sums let the compiler use vector instructions.
float Dot(const float* x, const float* y, int n) {
    float part[4] = {};
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        for (int k = 0; k < 4; ++k)
            part[k] += x[i + k] * y[i + k];
    }
    float sum = (part[0] + part[1]) + (part[2] + part[3]);
    for (; i < n; ++i)
        sum += x[i] * y[i];
    return sum;
}

float Energy(const float* x, int n) {
    return Dot(x, x, n);
}

// out[k] = |x[k..k+len)|^2 for k < count.
void WindowEnergies(const float* x, int len, int count, float* out) {
    std::fill(out, out + count, 0.0f);
    for (int n = 0; n < len; ++n) {
        const float* xn = x + n;
        for (int k = 0; k < count; ++k)
            out[k] += xn[k] * xn[k];
    }
}

// out[k] = x[k..k+len) . y[0..len) for k < count: y against `count` overlapping windows of x,
// summed one sample of y at a time so that the inner loop runs over the windows in step.
void Correlate(const float* x, const float* y, int len, int count, float* out) {
    std::fill(out, out + count, 0.0f);
    for (int n = 0; n < len; ++n) {
        const float yn = y[n];
        const float* xn = x + n;
        for (int k = 0; k < count; ++k)
            out[k] += xn[k] * yn;
    }
}

// Nearest level of a stage's (increasing) gain table to gain / scale.
int NearestGain(const float* table, int levels, float value) {
    int hi = static_cast<int>(std::lower_bound(table, table + levels, value) - table);
    if (hi == 0) return 0;
    if (hi == levels) return levels - 1;
    return value - table[hi - 1] <= table[hi] - value ? hi - 1 : hi;
}

// Multi-stage search of one block in the order of RFC 3951 section 3.6.4: each stage first
// chooses the vector that best matches what the stages before left of the target, by
// (target . v)^2 / |v|^2 among those whose gain stays under kMaxSearchGain (and is positive in the
// first stage), and only then quantises that vector's gain; the target loses the quantised
// contribution. Then the first gain is raised towards the target's energy (section 3.7).
class SearchCoder final : public BlockCoder {
public:
    SearchCoder(const float* weight, SearchScratch& scratch) : weight_(weight), scratch_(scratch) {}

    void Code(const BlockJob& job, int* cb, int* gain, float* out) override {
        const int len = job.len;
        float buf[kCbMem + kSubl];
        std::memcpy(buf, job.mem, sizeof(float) * static_cast<size_t>(job.memLen));
        std::memcpy(buf + job.memLen, job.target, sizeof(float) * static_cast<size_t>(len));
        float zero[kOrder] = {};
        SynthesisFilter(weight_ + job.subBlock * kCoefs, buf, job.memLen + len, zero);
        float* target = buf + job.memLen;
        float filtered[kCbMem];
        ExpandedMemory(buf, job.memLen, filtered);
        Prepare(buf, filtered, job.memLen, len);

        const float targetEnergy = Energy(target, len);
        float coded[kSubl] = {};
        float previous = 0.0f;
        for (int s = 0; s < kStages; ++s) {
            const int range = ilbctables::search_rangeTbl[job.row][s];
            float cross = 0.0f;
            const int best = Choose(s, range, target, cross);
            const float* vec = Vector(best);
            const float scale = GainScale(s, previous);
            gain[s] =
                NearestGain(GainTable(s), GainLevels(s), cross * scratch_.invEnergy[best] / scale);
            cb[s] = best;
            previous = GainLevel(s, gain[s], previous);
            for (int n = 0; n < len; ++n) {
                target[n] -= previous * vec[n];
                coded[n] += previous * vec[n];
            }
        }
        gain[0] = CorrectFirstGain(gain[0], targetEnergy, Energy(coded, len));
        DecodeBlock(job.mem, job.memLen, cb, gain, len, out);
    }

private:
    // Notes where each vector of the block's codebook lies and its inverse energy (0 for a
    // vector without energy, which no stage can then choose).
    void Prepare(const float* mem, const float* filtered, int memLen, int len) {
        size_ = CodebookSize(len, memLen);
        half_ = size_ / 2;
        plain_ = memLen - len + 1;
        len_ = len;
        src_[0] = mem + memLen - len;
        src_[1] = filtered + memLen - len;
        for (int h = 0; h < 2; ++h) {
            float energy[kCbMem];
            // Plain vector p starts p samples before the last block: window plain_ - 1 - p.
            WindowEnergies(src_[h] - (plain_ - 1), len, plain_, energy);
            for (int p = 0; p < plain_; ++p)
                scratch_.invEnergy[h * half_ + p] = Inverse(energy[plain_ - 1 - p]);
            for (int a = 0; plain_ + a < half_; ++a) {
                float* vec = scratch_.augmented[h][a];
                CodebookVector(mem, filtered, memLen, h * half_ + plain_ + a, len, vec);
                scratch_.invEnergy[h * half_ + plain_ + a] = Inverse(Energy(vec, len));
            }
        }
    }

    static float Inverse(float energy) { return energy > 1e-6f ? 1.0f / energy : 0.0f; }

    const float* Vector(int i) const {
        const int h = i < half_ ? 0 : 1;
        const int pos = i - h * half_;
        return pos < plain_ ? src_[h] - pos : scratch_.augmented[h][pos - plain_];
    }

    // The stage's vector (RFC 3951 section 3.6.4.2); the first vector when none qualifies.
    // `cross` receives the chosen vector's correlation with the target.
    int Choose(int stage, int range, const float* target, float& cross) const {
        // The searched vectors in codebook order: in each half the first `range` plain ones
        // and every augmented one.
        const int searched = std::min(range, plain_);
        int index[kCbSizeMax];
        float corr[kCbSizeMax];
        float inv[kCbSizeMax];
        int count = 0;
        for (int h = 0; h < 2; ++h) {
            const int first = h * half_;
            float windows[kCbMem];
            Correlate(src_[h] - (searched - 1), target, len_, searched, windows);
            for (int i = first; i < first + half_; ++i) {
                if (i == first + searched) i = first + plain_; // past the search range
                if (i >= first + half_) break;
                const int pos = i - first;
                index[count] = i;
                corr[count] = pos < plain_ ? windows[searched - 1 - pos]
                                           : Dot(scratch_.augmented[h][pos - plain_], target, len_);
                inv[count++] = scratch_.invEnergy[i];
            }
        }
        const int chosen = ChooseVector(stage, corr, inv, count);
        cross = corr[chosen];
        return index[chosen];
    }

    const float* weight_;
    SearchScratch& scratch_;
    const float* src_[2] = {};
    int size_ = 0;
    int half_ = 0;
    int plain_ = 0;
    int len_ = 0;
};

} // namespace

IlbcEncoder* IlbcEncoderCreate() {
    auto* e = new (std::nothrow) IlbcEncoder;
    if (e == nullptr) return nullptr;
    std::memcpy(e->prevLsf, ilbctables::lsfmeanTbl, sizeof(e->prevLsf));
    std::memcpy(e->prevLsfDeq, ilbctables::lsfmeanTbl, sizeof(e->prevLsfDeq));
    return e;
}

void IlbcEncoderDestroy(IlbcEncoder* enc) {
    delete enc;
}

bool IlbcEncode(IlbcEncoder* enc, const int16_t* pcm240, uint8_t* out50) {
    if (enc == nullptr || pcm240 == nullptr || out50 == nullptr) return false;
    IlbcEncoder& e = *enc;
    float speech[kBlock];
    HighPass(e, pcm240, speech);
    std::memmove(e.lpcBuffer, e.lpcBuffer + kBlock, sizeof(float) * kLookback);
    std::memcpy(e.lpcBuffer + kLookback, speech, sizeof(speech));

    // Two analyses: a symmetric window over the frame's first two thirds and the lookback, and
    // an asymmetric one peaking near the frame's end (section 3.2.1).
    FrameParams p;
    float lsf1[kOrder], lsf2[kOrder], q1[kOrder], q2[kOrder];
    AnalyseLsf(e.lpcBuffer, ilbctables::lpc_winTbl, e.prevLsf, lsf1);
    AnalyseLsf(e.lpcBuffer + kLookback, ilbctables::lpc_asymwinTbl, lsf1, lsf2);
    QuantizeLsf(lsf1, p.lsf);
    QuantizeLsf(lsf2, p.lsf + 3);
    DequantizeLsf(p.lsf, q1);
    DequantizeLsf(p.lsf + 3, q2);
    StabilizeLsf(q1);
    StabilizeLsf(q2);
    float synt[kNsub * kCoefs], weight[kNsub * kCoefs];
    InterpolateLpc(e.prevLsfDeq, q1, q2, synt);
    InterpolateLpc(e.prevLsf, lsf1, lsf2, weight);
    for (int sb = 0; sb < kNsub; ++sb)
        BandwidthExpand(weight + sb * kCoefs, weight + sb * kCoefs, kChirpWeight);

    float res[kBlock];
    for (int sb = 0; sb < kNsub; ++sb)
        AnalysisFilter(synt + sb * kCoefs, speech + sb * kSubl, res + sb * kSubl, kSubl, e.anaMem);

    p.start = ChooseStart(res);
    const int pair = (p.start - 1) * kSubl;
    p.stateFirst =
        Energy(res + pair, kStateShort) >= Energy(res + pair + kSegment, kStateShort) ? 1 : 0;
    EncodeState(synt + (p.start - 1) * kCoefs, weight + (p.start - 1) * kCoefs, p.stateFirst != 0,
                res + pair + (p.stateFirst ? 0 : kSegment), p.scale, p.state);
    SearchCoder coder(weight, e.scratch);
    float decoded[kBlock];
    CodeResidual(p, synt, res, coder, decoded);
    PackFrame(p, out50);

    std::memcpy(e.prevLsf, lsf2, sizeof(lsf2));
    std::memcpy(e.prevLsfDeq, q2, sizeof(q2));
    return true;
}
