// The decoder's steps that another iLBC peer must reproduce exactly, against RFC 3951's
// description: the adaptive codebook's layout (3.6.3), gain dequantisation (3.6.4.2), the start
// state (4.2), the order and memories of the blocks (3.6, 4.3-4.4), the LSF steps (3.2, 4.1)
// and the synthesis and output filters (4.7, 4.8).
#include "ilbc.h"
#include "ilbcDsp.h"
#include "ilbcTables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

using namespace ilbc;

// Codebook memory 1, 2, 3, ... so every vector sample names the memory sample it came from.
std::vector<float> Ramp(int n) {
    std::vector<float> m(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        m[static_cast<size_t>(i)] = static_cast<float>(i + 1);
    return m;
}

// Section 3.6.3.2: exp(k) = sum_i cbfiltersTbl[i] x(k - i + 4), x zero outside the memory.
float Expanded(const std::vector<float>& mem, int k) {
    float sum = 0.0f;
    for (int i = 0; i < 8; ++i) {
        int at = k - i + 4;
        if (at >= 0 && at < static_cast<int>(mem.size()))
            sum += ilbctables::cbfiltersTbl[i] * mem[static_cast<size_t>(at)];
    }
    return sum;
}

// Section 3.6.3.3: the vector of lag k (20..39): k - 5 samples from lMem - k on, five samples
// fading from lMem - 5 on (weights 1.0 .. 0.2) into lMem - k - 5 on (0.0 .. 0.8), then the
// first 40 - k samples of the lag again, taken from the memory.
std::vector<float> AugmentedVector(const std::vector<float>& mem, int k) {
    const int lMem = static_cast<int>(mem.size());
    std::vector<float> v(kSubl);
    for (int n = 0; n < k - 5; ++n)
        v[static_cast<size_t>(n)] = mem[static_cast<size_t>(lMem - k + n)];
    for (int j = 0; j < 5; ++j) {
        float w = 0.2f * static_cast<float>(j);
        v[static_cast<size_t>(k - 5 + j)] = (1.0f - w) * mem[static_cast<size_t>(lMem - 5 + j)] +
                                            w * mem[static_cast<size_t>(lMem - k - 5 + j)];
    }
    for (int n = k; n < kSubl; ++n)
        v[static_cast<size_t>(n)] = mem[static_cast<size_t>(lMem - k + n - k)];
    return v;
}

std::vector<float> Vector(const std::vector<float>& mem, int index, int len) {
    const int lMem = static_cast<int>(mem.size());
    std::vector<float> filtered(static_cast<size_t>(lMem));
    ExpandedMemory(mem.data(), lMem, filtered.data());
    std::vector<float> out(static_cast<size_t>(len));
    CodebookVector(mem.data(), filtered.data(), lMem, index, len, out.data());
    return out;
}

void ExpectVector(const std::vector<float>& got, const std::vector<float>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t n = 0; n < want.size(); ++n)
        EXPECT_NEAR(got[n], want[n], 1e-3f * (1.0f + std::fabs(want[n]))) << "sample " << n;
}

TEST(IlbcDecoding, CodebookOfASubBlockHasItsFourSections) {
    // 147 memory samples, 40-sample target: 108 plain lags 40..147, 20 augmented lags 20..39,
    // then the same 128 over the filtered memory (sections 3.6.3.1-3.6.3.3, 8 bits).
    const auto mem = Ramp(kCbMem);
    EXPECT_EQ(CodebookSize(kSubl, kCbMem), 256);
    std::vector<float> filtered(static_cast<size_t>(kCbMem));
    for (int k = 0; k < kCbMem; ++k)
        filtered[static_cast<size_t>(k)] = Expanded(mem, k);
    struct Case {
        int index;
        const std::vector<float>* source;
        int lag; // plain lag (>= 40) or augmented lag (< 40)
    };
    const Case cases[] = {
        {0, &mem, 40},        {1, &mem, 41},        {107, &mem, 147},     {108, &mem, 20},
        {109, &mem, 21},      {127, &mem, 39},      {128, &filtered, 40}, {235, &filtered, 147},
        {236, &filtered, 20}, {255, &filtered, 39},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        std::vector<float> want(kSubl);
        if (c.lag >= kSubl) {
            for (int n = 0; n < kSubl; ++n)
                want[static_cast<size_t>(n)] = (*c.source)[static_cast<size_t>(kCbMem - c.lag + n)];
        } else {
            want = AugmentedVector(*c.source, c.lag);
        }
        ExpectVector(Vector(mem, c.index, kSubl), want);
    }
}

