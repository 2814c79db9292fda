// MD5, SHA-1 and HMAC-SHA1 cores: published known answers, split writes, OpenSSL agreement.
#include "CryptoTestUtil.h"
#include "KoMD5.h"
#include "KoSHA1.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace {

std::string MD5Hex(const Bytes& m) {
    KoMD5Context c;
    KoMD5Init(&c);
    KoMD5Update(&c, m.data(), m.size());
    uint8_t d[16];
    KoMD5Final(d, &c);
    return ToHex(d, 16);
}

std::string SHA1Hex(const Bytes& m) {
    KoSHA1Context c;
    EXPECT_EQ(KoSHA1Reset(&c), KO_SHA1_SUCCESS);
    EXPECT_EQ(KoSHA1Input(&c, m.data(), m.size()), KO_SHA1_SUCCESS);
    uint8_t d[20];
    EXPECT_EQ(KoSHA1Result(&c, d), KO_SHA1_SUCCESS);
    return ToHex(d, 20);
}

Bytes OpenSSLDigest(const EVP_MD* md, const Bytes& m) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int n = 0;
    EVP_Digest(m.data(), m.size(), out.data(), &n, md, nullptr);
    out.resize(n);
    return out;
}

} // namespace

TEST(KoMD5Core, Rfc1321TestSuite) {
    // RFC 1321 appendix A.5
    const std::pair<const char*, const char*> rows[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
         "0",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [text, digest] : rows)
        EXPECT_EQ(MD5Hex(FromText(text)), digest) << text;
}

