// GSM 06.10 encoder: pre-processing, LPC analysis, short-term analysis filtering, then per
// 40-sample subframe the long-term predictor and the RPE coding, and the frame packing.
#include "KoGsm.h"
#include "KoGsmPrivate.h"

#include <cstring>

using namespace gsm;

namespace {
// Down-scaling without offset compensation, then pre-emphasis with 28672 (not 06.10's 28180).
void Preprocess(GsmState* st, const int16_t* s, int32_t so[160]) {
    int32_t prev = st->mp;
    for (int k = 0; k < 160; ++k) {
        // Clears the three lowest bits and halves: 1000 gives 125 * 4 = 500, and -1 gives -4
        // because the shift rounds down. SO stays within -16384..16380, so the pre-emphasised sum
        // fits 16 bits without saturation.
        int32_t SO = (s[k] >> 3) * 4;
        so[k] = SO + Mul(prev, -28672);
        prev = SO;
    }
    st->z1 = prev;
    st->L_z2 = prev * 32768;
    st->mp = prev;
}

// Autocorrelation of a scaled working copy; the samples themselves keep full precision.
void Autocorrelation(const int32_t so[160], int64_t L_ACF[9]) {
    int32_t smax = 0;
    for (int k = 0; k < 160; ++k) {
        int32_t a = so[k] < 0 ? -so[k] : so[k];
        if (a > smax) smax = a;
    }
    // Limits the working copy to a magnitude of 2048, so that 160 products, doubled, stay below
    // 2^31 as Norm requires. A peak of 30000 has norm 0 and is shifted by 4; a peak of 1000 has
    // norm 5, giving -1, and is left alone.
    int scalauto = smax == 0 ? 0 : 4 - Norm(int64_t{smax} << 16);
    int32_t w[160];
    for (int k = 0; k < 160; ++k)
        w[k] = scalauto > 0 ? so[k] >> scalauto : so[k];
    for (int lag = 0; lag <= 8; ++lag) {
        int64_t sum = 0;
        for (int i = lag; i < 160; ++i)
            sum += int64_t{w[i]} * w[i - lag];
        L_ACF[lag] = sum * 2;
    }
}

// Schur recursion for the eight reflection coefficients, with an exact integer division.
void Reflection(const int64_t L_ACF[9], int32_t r[8]) {
    for (int i = 0; i < 8; ++i)
        r[i] = 0;
    if (L_ACF[0] == 0) return;
    const int temp = Norm(L_ACF[0]);
    int32_t P[9];
    int32_t K[9];
    for (int i = 0; i <= 8; ++i) {
        // One shift for all lags keeps their ratios and puts P[0] into 2^14..2^15-1. It is written
        // as a multiplication because the other lags can be negative.
        P[i] = Wrap((L_ACF[i] * (int64_t{1} << temp)) >> 16);
        K[i] = P[i];
    }
    for (int n = 0; n < 8; ++n) {
        int64_t p1 = P[1] < 0 ? -int64_t{P[1]} : P[1];
        if (P[0] < p1) return; // the remaining coefficients stay 0
        // P[0] is at least p1 here, so it is non-zero whenever the division runs. With P[0] =
        // 20000 and P[1] = 10000, rn is 16384, then -16384, and P[0] drops to 15000.
        int32_t rn = p1 == 0 ? 0 : static_cast<int32_t>((p1 << 15) / P[0]);
        if (P[1] > 0) rn = -rn;
        r[n] = rn;
        if (n == 7) return;
        P[0] = Add(P[0], Mul(P[1], rn));
        // m must ascend: both updates need P[m + 1] from the previous step, and P[m] needs K[m]
        // before it changes.
        for (int m = 1; m <= 7 - n; ++m) {
            P[m] = Add(P[m + 1], Mul(K[m], rn));
            K[m] = Add(K[m], Mul(P[m + 1], rn));
        }
    }
}

// Reflection coefficients to log-area ratios, quantised and coded as 06.10 does.
void QuantiseLar(const int32_t r[8], int32_t LARc[8]) {
    for (int i = 0; i < 8; ++i) {
        int32_t temp = r[i] < 0 ? -r[i] : r[i];
        if (temp < 22118) {
            temp >>= 1;
        } else if (temp < 31130) {
            temp -= 11059;
        } else {
            temp = (temp - 26112) * 4;
        }
        int32_t lar = r[i] < 0 ? -temp : temp;
        // Adding 256 rounds the shift to nearest. For i = 0 and r = 16384, lar is 8192, Mul gives
        // 5120 and the code is 10, stored as 10 + 32 = 42.
        int32_t code = (Mul(kA[i], lar) + kB[i] + 256) >> 9;
        if (code > kMAC[i]) code = kMAC[i];
        if (code < kMIC[i]) code = kMIC[i];
        LARc[i] = code - kMIC[i];
    }
}

// The lattice filter over each coefficient segment; the memories run unsaturated within a
// segment and are saturated when written back.
void ShortTermAnalysis(GsmState* st, const int32_t LARc[8], const int32_t so[160], int32_t d[160]) {
    int32_t* cur = st->LARpp[st->j];
    const int32_t* prev = st->LARpp[st->j ^ 1];
    // Filters with coefficients decoded from the codes rather than with r, so the decoder's
    // synthesis lattice works from the same values. Only the older row is overwritten; prev is
    // still needed for the interpolation.
    DecodeLar(LARc, cur);
    for (int seg = 0; seg < 4; ++seg) {
        int32_t rp[8];
        SegmentCoefficients(seg, prev, cur, rp);
        int32_t u[8];
        std::memcpy(u, st->u, sizeof u);
        for (int k = kSegmentStart[seg]; k < kSegmentStart[seg + 1]; ++k) {
            int32_t di = so[k];
            int32_t sav = di;
            for (int i = 0; i < 8; ++i) {
                int32_t ui = u[i];
                u[i] = sav;
                // sav is formed before di changes, because both sums need the stage's incoming di
                // and the old memory ui.
                sav = Add(ui, Mul(rp[i], di));
                di = Add(di, Mul(rp[i], ui));
            }
            d[k] = Sat(di);
        }
        for (int i = 0; i < 8; ++i)
            st->u[i] = Sat(u[i]);
    }
    st->j ^= 1;
}

} // namespace

