// LPC analysis helpers and the LSF representation of the iLBC coder (RFC 3951 sections 3.2 and
// 4.1): Levinson recursion, LPC <-> LSF conversion, the split LSF quantiser, interpolation.
#include "ilbcDsp.h"
#include "ilbcTables.h"

#include <algorithm>
#include <cmath>

namespace ilbc {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kHalf = kOrder / 2;
constexpr float kLsfMinGap = 0.039f; // smallest spacing of neighbouring LSFs
constexpr float kLsfHalfGap = 0.0195f;
constexpr float kLsfLowest = 0.01f;
constexpr float kLsfHighest = 3.14f;
constexpr int kSplitOffset[3] = {0, 192, 576};

// The symmetric sum and difference polynomials of A(z) with their trivial roots at z = -1 and
// z = 1 divided out; each holds kHalf + 1 distinct coefficients.
void SumDifference(const float* a, double* p, double* q) {
    double pf[kOrder + 2];
    double qf[kOrder + 2];
    for (int k = 0; k <= kOrder + 1; ++k) {
        double fwd = k <= kOrder ? a[k] : 0.0;
        double rev = k >= 1 ? a[kOrder + 1 - k] : 0.0;
        pf[k] = fwd + rev;
        qf[k] = fwd - rev;
    }
    p[0] = pf[0];
    q[0] = qf[0];
    for (int k = 1; k <= kHalf; ++k) {
        p[k] = pf[k] - p[k - 1];
        q[k] = qf[k] + q[k - 1];
    }
}

// Value of a symmetric degree-10 polynomial on the unit circle, rotated to be real.
double EvalSymmetric(const double* c, double w) {
    // cos(m w) for m = 1..5 by the Chebyshev recurrence.
    double cosM[kHalf + 1];
    cosM[0] = 1.0;
    cosM[1] = std::cos(w);
    for (int m = 2; m <= kHalf; ++m)
        cosM[m] = 2.0 * cosM[1] * cosM[m - 1] - cosM[m - 2];
    double v = c[kHalf];
    for (int k = 0; k < kHalf; ++k)
        v += 2.0 * c[k] * cosM[kHalf - k];
    return v;
}

// Roots of a symmetric polynomial in (0, pi): a coarse grid, then bisection.
int FindRoots(const double* c, double* roots) {
    const double step = 2.0 * kPi * ilbctables::steps[0];
    int found = 0;
    double lo = 0.0;
    double vlo = EvalSymmetric(c, lo);
    while (lo < kPi && found < kHalf) {
        double hi = std::min(lo + step, kPi);
        double vhi = EvalSymmetric(c, hi);
        if ((vlo <= 0.0) != (vhi <= 0.0)) {
            double a = lo, b = hi, va = vlo;
            for (int i = 0; i < 30; ++i) {
                double m = 0.5 * (a + b);
                double vm = EvalSymmetric(c, m);
                if ((va <= 0.0) == (vm <= 0.0)) {
                    a = m;
                    va = vm;
                } else {
                    b = m;
                }
            }
            roots[found++] = 0.5 * (a + b);
        }
        lo = hi;
        vlo = vhi;
        if (hi >= kPi) break;
    }
    return found;
}

// Coefficients of prod (1 - 2 cos(w_i) z^-1 + z^-2) over the given five frequencies.
void ProductPolynomial(const float* lsf, int first, double* out) {
    out[0] = 1.0;
    for (int k = 1; k <= kOrder; ++k)
        out[k] = 0.0;
    for (int i = 0; i < kHalf; ++i) {
        double c = -2.0 * std::cos(lsf[first + 2 * i]);
        for (int k = 2 * i + 2; k >= 2; --k)
            out[k] += c * out[k - 1] + out[k - 2];
        out[1] += c;
    }
}

} // namespace

void Autocorrelation(const float* x, int n, float* r) {
    for (int lag = 0; lag <= kOrder; ++lag) {
        double sum = 0.0;
        for (int i = lag; i < n; ++i)
            sum += static_cast<double>(x[i]) * x[i - lag];
        r[lag] = static_cast<float>(sum);
    }
}

void Levinson(const float* r, float* a) {
    double acc[kCoefs] = {1.0};
    double err = r[0];
    for (int k = 1; k < kCoefs; ++k)
        a[k] = 0.0f;
    a[0] = 1.0f;
    if (err <= 0.0) return; // silence: the flat filter
    for (int i = 1; i <= kOrder; ++i) {
        double sum = r[i];
        for (int j = 1; j < i; ++j)
            sum += acc[j] * r[i - j];
        double k = -sum / err;
        if (std::fabs(k) >= 1.0) break; // keep the stable lower-order filter
        double tmp[kCoefs];
        for (int j = 1; j < i; ++j)
            tmp[j] = acc[j] + k * acc[i - j];
        for (int j = 1; j < i; ++j)
            acc[j] = tmp[j];
        acc[i] = k;
        err *= 1.0 - k * k;
    }
    for (int k = 1; k < kCoefs; ++k)
        a[k] = static_cast<float>(acc[k]);
}

void BandwidthExpand(const float* in, float* out, float chirp) {
    float g = 1.0f;
    for (int k = 0; k < kCoefs; ++k) {
        out[k] = in[k] * g;
        g *= chirp;
    }
}

bool LpcToLsf(const float* a, float* lsf) {
    double p[kHalf + 1];
    double q[kHalf + 1];
    SumDifference(a, p, q);
    double rp[kHalf];
    double rq[kHalf];
    if (FindRoots(p, rp) != kHalf || FindRoots(q, rq) != kHalf) return false;
    // The roots of the two polynomials interleave, the sum polynomial's first.
    for (int i = 0; i < kHalf; ++i) {
        lsf[2 * i] = static_cast<float>(rp[i]);
        lsf[2 * i + 1] = static_cast<float>(rq[i]);
    }
    for (int i = 1; i < kOrder; ++i) {
        if (lsf[i] <= lsf[i - 1]) return false;
    }
    return true;
}

