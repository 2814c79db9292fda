// The encoder's inner loops against their plain definitions computed in double: filters,
// correlations, the pitch correlation scans, the LSP codebook searches and the 17-bit
// codebook search.
#include "g729Dsp.h"
#include "g729Search.h"
#include "g729Tables.h"
#include "g729TestAudio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

using namespace g729;

namespace {

// Seeded as the cases were written.
struct Rng : g729test::Rng {
    // The base struct starts state at 1 and this constructor then overwrites it with 7. Each test
    // builds its own Rng, so its numbers do not depend on which tests ran before. An added or
    // removed draw inside a test shifts every later value of that test.
    Rng() { state = 7; }
};

// A decaying response like the weighted synthesis filter's.
void response(Rng& rng, float* h)
{
    // h[0] is exactly 1 and takes no draw, so the generator advances kSubframe - 1 times. The
    // envelope bounds the rest: at n = 10 the magnitude is at most 0.85^10, about 0.2.
    for (int n = 0; n < kSubframe; n++)
        h[n] = (n == 0 ? 1.0f : rng.next()) * std::pow(0.85f, static_cast<float>(n));
}

// Coefficients with sum |a[j]| below 0.9: a stable all-pole filter.
void stableFilter(Rng& rng, int m, float* a)
{
    a[0] = 1.0f;
    // Each coefficient is at most 0.9 / m in magnitude, for example 0.09 at order 10. On and
    // outside the unit circle the terms after a[0] then sum to less than 1, so A(z) has no zero
    // there and 1/A(z) does not grow.
    for (int j = 1; j <= m; j++)
        a[j] = 0.9f / static_cast<float>(m) * rng.next();
}

// Relative error with an absolute floor: a sum that cancels to about zero still gets 1e-5 of
// slack. For a value of 1000 the result is about 0.01, which callers widen by a factor where more
// float operations pile up.
double tolerance(double scale)
{
    return 1e-5 * (1.0 + std::fabs(scale));
}

}  // namespace

TEST(G729Kernels, ConvolutionResidualAndTargetCorrelation)
{
    Rng rng;
    for (int trial = 0; trial < 10; trial++) {
        float h[kSubframe];
        response(rng, h);
        // The kOrder samples in front of x are real history. The residual at n = 0 reads back to
        // x[-kOrder], which is past[0], so a shorter buffer would be read out of bounds.
        float past[kOrder + kSubframe];
        rng.fill(past, kOrder + kSubframe, 1000.0f);
        const float* x = past + kOrder;
        float a[kOrder + 1];
        stableFilter(rng, kOrder, a);

        float y[kSubframe];
        g729Convolve(x, h, y, kSubframe);
        float r[kSubframe];
        g729Residual(kOrder, a, x, r, kSubframe);
        float d[kSubframe];
        g729TargetCorrelation(h, x, d);
        for (int n = 0; n < kSubframe; n++) {
            double conv = 0.0;
            // The response is causal, so inputs after n add nothing and y[0] is just x[0] * h[0].
            for (int i = 0; i <= n; i++)
                conv += static_cast<double>(x[i]) * h[n - i];
            EXPECT_NEAR(y[n], conv, tolerance(conv) * 10) << "convolution " << n;
            // The term for a[0] = 1 is taken as the starting value, which is why the loop begins
            // at j = 1.
            double res = x[n];
            for (int j = 1; j <= kOrder; j++)
                res += static_cast<double>(a[j]) * x[n - j];
            EXPECT_NEAR(r[n], res, tolerance(res) * 10) << "residual " << n;
            double corr = 0.0;
            // This is the convolution run backwards in time: d[n] gathers the target samples that
            // a pulse at n can still reach. The last entry is therefore only x[kSubframe - 1] *
            // h[0].
            for (int i = n; i < kSubframe; i++)
                corr += static_cast<double>(x[i]) * h[i - n];
            EXPECT_NEAR(d[n], corr, tolerance(corr) * 10) << "target correlation " << n;
        }
    }
}

TEST(G729Kernels, WindowedAutocorrelation)
{
    using namespace g729tables;
    Rng rng;
    float x[kWindow];
    rng.fill(x, kWindow, 3000.0f);
    float r[kLagOrder + 1];
    g729Autocorrelation(x, kLagOrder, r);
    for (int k = 0; k <= kLagOrder; k++) {
        double want = 0.0;
        // Starting at n = k keeps x[n - k] inside the window. Both samples carry their own window
        // weight, so the weights are multiplied in at each lag and not once per product.
        for (int n = k; n < kWindow; n++) {
            double a = static_cast<double>(x[n]) * hamwindow[n];
            double b = static_cast<double>(x[n - k]) * hamwindow[n - k];
            want += a * b;
        }
        // The error is measured against r[0], the largest value of an autocorrelation. Higher lags
        // may cancel to nearly zero, where a bound relative to the lag itself would fail on plain
        // rounding.
        EXPECT_NEAR(r[k], want, 1e-5 * std::fabs(r[0])) << "lag " << k;
    }
}