// Picks the lag with the largest correlation between d and the past residual, then the gain code
// from that correlation relative to the energy at that lag. Without a positive correlation the
// result is lag 40 and gain code 0.
void gsm::LtpParameters(bool cut, const int32_t* d, const int32_t* dp, int32_t* bc, int32_t* Nc) {
    int32_t dmax = 0;
    int kmax = 0;
    for (int k = 0; k < 40; ++k) {
        int32_t a = d[k] < 0 ? -d[k] : d[k];
        if (a > dmax) {
            dmax = a;
            kmax = k;
        }
    }
    if (dmax > 32767) dmax = 32767;
    int scal = 0;
    if (dmax > 0) {
        int temp = Norm(int64_t{dmax} << 16);
        // Brings the peak to at most 9 bits: 3000 has norm 3, so scal is 3 and the peak becomes
        // 375. Peaks below 512 are not shifted.
        scal = temp > 6 ? 0 : 6 - temp;
    }
    int64_t lmax = 0;
    int lag = 40;
    if (!cut) {
        int32_t wt[40];
        for (int k = 0; k < 40; ++k)
            wt[k] = d[k] >> scal;
        // Lags from 40 up keep k - lambda negative, so only past samples are read. The strict
        // comparison below keeps the shortest lag on a tie.
        for (int lambda = 40; lambda <= 120; ++lambda) {
            int64_t sum = 0;
            for (int k = 0; k < 40; ++k)
                sum += int64_t{wt[k]} * dp[k - lambda];
            if (sum > lmax) {
                lmax = sum;
                lag = lambda;
            }
        }
    } else {
        // One product per lag: the largest-magnitude sample against the past residual.
        const int64_t w = d[kmax] >> scal;
        for (int lambda = 40; lambda <= 120; ++lambda) {
            int64_t prod = w * dp[kmax - lambda];
            if (prod > lmax) {
                lmax = prod;
                lag = lambda;
            }
        }
    }
    *Nc = lag;
    // d has already lost scal bits; removing the rest of 6 matches power, whose two factors lose 3
    // bits each.
    lmax = (lmax * 2) >> (6 - scal);
    int64_t power = 0;
    for (int k = 0; k < 40; ++k) {
        int64_t t = dp[k - lag] >> 3;
        power += t * t;
    }
    power *= 2;
    if (lmax <= 0) {
        *bc = 0;
        return;
    }
    if (lmax >= power) {
        *bc = 3;
        return;
    }
    // A residual that has grown past 16 bits: bring both below 2^31 in step, keeping the
    // ratio that the gain decision reads.
    while (power >= (int64_t{1} << 31)) {
        power >>= 1;
        lmax >>= 1;
    }
    const int temp = Norm(power);
    // lmax is below power here, so one shift suits both. With R = 10000 and S = 20000, the first
    // limit, 4000, is exceeded and the second, 10000, is met, so bc is 1.
    const int32_t R = static_cast<int32_t>((lmax << temp) >> 16);
    const int32_t S = static_cast<int32_t>((power << temp) >> 16);
    *bc = 3;
    for (int b = 0; b < 3; ++b) {
        if (R <= Mul(S, kDLB[b])) {
            *bc = b;
            return;
        }
    }
}