TEST(IlbcDecoding, CodebookOfTheShortSegmentHasNoAugmentedVectors) {
    // 85 memory samples, 22-sample target: 64 plain lags, then 64 filtered ones (7 bits).
    const auto mem = Ramp(kSegmentMem);
    EXPECT_EQ(CodebookSize(kSegment, kSegmentMem), 128);
    const int cases[][2] = {{0, 22}, {63, 85}, {64, 22}, {127, 85}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c[0]);
        std::vector<float> want(kSegment);
        for (int n = 0; n < kSegment; ++n) {
            int at = kSegmentMem - c[1] + n;
            want[static_cast<size_t>(n)] =
                c[0] < 64 ? mem[static_cast<size_t>(at)] : Expanded(mem, at);
        }
        ExpectVector(Vector(mem, c[0], kSegment), want);
    }
}

TEST(IlbcDecoding, LaterGainStagesScaleByTheStageBefore) {
    // Section 3.6.4.2: stage 1 reads the 5-bit table as is; stages 2 and 3 scale their 4- and
    // 3-bit tables by the magnitude of the previous stage's gain, never below 0.1.
    using namespace ilbctables;
    EXPECT_EQ(GainLevel(0, 31, 123.0f), gain_sq5Tbl[31]);
    EXPECT_EQ(GainLevel(0, 0, 0.0f), gain_sq5Tbl[0]);
    EXPECT_FLOAT_EQ(GainLevel(1, 15, 0.8f), 0.8f * gain_sq4Tbl[15]);
    EXPECT_FLOAT_EQ(GainLevel(1, 0, -0.5f), 0.5f * gain_sq4Tbl[0]);
    EXPECT_FLOAT_EQ(GainLevel(2, 7, 0.02f), 0.1f * gain_sq3Tbl[7]);
    EXPECT_FLOAT_EQ(GainLevel(2, 0, -0.05f), 0.1f * gain_sq3Tbl[0]);
    EXPECT_EQ(GainLevels(0), 32);
    EXPECT_EQ(GainLevels(1), 16);
    EXPECT_EQ(GainLevels(2), 8);

    // A block is the sum of its three scaled stage vectors.
    const auto mem = Ramp(kCbMem);
    const int cb[3] = {0, 108, 200};
    const int gain[3] = {20, 3, 6};
    float out[kSubl];
    DecodeBlock(mem.data(), kCbMem, cb, gain, kSubl, out);
    float g0 = gain_sq5Tbl[20];
    float g1 = std::fmax(std::fabs(g0), 0.1f) * gain_sq4Tbl[3];
    float g2 = std::fmax(std::fabs(g1), 0.1f) * gain_sq3Tbl[6];
    auto v0 = Vector(mem, 0, kSubl), v1 = Vector(mem, 108, kSubl), v2 = Vector(mem, 200, kSubl);
    for (int n = 0; n < kSubl; ++n) {
        auto i = static_cast<size_t>(n);
        EXPECT_NEAR(out[n], g0 * v0[i] + g1 * v1[i] + g2 * v2[i], 1e-3f) << n;
    }
}

TEST(IlbcDecoding, StartStateIsScaledAndUndoesTheAllPassDelay) {
    // Section 4.2: samples from the 3-bit table times 10^frgq[scale] / 4.5, time-reversed, run
    // through the circular all-pass filter and reversed back. With A(z) = 1 the all-pass filter
    // is a circular delay of 10 samples, so the decoded sample appears 10 samples earlier
    // (the encoder's filter delayed it by 10).
    float flat[kCoefs] = {1.0f};
    for (int scale : {0, 17, 63}) {
        for (int pos : {0, 9, 10, 57}) {
            SCOPED_TRACE(testing::Message() << "scale " << scale << " position " << pos);
            int index[kStateShort];
            for (int& i : index)
                i = 3;
            index[pos] = 7;
            float out[kStateShort];
            DecodeState(flat, scale, index, out);
            float peak = std::pow(10.0f, ilbctables::state_frgqTbl[scale]) / 4.5f;
            for (int n = 0; n < kStateShort; ++n) {
                int from = (n + 10) % kStateShort;
                float want = ilbctables::state_sq3Tbl[from == pos ? 7 : 3] * peak;
                EXPECT_NEAR(out[n], want, 1e-4f * peak) << n;
            }
        }
    }
}