TEST(G729Kernels, ImpulseCorrelationsInBothLayouts)
{
    Rng rng;
    float h[kSubframe];
    response(rng, h);
    CorrMatrix full;
    CorrMatrix lower;
    // The last argument picks the layout: 0 fills the whole symmetric matrix, 1 is relied on only
    // for the entries with row >= column.
    g729ImpulseCorrelations(h, full, 0);
    g729ImpulseCorrelations(h, lower, 1);
    for (int i = 0; i < kSubframe; i++) {
        for (int j = 0; j < kSubframe; j++) {
            double rr = 0.0;
            // Neither response has begun before the later pulse, so the sum starts there. For i =
            // 2 and j = 5 the first product is h[3] * h[0].
            for (int n = std::max(i, j); n < kSubframe; n++)
                rr += static_cast<double>(h[n - i]) * h[n - j];
            EXPECT_NEAR(full[i][j], rr, tolerance(rr)) << i << " " << j;
            if (i >= j) {
                // The comparison is exact: both layouts must give the same bits on and below the
                // diagonal. Entries above the diagonal are not examined in the second layout.
                EXPECT_EQ(lower[i][j], full[i][j]) << i << " " << j;
            }
        }
    }
}

TEST(G729Kernels, SynthesisFiltersOfBothOrders)
{
    Rng rng;
    for (int m : {kOrder, kOrderBwd}) {
        // The buffer is sized for the larger order. At the smaller one only the first m + 1
        // entries are set, and the filter must not look further.
        float a[kOrderBwd + 1];
        stableFilter(rng, m, a);
        float x1[kSubframe];
        float x2[kSubframe];
        rng.fill(x1, kSubframe, 1000.0f);
        rng.fill(x2, kSubframe, 1000.0f);
        float mem1[kOrderBwd];
        float mem2[kOrderBwd];
        rng.fill(mem1, kOrderBwd, 500.0f);
        rng.fill(mem2, kOrderBwd, 500.0f);

        // Direct form in double: y[n] = x[n] - sum a[j] y[n - j], the memory oldest first.
        std::vector<double> yd(kOrderBwd + kSubframe);
        // The memory has kOrderBwd entries at both orders, with y[-1] in the last one. At order
        // kOrder only the newest kOrder of them influence the output.
        for (int i = 0; i < kOrderBwd; i++)
            yd[static_cast<size_t>(i)] = mem1[i];
        for (int n = 0; n < kSubframe; n++) {
            double s = x1[n];
            for (int j = 1; j <= m; j++)
                s -= a[j] * yd[static_cast<size_t>(kOrderBwd + n - j)];
            yd[static_cast<size_t>(kOrderBwd + n)] = s;
        }

        float single1[kSubframe];
        float single2[kSubframe];
        float m1[kOrderBwd];
        float m2[kOrderBwd];
        // The filters write their memory back, so the single passes work on copies. mem1 and mem2
        // must still hold the starting values when the dual pass uses them below.
        g729Copy(mem1, m1, kOrderBwd);
        g729Copy(mem2, m2, kOrderBwd);
        g729SynthesisFilter30(m, a, x1, single1, kSubframe, m1);
        g729SynthesisFilter30(m, a, x2, single2, kSubframe, m2);
        for (int n = 0; n < kSubframe; n++) {
            double want = yd[static_cast<size_t>(kOrderBwd + n)];
            EXPECT_NEAR(single1[n], want, tolerance(want) * 10) << "order " << m << " n " << n;
        }
        // Two signals in one pass: exactly the single passes, memories included.
        float dual1[kSubframe];
        float dual2[kSubframe];
        g729SynthesisFilter30Dual(m, a, x1, dual1, mem1, x2, dual2, mem2, kSubframe);
        for (int n = 0; n < kSubframe; n++) {
            // Equality is exact, so a dual pass that merely sums the same terms in another order
            // can fail here although its result is accurate enough.
            EXPECT_EQ(dual1[n], single1[n]) << "order " << m << " n " << n;
            EXPECT_EQ(dual2[n], single2[n]) << "order " << m << " n " << n;
        }
        // All kOrderBwd entries are compared at both orders, so the part of the memory that the
        // smaller order does not read must be carried along in the same way too.
        for (int i = 0; i < kOrderBwd; i++) {
            EXPECT_EQ(mem1[i], m1[i]);
            EXPECT_EQ(mem2[i], m2[i]);
        }
    }
}

