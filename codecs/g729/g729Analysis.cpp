// G.729 LPC analysis of the encoder: windowed autocorrelation, lag window, LPC to LSP by a
// Chebyshev root search, and the adaptive (and backward-mode) perceptual weighting factors.
#include "g729Search.h"
#include "g729Simd.h"
#include "g729Tables.h"

#include <cmath>

namespace g729 {

using namespace g729tables;

namespace {

// r[q] = y . (y + k0 + q) over len - k0 - q samples for q = 0 to 3, each summed exactly as
// dot() sums it: the blocks of eight that all four lags have run together (eight
// independent sums), then each lag finishes alone.
void fourLags(const float* y, int len, int k0, float* r)
{
    V4 s0[4];
    V4 s1[4];
    for (int q = 0; q < 4; q++) {
        s0[q] = splat(0.0f);
        s1[q] = splat(0.0f);
    }
    int common = (len - k0 - 3) / 8 * 8;
    for (int i = 0; i < common; i += 8) {
        V4 a = load4(y + i);
        V4 b = load4(y + i + 4);
        for (int q = 0; q < 4; q++) {
            s0[q] += a * load4(y + i + k0 + q);
            s1[q] += b * load4(y + i + 4 + k0 + q);
        }
    }
    for (int q = 0; q < 4; q++) {
        const float* z = y + k0 + q;
        int n = len - k0 - q;
        int i = common;
        for (; i + 8 <= n; i += 8) {
            s0[q] += load4(y + i) * load4(z + i);
            s1[q] += load4(y + i + 4) * load4(z + i + 4);
        }
        for (; i + 4 <= n; i += 4)
            s0[q] += load4(y + i) * load4(z + i);
        float sum = sum4(s0[q] + s1[q]);
        for (; i < n; i++)
            sum += y[i] * z[i];
        r[q] = sum;
    }
}

}  // namespace

void g729Autocorrelation(const float* x, int m, float* r)
{
    alignas(16) float y[kWindow];
    for (int n = 0; n < kWindow; n++)
        y[n] = x[n] * hamwindow[n];
    int k = 0;
    for (; k + 3 <= m; k += 4)
        fourLags(y, kWindow, k, r + k);
    for (; k <= m; k++)
        r[k] = g729VecDot(y, y + k, static_cast<int16_t>(kWindow - k));
    if (r[0] < 1.0f)
        r[0] = 1.0f;
}

void g729LagWindow(int m, float* r)
{
    for (int k = 1; k <= m; k++)
        r[k] *= lwindow[k - 1];
}

float g729Chebyshev(float x, const float* f, int n)
{
    float x2 = 2.0f * x;
    float b2 = 1.0f;
    float b1 = x2 + f[1];
    for (int i = 2; i < n; i++) {
        float b0 = x2 * b1 - b2 + f[i];
        b2 = b1;
        b1 = b0;
    }
    return x * b1 - b2 + 0.5f * f[n];
}

namespace {

constexpr int kGrid = 61;
constexpr int kGridPadded = 64;

// Both polynomials at every grid point, four points at a time with the operations of
// g729Chebyshev (order 5), so the values are the same.
void chebyshevOnGrid(const float* f1, const float* f2, float (*values)[kGridPadded])
{
    alignas(16) float x[kGridPadded] = {};
    g729Copy(grid, x, kGrid);
    const float* fs[2] = {f1, f2};
    for (int p = 0; p < 2; p++) {
        const float* f = fs[p];
        for (int q = 0; q < kGridPadded; q += 4) {
            V4 xv = load4(x + q);
            V4 x2 = splat(2.0f) * xv;
            V4 b2 = splat(1.0f);
            V4 b1 = x2 + splat(f[1]);
            for (int i = 2; i < 5; i++) {
                V4 b0 = x2 * b1 - b2 + splat(f[i]);
                b2 = b1;
                b1 = b0;
            }
            store4(values[p] + q, xv * b1 - b2 + splat(0.5f * f[5]));
        }
    }
}

}  // namespace

void g729LpcToLsp(const float* a, float* lsp, const float* lspOld)
{
    float f1[6];
    float f2[6];
    f1[0] = 1.0f;
    f2[0] = 1.0f;
    for (int i = 1; i <= 5; i++) {
        f1[i] = a[i] + a[11 - i] - f1[i - 1];
        f2[i] = a[i] - a[11 - i] + f2[i - 1];
    }
    // The grid's values are independent of each other: computed together up front.
    alignas(16) float onGrid[2][kGridPadded];
    chebyshevOnGrid(f1, f2, onGrid);
    const float* fp = f1;
    int which = 0;
    int roots = 0;
    float xlow = grid[0];
    float ylow = onGrid[0][0];
    for (int j = 1; j < kGrid && roots < kOrder; j++) {
        float xhigh = xlow;
        float yhigh = ylow;
        xlow = grid[j];
        ylow = onGrid[which][j];
        if (ylow * yhigh > 0.0f)
            continue;
        for (int i = 0; i < 4; i++) {
            float xmid = 0.5f * (xlow + xhigh);
            float ymid = g729Chebyshev(xmid, fp, 5);
            if (ylow * ymid <= 0.0f) {
                yhigh = ymid;
                xhigh = xmid;
            } else {
                ylow = ymid;
                xlow = xmid;
            }
        }
        float dy = yhigh - ylow;
        float xint = dy == 0.0f ? xlow : xlow - ylow * (xhigh - xlow) / dy;
        lsp[roots++] = xint;
        which = 1 - which;
        fp = which != 0 ? f2 : f1;
        xlow = xint;
        ylow = g729Chebyshev(xlow, fp, 5);
    }
    if (roots < kOrder)
        g729Copy(lspOld, lsp, kOrder);
}

void g729WeightingAdaptive(float* gamma1, float* gamma2, const float* lsfInt, const float* lsfNew,
                           const float* rc, WeightingMemory* mem)
{
    float larNew[2];
    for (int i = 0; i < 2; i++) {
        // A coefficient of exactly +-1 (flat r[1] == r[0]) would give an infinite ratio.
        float k = std::fmax(-0.99999f, std::fmin(0.99999f, rc[i]));
        larNew[i] = std::log10((1.0f + k) / (1.0f - k));
    }
    float lar[4] = {0.5f * (larNew[0] + mem->lar[0]), 0.5f * (larNew[1] + mem->lar[1]), larNew[0],
                    larNew[1]};
    mem->lar[0] = larNew[0];
    mem->lar[1] = larNew[1];
    for (int k = 0; k < 2; k++) {
        float l0 = lar[2 * k];
        float l1 = lar[2 * k + 1];
        if (mem->flat != 0) {
            if (l0 < -1.74f && l1 > 0.65f)
                mem->flat = 0;
        } else if (l0 > -1.52f || l1 < 0.43f) {
            mem->flat = 1;
        }
        if (mem->flat == 0) {
            const float* lsf = k == 0 ? lsfInt : lsfNew;
            float dmin = lsf[1] - lsf[0];
            for (int i = 1; i < kOrder - 1; i++) {
                float d = lsf[i + 1] - lsf[i];
                if (d < dmin)
                    dmin = d;
            }
            float g2 = -6.0f * dmin + 1.0f;
            gamma1[k] = 0.98f;
            gamma2[k] = g2 > 0.7f ? 0.7f : (g2 < 0.4f ? 0.4f : g2);
        } else {
            gamma1[k] = 0.94f;
            gamma2[k] = 0.6f;
        }
    }
}

void g729WeightingBackward(float* gamma1, float* gamma2, int dominance)
{
    for (int k = 0; k < 2; k++) {
        gamma1[k] = dominance != 0 ? 0.98f : 0.9f;
        gamma2[k] = 0.4f;
    }
}

}  // namespace g729