// Records every block the coding order hands out and writes the block's number into it, so
// the memories of later blocks show which decoded samples they hold, in which direction.
class Recorder final : public BlockCoder {
public:
    struct Seen {
        int len, memLen, subBlock, row;
        std::vector<float> mem;
    };
    std::vector<Seen> seen;

    void Code(const BlockJob& job, int*, int*, float* out) override {
        seen.push_back({job.len, job.memLen, job.subBlock, job.row,
                        std::vector<float>(job.mem, job.mem + job.memLen)});
        for (int n = 0; n < job.len; ++n)
            out[n] = 1000.0f * static_cast<float>(seen.size()) + static_cast<float>(n);
    }
};

TEST(IlbcDecoding, BlocksAreDecodedInTheCodingOrder) {
    // Sections 3.6 and 4.3-4.4: the segment beside the start state, the sub-blocks after the
    // state forwards, then those before it backwards, each over the decoded residual next to it
    // (time-reversed for backward blocks), zero-padded to the memory length.
    float synt[kNsub * kCoefs] = {};
    for (int sb = 0; sb < kNsub; ++sb)
        synt[sb * kCoefs] = 1.0f;
    for (int start = 1; start <= 5; ++start) {
        for (int first = 0; first <= 1; ++first) {
            SCOPED_TRACE(testing::Message() << "start " << start << " first " << first);
            FrameParams p;
            p.start = start;
            p.stateFirst = first;
            p.scale = 10;
            for (int n = 0; n < kStateShort; ++n)
                p.state[n] = n % 8;
            Recorder rec;
            float decoded[kBlock];
            CodeResidual(p, synt, nullptr, rec, decoded);

            std::vector<int> order;
            for (int sb = start + 1; sb < kNsub; ++sb)
                order.push_back(sb);
            for (int sb = start - 2; sb >= 0; --sb)
                order.push_back(sb);
            ASSERT_EQ(rec.seen.size(), order.size() + 1);
            const int pair = (start - 1) * kSubl;
            const auto& seg = rec.seen[0];
            EXPECT_EQ(seg.len, kSegment);
            EXPECT_EQ(seg.memLen, kSegmentMem);
            EXPECT_EQ(seg.row, 0);
            // The segment's memory is the state, nearest sample last.
            const int statePos = pair + (first ? 0 : kSegment);
            for (int m = 0; m < kStateShort; ++m) {
                int t = first ? statePos + kStateShort - 1 - m : statePos + m;
                EXPECT_EQ(seg.mem[static_cast<size_t>(kSegmentMem - 1 - m)], decoded[t]);
            }
            // Segment samples land after the state, or before it in reverse.
            for (int n = 0; n < kSegment; ++n) {
                int t = first ? pair + kStateShort + n : pair + kSegment - 1 - n;
                EXPECT_EQ(decoded[t], 1000.0f + static_cast<float>(n));
            }
            for (size_t b = 0; b < order.size(); ++b) {
                const auto& s = rec.seen[b + 1];
                const int sb = order[b];
                const bool forward = sb > start;
                EXPECT_EQ(s.len, kSubl);
                EXPECT_EQ(s.memLen, kCbMem);
                EXPECT_EQ(s.subBlock, sb);
                EXPECT_EQ(s.row, static_cast<int>(b) + 1);
                for (int m = 0; m < kCbMem; ++m) {
                    int t = forward ? sb * kSubl - 1 - m : (sb + 1) * kSubl + m;
                    bool inside = forward ? t >= pair : t < kBlock;
                    float want = inside ? decoded[t] : 0.0f;
                    EXPECT_EQ(s.mem[static_cast<size_t>(kCbMem - 1 - m)], want)
                        << "block " << b << " memory " << m;
                }
                float tag = 1000.0f * static_cast<float>(b + 2);
                for (int n = 0; n < kSubl; ++n) {
                    int t = forward ? sb * kSubl + n : (sb + 1) * kSubl - 1 - n;
                    EXPECT_EQ(decoded[t], tag + static_cast<float>(n));
                }
            }
        }
    }
}

TEST(IlbcDecoding, LsfSetsAreSeparatedAndKeptInRange) {
    // Neighbours closer than 0.039 rad are pushed apart by half that each; no LSF leaves
    // [0.01, 3.14] (section 3.2.x stability check, applied to both dequantised sets).
    float lsf[kOrder] = {0.0f, 0.3f, 0.6f, 1.0f, 1.01f, 1.5f, 2.0f, 2.5f, 3.0f, 3.2f};
    StabilizeLsf(lsf);
    EXPECT_NEAR(lsf[0], 0.01f, 1e-6f);
    EXPECT_NEAR(lsf[3], 0.9805f, 1e-5f);
    EXPECT_NEAR(lsf[4], 1.0295f, 1e-5f);
    EXPECT_NEAR(lsf[9], 3.14f, 1e-6f);
    for (int k = 1; k < kOrder; ++k)
        EXPECT_GE(lsf[k] - lsf[k - 1], 0.039f - 1e-5f) << k;
}

