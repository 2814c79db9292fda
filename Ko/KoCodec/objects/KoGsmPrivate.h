// GSM 06.10 tables and the arithmetic and steps that the encoder and the decoder share:
// decoding of the log-area ratios, their interpolation, the APCM inverse quantiser.
//
// Arithmetic: where 06.10 rounds a product (mult_r) this coder truncates, (a x b) >> 15, and
// where 06.10 saturates a sum this coder adds in 32 bits, saturating only at the points the
// steps name. Words wrap at 32 bits: sums and products are formed in 64 bits and cut back
// deliberately, so an extreme input never meets undefined behaviour.
#pragma once
#include <cstdint>

namespace gsm {

// The tables of ETSI GSM 06.10. Per log-area ratio 1..8: quantiser slope, offset, smallest
// and largest code, and 1/A.
inline constexpr int32_t kA[8] = {20480, 20480, 20480, 20480, 13964, 15360, 8534, 9036};
inline constexpr int32_t kB[8] = {0, 0, 2048, -2560, 94, -1792, -341, -1144};
inline constexpr int32_t kMIC[8] = {-32, -32, -16, -16, -8, -8, -4, -4};
inline constexpr int32_t kMAC[8] = {31, 31, 15, 15, 7, 7, 3, 3};
inline constexpr int32_t kINVA[8] = {13107, 13107, 13107, 13107, 19223, 17476, 31454, 29708};
// LTP gain decision levels and quantised gains.
inline constexpr int32_t kDLB[4] = {6554, 16384, 26214, 32767};
inline constexpr int32_t kQLB[4] = {3277, 11469, 21299, 32767};
// RPE weighting filter of the standard; this coder weights with kHWeight instead,
// the same shape in sums of powers of two.
inline constexpr int32_t kH[11] = {-134, -374, 0, 2054, 5741, 8192, 5741, 2054, 0, -374, -134};
inline constexpr int32_t kHWeight[11] = {-128, -256, 0, 2048, 5120, 8192,
                                         5120, 2048, 0, -256, -128};
// Normalised inverse and direct mantissas of the APCM quantiser.
inline constexpr int32_t kNRFAC[8] = {29128, 26215, 23832, 21846, 20165, 18725, 17476, 16384};
inline constexpr int32_t kFAC[8] = {18431, 20479, 22527, 24575, 26623, 28671, 30719, 32767};

// Bit widths of LARc[1..8] in the frame.
inline constexpr int kLarBits[8] = {6, 6, 5, 5, 4, 4, 3, 3};
// First sample of each of the four coefficient segments of a frame, and the end.
inline constexpr int kSegmentStart[5] = {0, 13, 27, 40, 160};

inline int32_t Wrap(int64_t x) {
    return static_cast<int32_t>(static_cast<uint32_t>(x));
}
inline int32_t Add(int32_t a, int32_t b) {
    return Wrap(static_cast<int64_t>(a) + b);
}
inline int32_t Sub(int32_t a, int32_t b) {
    return Wrap(static_cast<int64_t>(a) - b);
}
// The truncated product that stands for 06.10's mult and mult_r.
inline int32_t Mul(int32_t a, int32_t b) {
    return Wrap((static_cast<int64_t>(a) * b) >> 15);
}
inline int32_t Sat(int64_t x) {
    return x > 32767 ? 32767 : (x < -32768 ? -32768 : static_cast<int32_t>(x));
}
// 06.10's saturating magnitude of a 16-bit word: |-32768| is 32767.
inline int32_t Abs16(int32_t x) {
    return x < 0 ? (x <= -32767 ? 32767 : -x) : x;
}

// 06.10's norm of a positive value below 2^31: the left shifts that bring it into
// [2^30, 2^31). 0 for anything else.
inline int Norm(int64_t x) {
    int n = 0;
    if (x <= 0) return 0;
    while (x < (int64_t{1} << 30)) {
        x <<= 1;
        ++n;
    }
    return n;
}

// Decoding of the coded log-area ratios (LARc holds the codes as sent, 0..63).
inline void DecodeLar(const int32_t LARc[8], int32_t LARpp[8]) {
    for (int i = 0; i < 8; ++i) {
        int32_t temp = (LARc[i] + kMIC[i]) * 1024 - kB[i] * 2;
        temp = Mul(kINVA[i], temp);
        LARpp[i] = Sat(int64_t{temp} * 2);
    }
}

// The reflection coefficients of one segment: interpolation of the previous and current
// log-area ratios, then their conversion to reflection coefficients.
inline void SegmentCoefficients(int segment, const int32_t prev[8], const int32_t cur[8],
                                int32_t rp[8]) {
    for (int i = 0; i < 8; ++i) {
        int32_t larp;
        switch (segment) {
        case 0:
            larp = Add(Add(prev[i] >> 2, cur[i] >> 2), prev[i] >> 1);
            break;
        case 1:
            larp = Add(prev[i] >> 1, cur[i] >> 1);
            break;
        case 2:
            larp = Add(Add(prev[i] >> 2, cur[i] >> 2), cur[i] >> 1);
            break;
        default:
            larp = cur[i];
            break;
        }
        int64_t mag = larp < 0 ? -int64_t{larp} : larp;
        if (mag < 11059) {
            mag <<= 1;
        } else if (mag < 20070) {
            mag += 11059;
        } else {
            mag = (mag >> 2) + 26112;
        }
        rp[i] = Wrap(larp < 0 ? -mag : mag);
    }
}

// Exponent and mantissa of a coded block amplitude xmaxc (0..63).
inline void ExpMant(int32_t xmaxc, int32_t* exp, int32_t* mant) {
    int32_t e = 0;
    if (xmaxc > 15) e = (xmaxc >> 3) - 1;
    int32_t m = xmaxc - (e << 3);
    if (m == 0) {
        e = -4;
        m = 7;
    } else {
        while (m <= 7) {
            m = (m << 1) | 1;
            --e;
        }
        m -= 8;
    }
    *exp = e;
    *mant = m;
}

// APCM inverse quantisation of the 13 pulse codes (0..7), then their placement on the grid
// Mc of a 40-sample subframe.
inline void RpeDecode(int32_t xmaxc, int32_t Mc, const int32_t xMc[13], int32_t ep[40]) {
    int32_t exp;
    int32_t mant;
    ExpMant(xmaxc, &exp, &mant);
    const int32_t fac = kFAC[mant];
    const int32_t shift = 6 - exp;
    const int32_t round = shift > 0 ? 1 << (shift - 1) : 0;
    for (int k = 0; k < 40; ++k)
        ep[k] = 0;
    for (int i = 0; i < 13; ++i) {
        int32_t temp = (xMc[i] * 2 - 7) * 4096;
        temp = Sat(int64_t{Mul(fac, temp)} + round);
        ep[Mc + 3 * i] = temp >> shift;
    }
}

// The encoder's LTP lag Nc and gain code bc of one subframe of the short-term residual d[40].
// dp points at the subframe's place in the reconstructed residual, dp[-120..-1] being the
// past. With cut set the lag search uses only the largest-magnitude sample of d.
void LtpParameters(bool cut, const int32_t* d, const int32_t* dp, int32_t* bc, int32_t* Nc);

} // namespace gsm