namespace {
// Weighting filter, grid selection, APCM quantisation of the 13 pulses, and the encoder's own
// reconstruction ep of the coded excitation.
void RpeEncode(const int32_t e[40], int32_t* xmaxc, int32_t* Mc, int32_t xMc[13], int32_t ep[40]) {
    // Five zeros on each side let the 11 taps centre on each sample without reading outside the
    // subframe.
    int64_t padded[50] = {};
    for (int k = 0; k < 40; ++k)
        padded[k + 5] = e[k];
    int32_t x[40];
    for (int k = 0; k < 40; ++k) {
        int64_t sum = 4096;
        for (int i = 0; i < 11; ++i)
            sum += padded[k + i] * kHWeight[i];
        x[k] = Sat(sum >> 13);
    }
    // Starting below zero lets an all-zero subframe select grid 0, so *Mc is set even for silence.
    int64_t best = -1;
    for (int m = 0; m < 4; ++m) {
        int64_t energy = 0;
        for (int i = 0; i < 13; ++i) {
            int64_t t = x[m + 3 * i] >> 2;
            energy += t * t;
        }
        energy *= 2;
        if (energy > best) {
            best = energy;
            *Mc = m;
        }
    }
    int32_t xM[13];
    int32_t xmax = 0;
    for (int i = 0; i < 13; ++i) {
        xM[i] = x[*Mc + 3 * i];
        int32_t a = Abs16(xM[i]);
        if (a > xmax) xmax = a;
    }
    // Counts the significant bits of xmax >> 9, at most 6. For xmax = 5000 that value is 9, so exp
    // is 4 and *xmaxc is 9 + 32 = 41.
    int32_t exp = 0;
    int32_t temp = xmax >> 9;
    bool itest = false;
    for (int i = 0; i <= 5; ++i) {
        itest = itest || temp <= 0;
        temp >>= 1;
        if (!itest) ++exp;
    }
    *xmaxc = Sat((xmax >> (exp + 5)) + (exp << 3));
    int32_t mant;
    ExpMant(*xmaxc, &exp, &mant);
    const int32_t shift = 6 - exp;
    for (int i = 0; i < 13; ++i) {
        // For the peak of 5000, code 41 gives exp 4 and mant 1, so shift is 2: 20000 scales to
        // 16000, q is 3 and the pulse code is 7.
        int32_t q = Mul(xM[i] * (1 << shift), kNRFAC[mant]) >> 12;
        q += 4;
        xMc[i] = q < 0 ? 0 : (q > 7 ? 7 : q);
    }
    RpeDecode(*xmaxc, *Mc, xMc, ep);
}

// Writes the most significant bit first and keeps fewer than 8 bits pending. A frame is 4 + 36 + 4
// * 56 = 264 bits, exactly 33 bytes, so no final flush is needed.
struct BitWriter {
    uint8_t* out = nullptr;
    uint64_t acc = 0;
    int bits = 0;
    void Put(int32_t value, int width) {
        acc = (acc << width) | (static_cast<uint32_t>(value) & ((1u << width) - 1));
        bits += width;
        while (bits >= 8) {
            bits -= 8;
            *out++ = static_cast<uint8_t>(acc >> bits);
        }
    }
};
} // namespace

int GsmEncodeFrame(GsmState* st, const int16_t samples[kGsmFrameSamples],
                   uint8_t frame[kGsmFrameBytes]) {
    int32_t so[160];
    Preprocess(st, samples, so);
    int64_t L_ACF[9];
    Autocorrelation(so, L_ACF);
    int32_t r[8];
    Reflection(L_ACF, r);
    int32_t LARc[8];
    QuantiseLar(r, LARc);
    int32_t d[160];
    ShortTermAnalysis(st, LARc, so, d);

    BitWriter bw;
    bw.out = frame;
    bw.Put(0xD, 4);
    for (int i = 0; i < 8; ++i)
        bw.Put(LARc[i], kLarBits[i]);
    for (int sub = 0; sub < 4; ++sub) {
        // dp0 holds 120 past samples, then room for this frame's 160; each reconstructed subframe
        // becomes the past of the next.
        int32_t* dp = st->dp0 + 120 + 40 * sub;
        const int32_t* ds = d + 40 * sub;
        int32_t Nc;
        int32_t bc;
        LtpParameters(st->ltp_cut != 0, ds, dp, &bc, &Nc);
        int32_t dpp[40];
        int32_t e[40];
        for (int k = 0; k < 40; ++k) {
            dpp[k] = Mul(kQLB[bc], dp[k - Nc]);
            e[k] = Sub(ds[k], dpp[k]);
        }
        int32_t xmaxc;
        int32_t Mc;
        int32_t xMc[13];
        int32_t ep[40];
        RpeEncode(e, &xmaxc, &Mc, xMc, ep);
        // Builds the history from the coded excitation and quantised gain, as LongTermSynthesis
        // does; using ds here would make the encoder predict from samples the decoder does not
        // have.
        for (int k = 0; k < 40; ++k)
            dp[k] = Add(ep[k], dpp[k]);
        bw.Put(Nc, 7);
        bw.Put(bc, 2);
        bw.Put(Mc, 2);
        bw.Put(xmaxc, 6);
        for (int i = 0; i < 13; ++i)
            bw.Put(xMc[i], 3);
    }
    // Keeps the newest 120 samples, as far back as the longest lag reaches in the next frame.
    std::memmove(st->dp0, st->dp0 + 160, 120 * sizeof st->dp0[0]);
    return kGsmFrameBytes;
}
