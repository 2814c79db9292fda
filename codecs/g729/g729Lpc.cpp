// G.729 linear-prediction helpers: vector operations, LSP/LPC conversion and interpolation,
// weighting, convolution and the synthesis and residual filters.
#include "g729Dsp.h"
#include "g729Simd.h"

#include <cmath>
#include <cstring>

namespace g729 {

void g729VecSub(const float* x, const float* y, float* z, int16_t n)
{
    for (int i = 0; i < n; i++)
        z[i] = x[i] - y[i];
}

float g729VecDot(const float* x, const float* y, int16_t n)
{
    return dot(x, y, n);
}

void g729VecWeightedSum(float a, const float* x, float b, const float* y, float* z, int16_t n)
{
    for (int i = 0; i < n; i++)
        z[i] = a * x[i] + b * y[i];
}

void g729VecScale(float a, const float* x, float* z, int16_t n)
{
    for (int i = 0; i < n; i++)
        z[i] = a * x[i];
}

void g729Zero(float* x, int n)
{
    for (int i = 0; i < n; i++)
        x[i] = 0.0f;
}

void g729Copy(const float* src, float* dst, int n)
{
    std::memmove(dst, src, sizeof(float) * static_cast<size_t>(n));
}

void g729LspPolynomial(const float* lsp, float* f)
{
    f[0] = 1.0f;
    f[1] = -2.0f * lsp[0];
    for (int i = 2; i <= 5; i++) {
        float b = -2.0f * lsp[2 * i - 2];
        f[i] = b * f[i - 1] + 2.0f * f[i - 2];
        for (int j = i - 1; j > 1; j--)
            f[j] += b * f[j - 1] + f[j - 2];
        f[1] += b;
    }
}

void g729LspToLpc(const float* lsp, float* a)
{
    float f1[6];
    float f2[6];
    g729LspPolynomial(&lsp[0], f1);
    g729LspPolynomial(&lsp[1], f2);
    for (int i = 5; i > 0; i--) {
        f1[i] += f1[i - 1];
        f2[i] -= f2[i - 1];
    }
    a[0] = 1.0f;
    for (int i = 1; i <= 5; i++) {
        a[i] = 0.5f * (f1[i] + f2[i]);
        a[11 - i] = 0.5f * (f1[i] - f2[i]);
    }
}

void g729LspToLsf(const float* lsp, float* lsf, int n)
{
    for (int i = 0; i < n; i++)
        lsf[i] = std::acos(lsp[i]);
}

void g729LsfToLsp(const float* lsf, float* lsp, int n)
{
    for (int i = 0; i < n; i++)
        lsp[i] = std::cos(lsf[i]);
}

void g729WeightLpc(const float* a, float gamma, int m, float* out)
{
    float f = gamma;
    out[0] = a[0];
    for (int i = 1; i <= m; i++) {
        out[i] = f * a[i];
        f *= gamma;
    }
}

void g729InterpolateQuantisedLpc(const float* lspOld, const float* lspNew, float* aSub1,
                                 float* aSub2)
{
    float lsp[kOrder];
    for (int i = 0; i < kOrder; i++)
        lsp[i] = 0.5f * lspOld[i] + 0.5f * lspNew[i];
    g729LspToLpc(lsp, aSub1);
    g729LspToLpc(lspNew, aSub2);
}

void g729InterpolateLpc(const float* lspOld, const float* lspNew, float* lsfInt, float* lsfNew,
                        float* aSub1, float* aSub2)
{
    float lsp[kOrder];
    for (int i = 0; i < kOrder; i++)
        lsp[i] = 0.5f * lspOld[i] + 0.5f * lspNew[i];
    g729LspToLpc(lsp, aSub1);
    g729LspToLsf(lsp, lsfInt, kOrder);
    g729LspToLpc(lspNew, aSub2);
    g729LspToLsf(lspNew, lsfNew, kOrder);
}

void g729Convolve(const float* x, const float* h, float* y, int len)
{
    // Four outputs at a time accumulate in registers, input sample by input sample in
    // ascending order as the direct form sums them; h is read through a copy with zeros
    // before it, so the terms past an output's own sample add nothing. Two blocks share
    // each input sample.
    constexpr int kPad = 4;
    float hp[kPad + kFrame] = {};
    int n0 = 0;
    if (len <= kFrame) {
        g729Copy(h, hp + kPad, len);
        const float* h0 = hp + kPad;
        for (; n0 + 8 <= len; n0 += 8) {
            V4 a0 = splat(0.0f);
            V4 a1 = a0;
            int i = 0;
            for (; i <= n0 + 3; i++) {
                V4 xv = splat(x[i]);
                a0 += xv * load4(h0 + n0 - i);
                a1 += xv * load4(h0 + n0 + 4 - i);
            }
            for (; i <= n0 + 7; i++)
                a1 += splat(x[i]) * load4(h0 + n0 + 4 - i);
            store4(y + n0, a0);
            store4(y + n0 + 4, a1);
        }
        for (; n0 + 4 <= len; n0 += 4) {
            V4 a0 = splat(0.0f);
            for (int i = 0; i <= n0 + 3; i++)
                a0 += splat(x[i]) * load4(h0 + n0 - i);
            store4(y + n0, a0);
        }
    }
    for (int n = n0; n < len; n++) {
        float s = 0.0f;
        for (int i = 0; i <= n; i++)
            s += x[i] * h[n - i];
        y[n] = s;
    }
}

namespace {

// y[n] = x[n] - sum a[j] y[n-j] with y's past before y[0], for M = 10 and 30. The older terms
// (j >= 3) are summed four at a time from the stored outputs, oldest first; the two newest
// outputs, kept in registers (y1, y2), enter last, so that each output waits for one
// multiply and one subtraction after the one before.
template <int M>
struct Recursion {
    static_assert(M >= 6 && (M - 2) % 4 == 0);
    static constexpr int kBlocks = (M - 2) / 4;
    // Block b holds a[M - 4b], ..., a[M - 4b - 3]: the order of y[n - M + 4b ...] in memory.
    alignas(16) float c[4 * kBlocks] = {};
    float a1 = 0.0f;
    float a2 = 0.0f;