void LsfToLpc(const float* lsf, float* a) {
    double p[kOrder + 1];
    double q[kOrder + 1];
    ProductPolynomial(lsf, 0, p);
    ProductPolynomial(lsf, 1, q);
    // Multiply back the trivial factors (1 + z^-1) and (1 - z^-1); A = (P + Q) / 2.
    a[0] = 1.0f;
    for (int k = 1; k <= kOrder; ++k) {
        double pk = p[k] + p[k - 1];
        double qk = q[k] - q[k - 1];
        a[k] = static_cast<float>(0.5 * (pk + qk));
    }
}

namespace {

// Puts a set back in increasing order with the full gap: each LSF at least a gap above the one
// before, then, from the top down, at least a gap below the one after, inside the range.
void EnforceOrder(float* lsf) {
    lsf[0] = std::max(lsf[0], kLsfLowest);
    for (int k = 1; k < kOrder; ++k)
        lsf[k] = std::max(lsf[k], lsf[k - 1] + kLsfMinGap);
    lsf[kOrder - 1] = std::min(lsf[kOrder - 1], kLsfHighest);
    for (int k = kOrder - 2; k >= 0; --k)
        lsf[k] = std::min(lsf[k], lsf[k + 1] - kLsfMinGap);
}

bool Increasing(const float* lsf) {
    for (int k = 1; k < kOrder; ++k) {
        if (!(lsf[k] > lsf[k - 1])) return false;
    }
    return true;
}

} // namespace

void StabilizeLsf(float* lsf) {
    // Pushes too-close neighbours apart by half the minimum gap each, two passes, and keeps
    // the set inside (0.01, 3.14) so the synthesis filter stays stable.
    for (int pass = 0; pass < 2; ++pass) {
        for (int k = 0; k + 1 < kOrder; ++k) {
            if (lsf[k + 1] - lsf[k] < kLsfMinGap) {
                if (lsf[k + 1] < lsf[k]) {
                    lsf[k + 1] = lsf[k] + kLsfHalfGap;
                    lsf[k] = lsf[k + 1] - kLsfHalfGap;
                } else {
                    lsf[k] -= kLsfHalfGap;
                    lsf[k + 1] += kLsfHalfGap;
                }
            }
            if (lsf[k] < kLsfLowest) lsf[k] = kLsfLowest;
            if (lsf[k] > kLsfHighest) lsf[k] = kLsfHighest;
        }
        lsf[kOrder - 1] = std::clamp(lsf[kOrder - 1], kLsfLowest, kLsfHighest);
    }
    // Split vectors that overlap by more than two passes mend (a corrupt or hostile frame's, as
    // the encoder's quantiser does not pick them) would leave neighbours equal or crossed, and
    // the filter unstable.
    if (!Increasing(lsf)) EnforceOrder(lsf);
}

void DequantizeLsf(const int* index3, float* lsf) {
    int at = 0;
    for (int s = 0; s < 3; ++s) {
        int dim = ilbctables::dim_lsfCbTbl[s];
        const float* v = ilbctables::lsfCbTbl + kSplitOffset[s] + index3[s] * dim;
        for (int d = 0; d < dim; ++d)
            lsf[at++] = v[d];
    }
}

void QuantizeLsf(const float* lsf, int* index3) {
    int at = 0;
    for (int s = 0; s < 3; ++s) {
        int dim = ilbctables::dim_lsfCbTbl[s];
        float best = 1e30f;
        index3[s] = 0;
        for (int i = 0; i < ilbctables::size_lsfCbTbl[s]; ++i) {
            const float* v = ilbctables::lsfCbTbl + kSplitOffset[s] + i * dim;
            float err = 0.0f;
            for (int d = 0; d < dim; ++d) {
                float e = lsf[at + d] - v[d];
                err += e * e;
            }
            if (err < best) {
                best = err;
                index3[s] = i;
            }
        }
        at += dim;
    }
}

void InterpolateLpc(const float* prevLsf, const float* lsf1, const float* lsf2, float* a6) {
    // Sub-block 0 lies between the previous frame's second set and this frame's first; the rest
    // between this frame's two sets.
    for (int sb = 0; sb < kNsub; ++sb) {
        const float* first = sb == 0 ? prevLsf : lsf1;
        const float* second = sb == 0 ? lsf1 : lsf2;
        float w = ilbctables::lsf_weightTbl_30ms[sb];
        float lsf[kOrder];
        for (int k = 0; k < kOrder; ++k)
            lsf[k] = w * first[k] + (1.0f - w) * second[k];
        LsfToLpc(lsf, a6 + sb * kCoefs);
    }
}

void AnalysisFilter(const float* a, const float* x, float* y, int n, float* mem) {
    for (int i = 0; i < n; ++i) {
        float sum = x[i];
        for (int k = 1; k <= kOrder; ++k)
            sum += a[k] * mem[k - 1];
        for (int k = kOrder - 1; k > 0; --k)
            mem[k] = mem[k - 1];
        mem[0] = x[i];
        y[i] = sum;
    }
}

void SynthesisFilter(const float* a, float* x, int n, float* mem) {
    for (int i = 0; i < n; ++i) {
        float sum = x[i];
        for (int k = 1; k <= kOrder; ++k)
            sum -= a[k] * mem[k - 1];
        for (int k = kOrder - 1; k > 0; --k)
            mem[k] = mem[k - 1];
        mem[0] = sum;
        x[i] = sum;
    }
}

} // namespace ilbc
