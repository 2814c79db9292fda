// The DES function of FIPS 46 and the 8-, 16- and 24-byte triple block forms over it.
//
// The permutations are applied through byte-indexed tables and the S-boxes merged with the
// P permutation, all generated at compile time from the FIPS 46 tables below.
#include "KoDES.h"

#include <array>
#include <cstring>
#include <utility>

namespace {

// FIPS 46 tables; positions are 1-based with bit 1 the most significant.
// clang-format off
constexpr uint8_t kIP[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                             62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                             57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                             61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

constexpr uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                            2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

constexpr uint8_t kS[8][64] = { // S1 to S8, four rows of 16 each
    {14,  4, 13,  1,  2, 15, 11,  8,  3, 10,  6, 12,  5,  9,  0,  7,
      0, 15,  7,  4, 14,  2, 13,  1, 10,  6, 12, 11,  9,  5,  3,  8,
      4,  1, 14,  8, 13,  6,  2, 11, 15, 12,  9,  7,  3, 10,  5,  0,
     15, 12,  8,  2,  4,  9,  1,  7,  5, 11,  3, 14, 10,  0,  6, 13},
    {15,  1,  8, 14,  6, 11,  3,  4,  9,  7,  2, 13, 12,  0,  5, 10,
      3, 13,  4,  7, 15,  2,  8, 14, 12,  0,  1, 10,  6,  9, 11,  5,
      0, 14,  7, 11, 10,  4, 13,  1,  5,  8, 12,  6,  9,  3,  2, 15,
     13,  8, 10,  1,  3, 15,  4,  2, 11,  6,  7, 12,  0,  5, 14,  9},
    {10,  0,  9, 14,  6,  3, 15,  5,  1, 13, 12,  7, 11,  4,  2,  8,
     13,  7,  0,  9,  3,  4,  6, 10,  2,  8,  5, 14, 12, 11, 15,  1,
     13,  6,  4,  9,  8, 15,  3,  0, 11,  1,  2, 12,  5, 10, 14,  7,
      1, 10, 13,  0,  6,  9,  8,  7,  4, 15, 14,  3, 11,  5,  2, 12},
    { 7, 13, 14,  3,  0,  6,  9, 10,  1,  2,  8,  5, 11, 12,  4, 15,
     13,  8, 11,  5,  6, 15,  0,  3,  4,  7,  2, 12,  1, 10, 14,  9,
     10,  6,  9,  0, 12, 11,  7, 13, 15,  1,  3, 14,  5,  2,  8,  4,
      3, 15,  0,  6, 10,  1, 13,  8,  9,  4,  5, 11, 12,  7,  2, 14},
    { 2, 12,  4,  1,  7, 10, 11,  6,  8,  5,  3, 15, 13,  0, 14,  9,
     14, 11,  2, 12,  4,  7, 13,  1,  5,  0, 15, 10,  3,  9,  8,  6,
      4,  2,  1, 11, 10, 13,  7,  8, 15,  9, 12,  5,  6,  3,  0, 14,
     11,  8, 12,  7,  1, 14,  2, 13,  6, 15,  0,  9, 10,  4,  5,  3},
    {12,  1, 10, 15,  9,  2,  6,  8,  0, 13,  3,  4, 14,  7,  5, 11,
     10, 15,  4,  2,  7, 12,  9,  5,  6,  1, 13, 14,  0, 11,  3,  8,
      9, 14, 15,  5,  2,  8, 12,  3,  7,  0,  4, 10,  1, 13, 11,  6,
      4,  3,  2, 12,  9,  5, 15, 10, 11, 14,  1,  7,  6,  0,  8, 13},
    { 4, 11,  2, 14, 15,  0,  8, 13,  3, 12,  9,  7,  5, 10,  6,  1,
     13,  0, 11,  7,  4,  9,  1, 10, 14,  3,  5, 12,  2, 15,  8,  6,
      1,  4, 11, 13, 12,  3,  7, 14, 10, 15,  6,  8,  0,  5,  9,  2,
      6, 11, 13,  8,  1,  4, 10,  7,  9,  5,  0, 15, 14,  2,  3, 12},
    {13,  2,  8,  4,  6, 15, 11,  1, 10,  9,  3, 14,  5,  0, 12,  7,
      1, 15, 13,  8, 10,  3,  7,  4, 12,  5,  6, 11,  0, 14,  9,  2,
      7, 11,  4,  1,  9, 12, 14,  2,  0,  6, 10, 13, 15,  3,  5,  8,
      2,  1, 14,  7,  4, 10,  8, 13, 15, 12,  9,  0,  3,  5,  6, 11}};

constexpr uint8_t kPC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                              10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                              63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                              14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

constexpr uint8_t kPC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10,
                              23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
                              41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
                              44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

constexpr int kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
// clang-format on

// Selects outBits bits from an inBits-wide value; out bit i is in bit table[i].
constexpr uint64_t Permute(uint64_t in, int inBits, const uint8_t* table, int outBits) {
    uint64_t out = 0;
    for (int i = 0; i < outBits; ++i)
        out = out << 1 | ((in >> (inBits - table[i])) & 1);
    return out;
}

using ByteTables = std::array<std::array<uint64_t, 256>, 8>;

// t[j][v]: the permutation of a block whose byte j is v and whose other bytes are zero.
constexpr ByteTables MakeByteTables(const uint8_t* table) {
    uint64_t single[64] = {}; // where each input bit lands
    for (int i = 0; i < 64; ++i)
        single[table[i] - 1] |= uint64_t(1) << (63 - i);
    ByteTables t{};
    for (int j = 0; j < 8; ++j)
        for (int v = 1; v < 256; ++v) {
            int low = 0;
            while (((v >> low) & 1) == 0)
                ++low;
            t[j][v] = t[j][v & (v - 1)] | single[8 * j + 7 - low];
        }
    return t;
}

constexpr std::array<uint8_t, 64> Inverse(const uint8_t* table) {
    std::array<uint8_t, 64> inv{};
    for (int i = 0; i < 64; ++i)
        inv[table[i] - 1] = uint8_t(i + 1);
    return inv;
}

constexpr std::array<uint8_t, 64> kFP = Inverse(kIP);
constexpr ByteTables kIPTables = MakeByteTables(kIP);
constexpr ByteTables kFPTables = MakeByteTables(kFP.data());

// SP[j][x]: S-box j on the 6-bit input x (row from the outer bits, column from the inner
// four), placed at its nibble of the round output and sent through P.
constexpr std::array<std::array<uint32_t, 64>, 8> MakeSP() {
    std::array<std::array<uint32_t, 64>, 8> sp{};
    for (int j = 0; j < 8; ++j)
        for (int x = 0; x < 64; ++x) {
            int row = ((x >> 4) & 2) | (x & 1);
            int col = (x >> 1) & 15;
            uint64_t s = uint64_t(kS[j][row * 16 + col]) << (28 - 4 * j);
            sp[j][x] = uint32_t(Permute(s, 32, kP, 32));
        }
    return sp;
}

constexpr auto kSP = MakeSP();

inline uint64_t ApplyTables(const ByteTables& t, uint64_t x) {
    uint64_t out = 0;
    for (int j = 0; j < 8; ++j)
        out |= t[j][(x >> (56 - 8 * j)) & 0xFF];
    return out;
}

inline uint32_t Rotl(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

// The cipher function f(R, K): E expansion is a rotation per 6-bit group, group j being
// bits 4j .. 4j + 5 of R counted cyclically from R's last bit.
inline uint32_t F(uint32_t r, const uint8_t* k) {
    uint32_t out = 0;
    for (int j = 0; j < 8; ++j) {
        int rot = (4 * j + 5) & 31;
        out |= kSP[j][(Rotl(r, rot) & 0x3F) ^ k[j]];
    }
    return out;
}

void Exchange(uint8_t* a, uint8_t* b) {
    // bytes 4-7 of the left part with bytes 0-3 of the right part
    for (int i = 0; i < 4; ++i)
        std::swap(a[4 + i], b[i]);
}

} // namespace

void KoDESSetKey(const uint8_t key[8], bool encrypt, KoDESSchedule* schedule) {
    uint64_t k = 0;
    for (int i = 0; i < 8; ++i)
        k = k << 8 | key[i];
    uint64_t cd = Permute(k, 64, kPC1, 56);
    uint32_t c = uint32_t(cd >> 28) & 0x0FFFFFFF;
    uint32_t d = uint32_t(cd) & 0x0FFFFFFF;
    for (int i = 0; i < 16; ++i) {
        int s = kShifts[i];
        c = ((c << s) | (c >> (28 - s))) & 0x0FFFFFFF;
        d = ((d << s) | (d >> (28 - s))) & 0x0FFFFFFF;
        uint64_t sub = Permute(uint64_t(c) << 28 | d, 56, kPC2, 48);
        uint8_t* out = schedule->round[encrypt ? i : 15 - i];
        for (int j = 0; j < 8; ++j)
            out[j] = uint8_t((sub >> (42 - 6 * j)) & 0x3F);
    }
}

void KoDESPass(const KoDESSchedule& schedule, uint8_t block[8]) {
    uint64_t x = 0;
    for (int i = 0; i < 8; ++i)
        x = x << 8 | block[i];
    x = ApplyTables(kIPTables, x);
    uint32_t l = uint32_t(x >> 32), r = uint32_t(x);
    for (int i = 0; i < 16; ++i) {
        uint32_t t = l ^ F(r, schedule.round[i]);
        l = r;
        r = t;
    }
    x = ApplyTables(kFPTables, uint64_t(r) << 32 | l); // the halves leave unexchanged
    for (int i = 7; i >= 0; --i, x >>= 8)
        block[i] = uint8_t(x);
}

void KoDESSetKey2(const uint8_t key[16], bool encrypt, KoDESKeySet* keys) {
    KoDESSetKey(key, encrypt, &keys->first);
    KoDESSetKey(key + 8, !encrypt, &keys->second);
    keys->third = keys->first;
}

void KoDESSetKey3(const uint8_t key[24], bool encrypt, KoDESKeySet* keys) {
    const uint8_t* outer = encrypt ? key : key + 16;
    const uint8_t* inner = encrypt ? key + 16 : key;
    KoDESSetKey(outer, encrypt, &keys->first);
    KoDESSetKey(key + 8, !encrypt, &keys->second);
    KoDESSetKey(inner, encrypt, &keys->third);
}

void KoDESBlock8(const KoDESKeySet& keys, uint8_t block[8]) {
    KoDESPass(keys.first, block);
    KoDESPass(keys.second, block);
    KoDESPass(keys.third, block);
}

void KoDESBlock16(const KoDESKeySet& keys, uint8_t block[16]) {
    uint8_t* l = block;
    uint8_t* r = block + 8;
    KoDESPass(keys.first, l);
    KoDESPass(keys.first, r);
    Exchange(l, r);
    KoDESPass(keys.second, l);
    KoDESPass(keys.second, r);
    Exchange(l, r);
    KoDESPass(keys.third, l);
    KoDESPass(keys.third, r);
}

void KoDESBlock24(const KoDESKeySet& keys, uint8_t block[24]) {
    uint8_t* l = block;
    uint8_t* m = block + 8;
    uint8_t* r = block + 16;
    const KoDESSchedule* order[3] = {&keys.first, &keys.second, &keys.third};
    for (int pass = 0; pass < 3; ++pass) {
        if (pass != 0) {
            Exchange(l, m);
            Exchange(m, r);
        }
        KoDESPass(*order[pass], l);
        KoDESPass(*order[pass], m);
        KoDESPass(*order[pass], r);
    }
}