    explicit Recursion(const float* a) : a1(a[1]), a2(a[2])
    {
        for (int b = 0; b < kBlocks; b++)
            for (int k = 0; k < 4; k++)
                c[4 * b + k] = a[M - 4 * b - k];
    }
    float step(float xn, const float* y, int n, float& y1, float& y2) const
    {
        const float* past = y + n - M;
        V4 acc = load4(c) * load4(past);
        for (int b = 1; b < kBlocks; b++)
            acc += load4(c + 4 * b) * load4(past + 4 * b);
        float t = (xn - sum4(acc)) - a2 * y2;
        y2 = y1;
        y1 = t - a1 * y1;
        return y1;
    }
};

template <int M>
void recursionFixed(const float* a, const float* x, float* y, int len)
{
    Recursion<M> r(a);
    float y1 = y[-1];
    float y2 = y[-2];
    for (int n = 0; n < len; n++)
        y[n] = r.step(x[n], y, n, y1, y2);
}

// Two signals through one filter: the two recursions fill each other's waits.
template <int M>
void recursionDual(const float* a, const float* x, float* y, const float* u, float* v, int len)
{
    Recursion<M> r(a);
    float y1 = y[-1];
    float y2 = y[-2];
    float v1 = v[-1];
    float v2 = v[-2];
    for (int n = 0; n < len; n++) {
        y[n] = r.step(x[n], y, n, y1, y2);
        v[n] = r.step(u[n], v, n, v1, v2);
    }
}

void recursion(int m, const float* a, const float* x, float* y, int len)
{
    if (m == kOrder) {
        recursionFixed<kOrder>(a, x, y, len);
        return;
    }
    if (m == kOrderBwd) {
        recursionFixed<kOrderBwd>(a, x, y, len);
        return;
    }
    for (int n = 0; n < len; n++) {
        float s = x[n];
        for (int j = 1; j <= m; j++)
            s -= a[j] * y[n - j];
        y[n] = s;
    }
}

}  // namespace

void g729SynthesisFilter(int m, const float* a, const float* x, float* y, int len, float* mem,
                         bool update)
{
    // Work buffer: m past outputs followed by the block, so x and y may alias.
    float buf[kOrderBwd + 2 * kFrame];
    float* yy = buf + m;
    std::memcpy(buf, mem, sizeof(float) * static_cast<size_t>(m));
    recursion(m, a, x, yy, len);
    std::memcpy(y, yy, sizeof(float) * static_cast<size_t>(len));
    if (update)
        std::memcpy(mem, yy + len - m, sizeof(float) * static_cast<size_t>(m));
}

void g729SynthesisFilter30(int m, const float* a, const float* x, float* y, int len, float* mem30)
{
    float buf[kOrderBwd + 2 * kFrame];
    float* yy = buf + kOrderBwd;
    std::memcpy(buf, mem30, sizeof(float) * kOrderBwd);
    recursion(m, a, x, yy, len);
    std::memcpy(y, yy, sizeof(float) * static_cast<size_t>(len));
    std::memcpy(mem30, yy + len - kOrderBwd, sizeof(float) * kOrderBwd);
}

void g729SynthesisFilter30Dual(int m, const float* a, const float* x1, float* y1, float* mem1,
                               const float* x2, float* y2, float* mem2, int len)
{
    if ((m != kOrder && m != kOrderBwd) || len > 2 * kFrame) {
        g729SynthesisFilter30(m, a, x1, y1, len, mem1);
        g729SynthesisFilter30(m, a, x2, y2, len, mem2);
        return;
    }
    float buf1[kOrderBwd + 2 * kFrame];
    float buf2[kOrderBwd + 2 * kFrame];
    float* yy1 = buf1 + kOrderBwd;
    float* yy2 = buf2 + kOrderBwd;
    std::memcpy(buf1, mem1, sizeof(float) * kOrderBwd);
    std::memcpy(buf2, mem2, sizeof(float) * kOrderBwd);
    if (m == kOrder)
        recursionDual<kOrder>(a, x1, yy1, x2, yy2, len);
    else
        recursionDual<kOrderBwd>(a, x1, yy1, x2, yy2, len);
    std::memcpy(y1, yy1, sizeof(float) * static_cast<size_t>(len));
    std::memcpy(y2, yy2, sizeof(float) * static_cast<size_t>(len));
    std::memcpy(mem1, yy1 + len - kOrderBwd, sizeof(float) * kOrderBwd);
    std::memcpy(mem2, yy2 + len - kOrderBwd, sizeof(float) * kOrderBwd);
}

void g729Residual(int m, const float* a, const float* x, float* y, int len)
{
    // Eight outputs at a time accumulate in registers, tap by tap in order; x and y do not
    // overlap.
    int n = 0;
    for (; n + 8 <= len; n += 8) {
        V4 y0 = load4(x + n);
        V4 y1 = load4(x + n + 4);
        for (int j = 1; j <= m; j++) {
            V4 aj = splat(a[j]);
            y0 += aj * load4(x + n - j);
            y1 += aj * load4(x + n + 4 - j);
        }
        store4(y + n, y0);
        store4(y + n + 4, y1);
    }
    for (; n < len; n++) {
        float s = x[n];
        for (int j = 1; j <= m; j++)
            s += a[j] * x[n - j];
        y[n] = s;
    }
}

}  // namespace g729