// Step-down recursion: A(z) is minimum phase when every reflection coefficient lies inside
// (-1, 1).
bool MinimumPhase(const float* a) {
    double c[kCoefs];
    std::copy(a, a + kCoefs, c);
    for (int m = kOrder; m >= 1; --m) {
        double k = c[m];
        if (std::fabs(k) >= 1.0) return false;
        double next[kCoefs];
        for (int i = 1; i < m; ++i)
            next[i] = (c[i] - k * c[m - i]) / (1.0 - k * k);
        std::copy(next + 1, next + m, c + 1);
    }
    return true;
}

TEST(IlbcDecoding, EverySplitCombinationGivesAStableSynthesisFilter) {
    // A frame may join any three split vectors; where they overlap at a split boundary by more
    // than two passes of pushing apart can mend, the set is put back in order with the full
    // gap, so a hostile frame never gets an unstable filter. Both boundaries, every pair.
    auto check = [](int a, int b, int c) {
        const int index[3] = {a, b, c};
        float lsf[kOrder];
        DequantizeLsf(index, lsf);
        StabilizeLsf(lsf);
        for (int k = 1; k < kOrder; ++k) {
            if (!(lsf[k] > lsf[k - 1])) return false;
        }
        float lpc[kCoefs];
        LsfToLpc(lsf, lpc);
        return lsf[0] >= 0.01f && lsf[kOrder - 1] <= 3.14f && MinimumPhase(lpc);
    };
    int failures = 0;
    for (int a = 0; a < 64; ++a) {
        for (int b = 0; b < 128; ++b)
            failures += check(a, b, 127) ? 0 : 1;
    }
    for (int b = 0; b < 128; ++b) {
        for (int c = 0; c < 128; ++c)
            failures += check(63, b, c) ? 0 : 1;
    }
    EXPECT_EQ(failures, 0);
    // A set the stability passes leave ordered is not touched again.
    float mean[kOrder];
    std::copy(ilbctables::lsfmeanTbl, ilbctables::lsfmeanTbl + kOrder, mean);
    StabilizeLsf(mean);
    for (int k = 0; k < kOrder; ++k)
        EXPECT_EQ(mean[k], ilbctables::lsfmeanTbl[k]);
}

TEST(IlbcDecoding, SubBlockFiltersFollowTheInterpolationWeights) {
    // 30 ms mode: sub-block 1 halfway between the previous frame's second set and the first
    // set, then the first set, 2/3 : 1/3, 1/3 : 2/3 and twice the second set.
    const float* prev = ilbctables::lsfmeanTbl;
    float lsf1[kOrder], lsf2[kOrder];
    const int a[3] = {5, 40, 90}, b[3] = {60, 7, 100};
    DequantizeLsf(a, lsf1);
    DequantizeLsf(b, lsf2);
    StabilizeLsf(lsf1);
    StabilizeLsf(lsf2);
    float synt[kNsub * kCoefs];
    InterpolateLpc(prev, lsf1, lsf2, synt);
    const float weights[kNsub][3] = {
        {0.5f, 0.5f, 0.0f},         {0.0f, 1.0f, 0.0f}, {0.0f, 2.0f / 3, 1.0f / 3},
        {0.0f, 1.0f / 3, 2.0f / 3}, {0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 1.0f},
    };
    for (int sb = 0; sb < kNsub; ++sb) {
        float lsf[kOrder];
        for (int k = 0; k < kOrder; ++k)
            lsf[k] = weights[sb][0] * prev[k] + weights[sb][1] * lsf1[k] + weights[sb][2] * lsf2[k];
        float want[kCoefs];
        LsfToLpc(lsf, want);
        for (int k = 0; k < kCoefs; ++k)
            EXPECT_NEAR(synt[sb * kCoefs + k], want[k], 1e-4f) << "sub-block " << sb << " a" << k;
    }
}

