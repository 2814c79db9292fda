// DES, triple DES and AES block cores: published known answers and OpenSSL agreement.
#include "CryptoTestUtil.h"
#include "KoAES.h"
#include "KoDES.h"

#define OPENSSL_SUPPRESS_DEPRECATED 1 // single-key DES is reached only through the old API
#include <gtest/gtest.h>
#include <openssl/des.h>
#include <openssl/evp.h>

namespace {

Bytes OpenSSLEcb(const EVP_CIPHER* cipher, const Bytes& key, const Bytes& in, bool encrypt) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), nullptr, encrypt ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    Bytes out(in.size() + 32);
    int n = 0, tail = 0;
    EVP_CipherUpdate(ctx, out.data(), &n, in.data(), int(in.size()));
    EVP_CipherFinal_ex(ctx, out.data() + n, &tail);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(size_t(n + tail));
    return out;
}

Bytes DESPass(const Bytes& key, Bytes block, bool encrypt) {
    KoDESSchedule s;
    KoDESSetKey(key.data(), encrypt, &s);
    KoDESPass(s, block.data());
    return block;
}

Bytes TripleECB(const Bytes& key, const Bytes& in, bool encrypt) {
    KoDESKeySet keys;
    KoDESSetKey3(key.data(), encrypt, &keys);
    Bytes out = in;
    for (size_t at = 0; at < out.size(); at += 8)
        KoDESBlock8(keys, out.data() + at);
    return out;
}

Bytes AESECB(const Bytes& key, const Bytes& in, bool encrypt) {
    KoAESRoundKeys keys;
    EXPECT_TRUE(KoAESSetKey(key.data(), uint32_t(key.size() * 8), &keys));
    Bytes out = in;
    for (size_t at = 0; at < out.size(); at += 16)
        encrypt ? KoAESEncryptBlock(keys, out.data() + at)
                : KoAESDecryptBlock(keys, out.data() + at);
    return out;
}

} // namespace

TEST(KoDESCore, SingleDesKnownAnswer) {
    Bytes key = FromHex("133457799BBCDFF1");
    Bytes c = DESPass(key, FromHex("0123456789ABCDEF"), true);
    EXPECT_EQ(ToHex(c), "85e813540f0ab405");
    EXPECT_EQ(ToHex(DESPass(key, c, false)), "0123456789abcdef");
}

TEST(KoDESCore, SingleDesAgreesWithOpenSSL) {
    std::mt19937 rng(3);
    for (int i = 0; i < 200; ++i) {
        Bytes key = RandomBytes(rng, 8), block = RandomBytes(rng, 8);
        DES_cblock k, in, out;
        std::memcpy(k, key.data(), 8);
        std::memcpy(in, block.data(), 8);
        DES_key_schedule ks;
        DES_set_key_unchecked(&k, &ks);
        DES_ecb_encrypt(&in, &out, &ks, DES_ENCRYPT);
        ASSERT_EQ(ToHex(DESPass(key, block, true)), ToHex(out, 8)) << i;
        ASSERT_EQ(ToHex(DESPass(key, Bytes(out, out + 8), false)), ToHex(block)) << i;
    }
}

TEST(KoDESCore, TripleDesSp80067Example) {
    // NIST SP 800-67 Rev. 1, appendix B (the plain text's "qufck" is the publication's own).
    Bytes key = FromHex("0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123");
    Bytes plain = FromText("The qufck brown fox jump");
    Bytes cipher = TripleECB(key, plain, true);
    EXPECT_EQ(ToHex(cipher), "a826fd8ce53b855fcce21c8112256fe668d5c05dd9b6b900");
    EXPECT_EQ(TripleECB(key, cipher, false), plain);
}

TEST(KoDESCore, TripleDesAgreesWithOpenSSL) {
    std::mt19937 rng(5);
    for (int i = 0; i < 50; ++i) {
        Bytes key = RandomBytes(rng, 24), plain = RandomBytes(rng, 64);
        Bytes expected = OpenSSLEcb(EVP_des_ede3_ecb(), key, plain, true);
        ASSERT_EQ(ToHex(TripleECB(key, plain, true)), ToHex(expected));
        ASSERT_EQ(TripleECB(key, expected, false), plain);
    }
}