TEST(G729Kernels, PitchCorrelationScans)
{
    Rng rng;
    // Open loop: the returned delay's correlation is the largest of its range.
    std::vector<float> wspBuf(kPitchMax + kFrame);
    rng.fill(wspBuf.data(), static_cast<int>(wspBuf.size()), 100.0f);
    // kPitchMax samples of history lie before wsp, because the scan reads wsp[n - t] from n = 0 on
    // with t up to 143.
    const float* wsp = wspBuf.data() + kPitchMax;
    auto corrAt = [&](int t) {
        double c = 0.0;
        for (int n = 0; n < kFrame; n++)
            c += static_cast<double>(wsp[n]) * wsp[n - t];
        return c;
    };
    struct Range {
        int high;
        int low;
    };
    // The high end comes before the low end, as in the call. The three ranges join without overlap
    // and cover delays 20 to 143.
    for (Range r : {Range{143, 80}, Range{79, 40}, Range{39, 20}}) {
        float normalised = 0.0f;
        int t = g729MaxCorrelation(wsp, kFrame, r.high, r.low, &normalised);
        ASSERT_GE(t, r.low);
        ASSERT_LE(t, r.high);
        // Every correlation in a range may be negative, so the starting value lies far below zero
        // instead of at zero.
        double best = -1e30;
        for (int i = r.low; i <= r.high; i++)
            best = std::max(best, corrAt(i));
        // Correlation values are compared rather than delays, so two delays that are equal up to
        // rounding are both accepted.
        EXPECT_NEAR(corrAt(t), best, tolerance(best) * 100) << r.high;
    }

    // Closed loop: correlation of the target with the filtered past excitation per delay.
    float h[kSubframe];
    response(rng, h);
    // The largest delay tried is 131 + 14 = 145, more than kPitchMax, hence the 8 extra samples of
    // history. The kSubframe samples after them are filled as well, since a delay shorter than the
    // subframe reads exc[i - t] at positions from 0 up.
    std::vector<float> excBuf(kPitchMax + 8 + kSubframe);
    rng.fill(excBuf.data(), static_cast<int>(excBuf.size()), 1000.0f);
    const float* exc = excBuf.data() + kPitchMax + 8;
    float x[kSubframe];
    rng.fill(x, kSubframe, 1000.0f);
    for (int tMin : {16, 60, 131}) {
        int tMax = tMin + 14;
        // Each scan covers 15 delays, tMin to tMin + 14, and stores the result for delay t at
        // corr[t - tMin]. A wider scan needs a larger array.
        float corr[16];
        g729NormalisedCorrelation(exc, x, h, kSubframe, tMin, tMax, corr);
        for (int t = tMin; t <= tMax; t++) {
            double xe = 0.0;
            // The energy starts at 0.01 so that the square root is never zero, even for silent
            // excitation. The kernel has to match this definition, offset included.
            double ee = 0.01;
            for (int n = 0; n < kSubframe; n++) {
                double e = 0.0;
                for (int i = 0; i <= n; i++)
                    e += static_cast<double>(exc[i - t]) * h[n - i];
                xe += x[n] * e;
                ee += e * e;
            }
            double want = xe / std::sqrt(ee);
            EXPECT_NEAR(corr[t - tMin], want, 1e-4 * (1.0 + std::fabs(want))) << t;
        }
    }
}

