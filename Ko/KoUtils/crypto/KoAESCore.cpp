// The AES cipher of FIPS 197 in its 32-bit table form: a round is sixteen table look-ups and
// XORs. The S-box and the round tables are generated at compile time from GF(2^8) arithmetic.
#include "KoAES.h"

#include <array>

namespace {

constexpr uint8_t XTime(uint8_t x) {
    return uint8_t((x << 1) ^ ((x & 0x80) ? 0x1B : 0));
}

constexpr uint8_t Mul(uint8_t a, uint8_t b) {
    uint8_t r = 0;
    for (; b != 0; b >>= 1, a = XTime(a))
        if (b & 1) r ^= a;
    return r;
}

// FIPS 197 section 5.1.1: multiplicative inverse (through powers of the generator 3), then
// the affine transformation.
constexpr std::array<uint8_t, 256> MakeSBox() {
    std::array<uint8_t, 256> exp{}, log{};
    uint8_t p = 1;
    for (int i = 0; i < 255; ++i, p = uint8_t(p ^ XTime(p))) {
        exp[i] = p;
        log[p] = uint8_t(i);
    }
    std::array<uint8_t, 256> s{};
    for (int x = 0; x < 256; ++x) {
        uint8_t b = x == 0 ? 0 : exp[(255 - log[x]) % 255];
        uint8_t r = b;
        for (int i = 1; i < 5; ++i)
            r ^= uint8_t((b << i) | (b >> (8 - i)));
        s[x] = uint8_t(r ^ 0x63);
    }
    return s;
}

constexpr std::array<uint8_t, 256> kSBox = MakeSBox();

constexpr std::array<uint8_t, 256> MakeInverse(const std::array<uint8_t, 256>& s) {
    std::array<uint8_t, 256> inv{};
    for (int x = 0; x < 256; ++x)
        inv[s[x]] = uint8_t(x);
    return inv;
}

constexpr std::array<uint8_t, 256> kInvSBox = MakeInverse(kSBox);

constexpr uint32_t Word(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    return uint32_t(a) << 24 | uint32_t(b) << 16 | uint32_t(c) << 8 | d;
}

constexpr uint32_t Rotr8(uint32_t w, int bytes) {
    return bytes == 0 ? w : (w >> (8 * bytes)) | (w << (32 - 8 * bytes));
}

using Tables = std::array<std::array<uint32_t, 256>, 4>;

// Table k is table 0 rotated right by k bytes: one column of MixColumns (or InvMixColumns)
// applied to one S-box (or inverse S-box) output.
constexpr Tables MakeTables(bool inverse) {
    Tables t{};
    for (int x = 0; x < 256; ++x) {
        uint8_t s = inverse ? kInvSBox[x] : kSBox[x];
        uint32_t w = inverse ? Word(Mul(s, 14), Mul(s, 9), Mul(s, 13), Mul(s, 11))
                             : Word(Mul(s, 2), s, s, Mul(s, 3));
        for (int k = 0; k < 4; ++k)
            t[k][x] = Rotr8(w, k);
    }
    return t;
}

constexpr Tables kTe = MakeTables(false);
constexpr Tables kTd = MakeTables(true);

inline uint32_t LoadBE(const uint8_t* p) {
    return Word(p[0], p[1], p[2], p[3]);
}

inline void StoreBE(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

inline uint8_t B(uint32_t w, int i) {
    return uint8_t(w >> (24 - 8 * i));
}

inline uint32_t SubWord(uint32_t w) {
    return Word(kSBox[B(w, 0)], kSBox[B(w, 1)], kSBox[B(w, 2)], kSBox[B(w, 3)]);
}

// InvMixColumns of one round-key word: Td maps an inverse S-box output, so undo the S-box first.
inline uint32_t InvMixWord(uint32_t w) {
    return kTd[0][kSBox[B(w, 0)]] ^ kTd[1][kSBox[B(w, 1)]] ^ kTd[2][kSBox[B(w, 2)]] ^
           kTd[3][kSBox[B(w, 3)]];
}

} // namespace

bool KoAESSetKey(const uint8_t* key, uint32_t keyBits, KoAESRoundKeys* keys) {
    if (key == nullptr || keys == nullptr) return false;
    if (keyBits != 128 && keyBits != 192 && keyBits != 256) return false;
    const int nk = int(keyBits / 32);
    const int rounds = nk + 6;
    const int total = 4 * (rounds + 1);

    uint32_t* w = keys->encrypt;
    for (int i = 0; i < nk; ++i)
        w[i] = LoadBE(key + 4 * i);
    uint8_t rcon = 1;
    for (int i = nk; i < total; ++i) { // FIPS 197 section 5.2
        uint32_t temp = w[i - 1];
        if (i % nk == 0) {
            temp = SubWord(Rotr8(temp, 3)) ^ (uint32_t(rcon) << 24);
            rcon = XTime(rcon);
        } else if (nk > 6 && i % nk == 4) {
            temp = SubWord(temp);
        }
        w[i] = w[i - nk] ^ temp;
    }

    // Equivalent inverse cipher (section 5.3.5): reversed round order, InvMixColumns applied
    // to every round key but the first and the last.
    for (int r = 0; r <= rounds; ++r)
        for (int c = 0; c < 4; ++c) {
            uint32_t k = w[4 * (rounds - r) + c];
            keys->decrypt[4 * r + c] = (r == 0 || r == rounds) ? k : InvMixWord(k);
        }
    keys->rounds = uint32_t(rounds);
    return true;
}

namespace {

// One block through the rounds. Encryption and decryption differ only in their tables and in
// the direction the rows shift: byte k of column c comes from column c + shift * k.
template <int Shift>
void CipherBlock(const uint32_t* rk, uint32_t rounds, const Tables& tables,
                 const std::array<uint8_t, 256>& sbox, uint8_t block[16]) {
    uint32_t s[4], t[4];
    for (int c = 0; c < 4; ++c)
        s[c] = LoadBE(block + 4 * c) ^ rk[c];
    for (uint32_t r = 1; r < rounds; ++r) {
        rk += 4;
        for (int c = 0; c < 4; ++c)
            t[c] = tables[0][B(s[c], 0)] ^ tables[1][B(s[(c + Shift) & 3], 1)] ^
                   tables[2][B(s[(c + 2 * Shift) & 3], 2)] ^
                   tables[3][B(s[(c + 3 * Shift) & 3], 3)] ^ rk[c];
        for (int c = 0; c < 4; ++c)
            s[c] = t[c];
    }
    rk += 4;
    for (int c = 0; c < 4; ++c) {
        uint32_t v = Word(sbox[B(s[c], 0)], sbox[B(s[(c + Shift) & 3], 1)],
                          sbox[B(s[(c + 2 * Shift) & 3], 2)], sbox[B(s[(c + 3 * Shift) & 3], 3)]);
        StoreBE(block + 4 * c, v ^ rk[c]);
    }
}

} // namespace

void KoAESEncryptBlock(const KoAESRoundKeys& keys, uint8_t block[16]) {
    CipherBlock<1>(keys.encrypt, keys.rounds, kTe, kSBox, block);
}

void KoAESDecryptBlock(const KoAESRoundKeys& keys, uint8_t block[16]) {
    CipherBlock<3>(keys.decrypt, keys.rounds, kTd, kInvSBox, block);
}