TEST(KoDESCore, TwoKeyIsTripleWithFirstKeyRepeated) {
    std::mt19937 rng(9);
    Bytes key = RandomBytes(rng, 16), plain = RandomBytes(rng, 8);
    Bytes key3 = key;
    key3.insert(key3.end(), key.begin(), key.begin() + 8);
    KoDESKeySet two, three;
    KoDESSetKey2(key.data(), true, &two);
    KoDESSetKey3(key3.data(), true, &three);
    Bytes a = plain, b = plain;
    KoDESBlock8(two, a.data());
    KoDESBlock8(three, b.data());
    EXPECT_EQ(a, b);
    KoDESSetKey2(key.data(), false, &two);
    KoDESBlock8(two, a.data());
    EXPECT_EQ(a, plain);
}

TEST(KoDESCore, ZeroScheduleIsItsOwnInverse) {
    KoDESSchedule zero;
    Bytes block = FromHex("0011223344556677");
    Bytes once = block;
    KoDESPass(zero, once.data());
    EXPECT_NE(once, block);
    KoDESPass(zero, once.data());
    EXPECT_EQ(once, block);
}

TEST(KoDESCore, WideBlockFormsRoundTripAndMixParts) {
    std::mt19937 rng(13);
    Bytes key = RandomBytes(rng, 24);
    KoDESKeySet enc, dec;
    KoDESSetKey3(key.data(), true, &enc);
    KoDESSetKey3(key.data(), false, &dec);
    Bytes plain = RandomBytes(rng, 24);

    Bytes b24 = plain;
    KoDESBlock24(enc, b24.data());
    // Not three independent 8-byte blocks: the exchanges tie the parts together.
    EXPECT_NE(Bytes(b24.begin(), b24.begin() + 8),
              TripleECB(key, Bytes(plain.begin(), plain.begin() + 8), true));
    Bytes flipped = plain;
    flipped[23] ^= 1;
    KoDESBlock24(enc, flipped.data());
    EXPECT_NE(Bytes(flipped.begin(), flipped.begin() + 8), Bytes(b24.begin(), b24.begin() + 8));
    KoDESBlock24(dec, b24.data());
    EXPECT_EQ(b24, plain);

    Bytes b16(plain.begin(), plain.begin() + 16);
    KoDESBlock16(enc, b16.data());
    KoDESBlock16(dec, b16.data());
    EXPECT_EQ(b16, Bytes(plain.begin(), plain.begin() + 16));
}

TEST(KoAESCore, Fips197AppendixC) {
    const Bytes plain = FromHex("00112233445566778899aabbccddeeff");
    const std::pair<const char*, const char*> rows[] = {
        {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
         "8ea2b7ca516745bfeafc49904b496089"},
    };
    for (const auto& [key, cipher] : rows) {
        EXPECT_EQ(ToHex(AESECB(FromHex(key), plain, true)), cipher) << key;
        EXPECT_EQ(AESECB(FromHex(key), FromHex(cipher), false), plain) << key;
    }
}

TEST(KoAESCore, AgreesWithOpenSSL) {
    std::mt19937 rng(17);
    const EVP_CIPHER* ciphers[] = {EVP_aes_128_ecb(), EVP_aes_192_ecb(), EVP_aes_256_ecb()};
    for (int i = 0; i < 60; ++i) {
        size_t bytes = 16 + 8 * size_t(i % 3);
        Bytes key = RandomBytes(rng, bytes), plain = RandomBytes(rng, 64);
        Bytes expected = OpenSSLEcb(ciphers[i % 3], key, plain, true);
        ASSERT_EQ(ToHex(AESECB(key, plain, true)), ToHex(expected)) << i;
        ASSERT_EQ(AESECB(key, expected, false), plain) << i;
    }
}

TEST(KoAESCore, RefusesOtherKeySizes) {
    KoAESRoundKeys keys;
    const Bytes key(32, 1);
    for (uint32_t bits : {0u, 64u, 127u, 160u, 512u}) {
        EXPECT_FALSE(KoAESSetKey(key.data(), bits, &keys)) << bits;
        EXPECT_EQ(keys.rounds, 0u);
    }
    EXPECT_FALSE(KoAESSetKey(nullptr, 128, &keys));
}