TEST(IlbcDecoding, LsfsAreTheRootsOfTheSumAndDifferencePolynomials) {
    // The lowest LSF is a root of A(z) + z^-11 A(1/z); A(z) = (P(z) + Q(z)) / 2 rebuilt from
    // a dequantised set must have its sum polynomial vanish at the even-numbered LSFs.
    float lsf[kOrder];
    const int idx[3] = {12, 64, 33};
    DequantizeLsf(idx, lsf);
    StabilizeLsf(lsf);
    float a[kCoefs];
    LsfToLpc(lsf, a);
    for (int i = 0; i < kOrder; ++i) {
        // |A(e^jw) + e^-j11w A(e^-jw)| = 2 |Re(e^{j11w/2} A(e^jw))|, zero at P's roots.
        double w = lsf[i];
        double re = 0.0, im = 0.0;
        for (int k = 0; k < kCoefs; ++k) {
            re += a[k] * std::cos(5.5 * w - k * w);
            im += a[k] * std::sin(5.5 * w - k * w);
        }
        if (i % 2 == 0)
            EXPECT_NEAR(re, 0.0, 1e-3) << "LSF " << i;
        else
            EXPECT_NEAR(im, 0.0, 1e-3) << "LSF " << i;
    }
    float back[kOrder];
    ASSERT_TRUE(LpcToLsf(a, back));
    for (int i = 0; i < kOrder; ++i)
        EXPECT_NEAR(back[i], lsf[i], 1e-3f) << i;
}

class Dequantizer final : public BlockCoder {
public:
    void Code(const BlockJob& job, int* cb, int* gain, float* out) override {
        DecodeBlock(job.mem, job.memLen, cb, gain, job.len, out);
    }
};

TEST(IlbcDecoding, FirstFrameIsSynthesisedThenHighPassed) {
    // Sections 4.1, 4.7 and 4.8 without the enhancer: the first frame interpolates from the
    // mean LSF set, the decoded residual runs through each sub-block's synthesis filter, then
    // through the output high-pass filter, and is rounded to 16 bits.
    std::mt19937 rng(3);
    FrameParams p;
    for (int s = 0; s < 6; ++s)
        p.lsf[s] = static_cast<int>(rng() % (s % 3 == 0 ? 64 : 128));
    p.start = 3;
    p.stateFirst = 0;
    p.scale = 40;
    for (int& v : p.state)
        v = static_cast<int>(rng() % 8);
    for (int s = 0; s < kStages; ++s) {
        p.segmentCb[s] = static_cast<int>(rng() % 128);
        p.segmentGain[s] = static_cast<int>(rng() % GainLevels(s));
        for (int b = 0; b < kNasub; ++b) {
            p.cb[b][s] = b == 0 && s > 0 ? 236 + s : static_cast<int>(rng() % 256);
            p.gain[b][s] = static_cast<int>(rng() % GainLevels(s));
        }
    }
    uint8_t frame[kFrameBytes];
    PackFrame(p, frame);

    float lsf1[kOrder], lsf2[kOrder], synt[kNsub * kCoefs], res[kBlock];
    DequantizeLsf(p.lsf, lsf1);
    DequantizeLsf(p.lsf + 3, lsf2);
    StabilizeLsf(lsf1);
    StabilizeLsf(lsf2);
    InterpolateLpc(ilbctables::lsfmeanTbl, lsf1, lsf2, synt);
    Dequantizer dq;
    CodeResidual(p, synt, nullptr, dq, res);
    float mem[kOrder] = {};
    for (int sb = 0; sb < kNsub; ++sb)
        SynthesisFilter(synt + sb * kCoefs, res + sb * kSubl, kSubl, mem);
    const float* b = ilbctables::hpo_zero_coefsTbl;
    const float* a = ilbctables::hpo_pole_coefsTbl;
    float x1 = 0, x2 = 0, y1 = 0, y2 = 0;

    IlbcDecoder* dec = IlbcDecoderCreate(false);
    ASSERT_NE(dec, nullptr);
    int16_t pcm[kIlbcFrameSamples];
    ASSERT_TRUE(IlbcDecode(dec, frame, pcm));
    IlbcDecoderDestroy(dec);
    double energy = 0.0;
    for (int n = 0; n < kBlock; ++n) {
        float y = b[0] * res[n] + b[1] * x1 + b[2] * x2 - a[1] * y1 - a[2] * y2;
        x2 = x1;
        x1 = res[n];
        y2 = y1;
        y1 = y;
        float want = std::clamp(y, -32768.0f, 32767.0f);
        EXPECT_NEAR(pcm[n], want, 1.0f) << n;
        energy += static_cast<double>(want) * want;
    }
    EXPECT_GT(energy, 0.0);
}

} // namespace