TEST(KoSHA1Core, Fips180KnownAnswers) {
    EXPECT_EQ(SHA1Hex({}), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(SHA1Hex(FromText("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(SHA1Hex(FromText("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    EXPECT_EQ(SHA1Hex(Bytes(1000000, 'a')), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST(KoDigestCore, SplitWritesEqualOneShot) {
    std::mt19937 rng(7);
    for (size_t total : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 128u, 1000u}) {
        Bytes m = RandomBytes(rng, total);
        std::string md5 = MD5Hex(m), sha1 = SHA1Hex(m);
        for (size_t piece : {1u, 3u, 55u, 56u, 63u, 64u, 65u}) {
            KoMD5Context mc;
            KoMD5Init(&mc);
            KoSHA1Context sc;
            KoSHA1Reset(&sc);
            for (size_t at = 0; at < total; at += piece) {
                size_t n = std::min(piece, total - at);
                KoMD5Update(&mc, m.data() + at, n);
                ASSERT_EQ(KoSHA1Input(&sc, m.data() + at, n), KO_SHA1_SUCCESS);
            }
            uint8_t d[20];
            KoMD5Final(d, &mc);
            EXPECT_EQ(ToHex(d, 16), md5) << total << "/" << piece;
            KoSHA1Result(&sc, d);
            EXPECT_EQ(ToHex(d, 20), sha1) << total << "/" << piece;
        }
    }
}

TEST(KoDigestCore, AgreesWithOpenSSL) {
    std::mt19937 rng(11);
    for (size_t n = 0; n < 300; n += 7) {
        Bytes m = RandomBytes(rng, n);
        EXPECT_EQ(MD5Hex(m), ToHex(OpenSSLDigest(EVP_md5(), m))) << n;
        EXPECT_EQ(SHA1Hex(m), ToHex(OpenSSLDigest(EVP_sha1(), m))) << n;
    }
}

TEST(KoSHA1Core, ResultCodes) {
    KoSHA1Context c;
    uint8_t d[20];
    const uint8_t byte = 1;
    EXPECT_EQ(KoSHA1Reset(nullptr), KO_SHA1_NULL);
    EXPECT_EQ(KoSHA1Input(nullptr, &byte, 0), KO_SHA1_SUCCESS); // empty input first
    EXPECT_EQ(KoSHA1Input(nullptr, &byte, 1), KO_SHA1_NULL);
    KoSHA1Reset(&c);
    EXPECT_EQ(KoSHA1Input(&c, nullptr, 1), KO_SHA1_NULL);
    EXPECT_EQ(KoSHA1Result(&c, nullptr), KO_SHA1_NULL);
    EXPECT_EQ(KoSHA1Result(nullptr, d), KO_SHA1_NULL);
    EXPECT_EQ(KoSHA1Result(&c, d), KO_SHA1_SUCCESS);
    uint8_t again[20];
    EXPECT_EQ(KoSHA1Result(&c, again), KO_SHA1_SUCCESS); // a second result repeats the digest
    EXPECT_EQ(ToHex(again, 20), ToHex(d, 20));
    EXPECT_EQ(KoSHA1Input(&c, &byte, 1), KO_SHA1_STATE_ERROR);
    EXPECT_EQ(c.corrupted, uint32_t(KO_SHA1_STATE_ERROR));
    EXPECT_EQ(KoSHA1Result(&c, d), KO_SHA1_STATE_ERROR);
    EXPECT_EQ(KoSHA1Reset(&c), KO_SHA1_SUCCESS); // reset makes the context usable again
    EXPECT_EQ(KoSHA1Input(&c, &byte, 1), KO_SHA1_SUCCESS);
}

TEST(KoSHA1Core, BitLengthOverflowCorrupts) {
    KoSHA1Context c;
    KoSHA1Reset(&c);
    c.lengthHigh = 0xFFFFFFFFu;
    c.lengthLow = 0xFFFFFFE8u; // room for two more bytes: the third carries out of 64 bits
    uint8_t three[3] = {1, 2, 3};
    EXPECT_EQ(KoSHA1Input(&c, three, 2), KO_SHA1_SUCCESS);
    EXPECT_EQ(KoSHA1Input(&c, three, 1), KO_SHA1_NULL);
    EXPECT_EQ(c.corrupted, uint32_t(KO_SHA1_NULL));
    EXPECT_EQ(KoSHA1Input(&c, three, 1), KO_SHA1_NULL);
}

TEST(KoSHA1HMAC, Rfc2202Cases) {
    struct Row {
        Bytes key;
        Bytes data;
        const char* digest;
    } rows[] = {
        {Bytes(20, 0x0b), FromText("Hi There"), "b617318655057264e28bc0b6fb378c8ef146be00"},
        {FromText("Jefe"), FromText("what do ya want for nothing?"),
         "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {Bytes(20, 0xaa), Bytes(50, 0xdd), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {FromHex("0102030405060708090a0b0c0d0e0f10111213141516171819"), Bytes(50, 0xcd),
         "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {Bytes(20, 0x0c), FromText("Test With Truncation"),
         "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
        {Bytes(80, 0xaa), FromText("Test Using Larger Than Block-Size Key - Hash Key First"),
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {Bytes(80, 0xaa),
         FromText("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
         "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
    };
    int n = 1;
    for (const Row& r : rows) {
        uint8_t d[20];
        KoSHA1HMAC(r.data.data(), r.data.size(), r.key.data(), r.key.size(), d);
        EXPECT_EQ(ToHex(d, 20), r.digest) << "case " << n++;
    }
}

TEST(KoSHA1HMAC, KeyAtAndPastTheBlockAndEmptyText) {
    // A 64-byte key is used as it stands; 65 bytes are first hashed (RFC 2104 section 2).
    const Bytes keyBytes(200, 0x5a);
    for (size_t keyLength : {0u, 63u, 64u, 65u, 200u}) {
        Bytes key(keyBytes.begin(), keyBytes.begin() + long(keyLength));
        Bytes expected(20);
        unsigned int n = 0;
        const uint8_t empty = 0;
        HMAC(EVP_sha1(), key.data(), int(key.size()), &empty, 0, expected.data(), &n);
        uint8_t d[20];
        KoSHA1HMAC(&empty, 0, keyBytes.data(), keyLength, d);
        EXPECT_EQ(ToHex(d, 20), ToHex(expected)) << keyLength;
    }
}

TEST(KoSHA1HMAC, NullArguments) {
    uint8_t d[20];
    std::fill(d, d + 20, 0xEE);
    KoSHA1HMAC(nullptr, 3, "key", 3, d);
    EXPECT_EQ(ToHex(d, 20), std::string(40, '0'));
    std::fill(d, d + 20, 0xEE);
    KoSHA1HMAC("abc", 3, nullptr, 0, d);
    EXPECT_EQ(ToHex(d, 20), std::string(40, '0'));
    KoSHA1HMAC("abc", 3, "key", 3, nullptr); // nothing to write to: no crash
}
