// CKoMD5 and CKoSHA1 as streams: usage pattern, write rules and digest texts.
#include "CryptoTestUtil.h"
#include "KoMD5.h"
#include "KoSHA1.h"

#include <gtest/gtest.h>

TEST(CKoMD5, EmptyAndKnownMessages) {
    CKoMD5 md5;
    md5.Reset();
    EXPECT_EQ(std::string(md5.GetDigestString().GetString()), std::string(32, '0'));
    md5.Flush();
    EXPECT_STREQ(md5.GetDigestString().GetString(), "d41d8cd98f00b204e9800998ecf8427e");
    md5.Reset();
    EXPECT_TRUE(md5.WriteString("message "));
    EXPECT_TRUE(md5.WriteString("digest"));
    md5.Flush();
    EXPECT_STREQ(md5.GetDigestString().GetString(), "f96b697d7cb7938d525a2f31aaf161d0");
    EXPECT_EQ(ToHex(md5.GetDigest(), 16), "f96b697d7cb7938d525a2f31aaf161d0");
}

TEST(CKoSHA1, EmptyAndKnownMessages) {
    CKoSHA1 sha;
    sha.Reset();
    EXPECT_EQ(std::string(sha.GetDigestString().GetString()), std::string(40, '0'));
    sha.Flush();
    EXPECT_STREQ(sha.GetDigestString().GetString(), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    sha.Reset();
    EXPECT_TRUE(sha.WriteString("ab"));
    EXPECT_TRUE(sha.WriteString("c"));
    sha.Flush();
    EXPECT_STREQ(sha.GetDigestString().GetString(), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(sha.GetDigestString().GetLength(), 40);
}

TEST(CKoDigestStreams, SplitWritesAcrossBlockBorders) {
    std::mt19937 rng(23);
    for (DWORD total : {55u, 56u, 63u, 64u, 65u, 200u}) {
        Bytes m = RandomBytes(rng, total);
        CKoMD5 md5Once, md5Split;
        CKoSHA1 shaOnce, shaSplit;
        md5Once.Reset();
        shaOnce.Reset();
        md5Split.Reset();
        shaSplit.Reset();
        md5Once.Write(m.data(), total, nullptr);
        shaOnce.Write(m.data(), total, nullptr);
        for (DWORD at = 0, piece = 1; at < total; at += piece, piece = piece * 2 + 1) {
            DWORD n = std::min(piece, total - at);
            DWORD done = 0;
            ASSERT_TRUE(md5Split.Write(m.data() + at, n, &done));
            EXPECT_EQ(done, n);
            ASSERT_TRUE(shaSplit.Write(m.data() + at, n, &done));
            EXPECT_EQ(done, n);
        }
        for (CKoMD5* d : {&md5Once, &md5Split})
            d->Flush();
        for (CKoSHA1* d : {&shaOnce, &shaSplit})
            d->Flush();
        EXPECT_STREQ(md5Split.GetDigestString().GetString(), md5Once.GetDigestString().GetString());
        EXPECT_STREQ(shaSplit.GetDigestString().GetString(), shaOnce.GetDigestString().GetString());
    }
}

TEST(CKoDigestStreams, WriteRules) {
    CKoMD5 md5;
    CKoSHA1 sha;
    md5.Reset();
    sha.Reset();
    DWORD done = 77;
    EXPECT_TRUE(md5.Write("x", 0, &done)); // MD5: a zero length succeeds with done 0
    EXPECT_EQ(done, 0u);
    done = 77;
    EXPECT_FALSE(sha.Write("x", 0, &done)); // SHA-1: fails and leaves done untouched
    EXPECT_EQ(done, 77u);
    EXPECT_FALSE(sha.Write(nullptr, 3, &done));
    EXPECT_EQ(done, 77u);
    EXPECT_FALSE(md5.Write(nullptr, 3, &done));
    char buf[4];
    EXPECT_FALSE(md5.Read(buf, 4, &done));
    EXPECT_FALSE(sha.Read(buf, 4, &done));
    sha.Flush();
    sha.Reset(); // a new digest needs Reset
    EXPECT_TRUE(sha.Write("a", 1, &done));
    EXPECT_EQ(done, 1u);
}

TEST(CKoSHA1, HmacMatchesTheCore) {
    BYTE a[20], b[20];
    CKoSHA1::HMAC("what do ya want for nothing?", 28, "Jefe", 4, a);
    EXPECT_EQ(ToHex(a, 20), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
    KoSHA1HMAC("what do ya want for nothing?", 28, "Jefe", 4, b);
    EXPECT_EQ(ToHex(a, 20), ToHex(b, 20));
}