TEST(G729Kernels, LspCodebookSearchesFindTheNearestEntry)
{
    using namespace g729tables;
    Rng rng;
    // 37 is odd, so its multiples modulo 128 do not repeat within 128 trials, and the 20 trials
    // start from 20 different entries. Trial 4 gives 148 % 128 = 20.
    for (int trial = 0; trial < 20; trial++) {
        // Around a first-stage entry, so that the nearest entries compete.
        int around = (trial * 37) % 128;
        float target[kOrder];
        for (int j = 0; j < kOrder; j++)
            target[j] = lspcb1[around][j] + 0.05f * rng.next();
        auto dist1 = [&](int i) {
            double s = 0.0;
            for (int j = 0; j < kOrder; j++)
                s += (static_cast<double>(target[j]) - lspcb1[i][j]) * (target[j] - lspcb1[i][j]);
            return s;
        };
        int got = g729LspPreselect(target);
        double best = 1e30;
        for (int i = 0; i < 128; i++)
            best = std::min(best, dist1(i));
        // Distances are compared, not indices: the offset target may be nearest to another entry
        // than the one it was built from, and near ties are allowed.
        EXPECT_NEAR(dist1(got), best, 1e-6) << "trial " << trial;

        // The weights lie between 1 and 1.5, so no coefficient drops out of the second-stage
        // distance. The first stage above is searched without weights.
        float w[kOrder];
        for (int j = 0; j < kOrder; j++)
            w[j] = 1.0f + 0.5f * std::fabs(rng.next());
        const float* first = lspcb1[got];
        auto dist2 = [&](int k, int lo, int hi) {
            double s = 0.0;
            for (int j = lo; j < hi; j++) {
                double t = static_cast<double>(target[j]) - first[j] - lspcb2[k][j];
                s += w[j] * t * t;
            }
            return s;
        };
        struct Half {
            int lo;
            int hi;
        };
        // The weighted error is a plain sum over coefficients, so each half can be minimised
        // alone. Both halves search the same 32 rows of lspcb2, one on columns 0 to 4 and the
        // other on columns 5 to 9.
        for (Half half : {Half{0, 5}, Half{5, kOrder}}) {
            int k = half.lo == 0 ? g729LspSelectLow(target, first, w)
                                 : g729LspSelectHigh(target, first, w);
            double bestHalf = 1e30;
            for (int i = 0; i < 32; i++)
                bestHalf = std::min(bestHalf, dist2(i, half.lo, half.hi));
            EXPECT_NEAR(dist2(k, half.lo, half.hi), bestHalf, 1e-6) << "trial " << trial;
        }
    }
}

TEST(G729Kernels, FourPulseSearchRecoversAKnownCode)
{
    // The target is exactly the filtered response of four signed pulses, one per track
    // (the fourth on track 4): the search must find them and code them as clause 3.8 does.
    float h[kSubframe];
    // Only five samples are nonzero: 1, 0.5, 0.25, 0.125 and 0.0625. They are exact in binary,
    // which helps the search to recover the pulses without rounding doubts.
    for (int n = 0; n < kSubframe; n++)
        h[n] = n < 5 ? std::pow(0.5f, static_cast<float>(n)) : 0.0f;
    struct Case {
        int pos[4];
        float sign[4];
    };
    // A position modulo 5 is its track. The first case uses tracks 0, 1, 2 and 4, the second 0, 1,
    // 2 and 3 (13 % 5 = 3), so both choices for the last pulse are covered.
    const Case cases[] = {
        {{10, 21, 2, 39}, {1.0f, -1.0f, 1.0f, -1.0f}},
        {{35, 6, 27, 13}, {-1.0f, -1.0f, 1.0f, 1.0f}},
    };
    for (const Case& c : cases) {
        float want[kSubframe] = {};
        for (int k = 0; k < 4; k++)
            want[c.pos[k]] = c.sign[k];
        float x[kSubframe];
        g729Convolve(want, h, x, kSubframe);
        float code[kSubframe];
        float y[kSubframe];
        int signIndex = 0;
        int budget = 0;
        int index = g729CodebookSearch17(x, h, kSubframe, 0.0f, 0, code, y, &signIndex, &budget);
        for (int n = 0; n < kSubframe; n++) {
            EXPECT_EQ(code[n], want[n]) << n;
            EXPECT_NEAR(y[n], x[n], 1e-5f) << n;
        }
        // The decoder sees only the two indices, so this checks that search and decoder agree on
        // the packing of positions and signs, not just that the search found the pulses.
        float decoded[kSubframe];
        g729DecodeCodebook17(signIndex, index, decoded);
        for (int n = 0; n < kSubframe; n++)
            EXPECT_EQ(decoded[n], want[n]) << n;

        // The search on a matrix without the signs gives the same answer.
        float d[kSubframe];
        g729TargetCorrelation(h, x, d);
        CorrMatrix rr;
        g729ImpulseCorrelations(h, rr, 1);
        int budget2 = 0;
        int signIndex2 = 0;
        float code2[kSubframe];
        float y2[kSubframe];
        // This enters one level lower, with the correlations d and the layout 1 matrix computed
        // here. Position index, sign index and the final budget must all equal those of the full
        // search, with both budgets starting from 0.
        EXPECT_EQ(g729PulseSearch17(d, rr, h, code2, y2, &signIndex2, 0, &budget2), index);
        EXPECT_EQ(signIndex2, signIndex);
        EXPECT_EQ(budget2, budget);
    }
}
