// CKoDES and CKoAES as stream filters: key derivation, block rules, failure handling, and the
// equivalences with single DES, triple DES and AES under the derived keys (OpenSSL).
#include "CryptoTestUtil.h"
#include "KoAES.h"
#include "KoDES.h"
#include "TestStreams.h"

#define OPENSSL_SUPPRESS_DEPRECATED 1 // single-key DES is reached only through the old API
#include <gtest/gtest.h>
#include <openssl/des.h>
#include <openssl/evp.h>

#include <cstring>

namespace {

const Bytes kDerivationKey = FromHex("0123456789ABCDEFFEDCBA987654321089ABCDEF01234567");

// The pass-phrase key, computed here from its description: XOR up to n 7-bit bytes into the
// running key, encipher it as one n-byte block under the derivation key, repeat.
Bytes ReferenceKey(const std::string& pass, int keyMode) {
    const size_t n = size_t(8 * keyMode);
    KoDESKeySet d;
    if (keyMode == 3)
        KoDESSetKey3(kDerivationKey.data(), true, &d);
    else
        KoDESSetKey2(kDerivationKey.data(), true, &d);
    Bytes k(kDerivationKey.begin(), kDerivationKey.begin() + long(n));
    size_t at = 0;
    do {
        for (size_t i = 0; i < n && at < pass.size(); ++i)
            k[i] ^= uint8_t(pass[at++]) & 0x7F;
        if (n == 8)
            KoDESBlock8(d, k.data());
        else if (n == 16)
            KoDESBlock16(d, k.data());
        else
            KoDESBlock24(d, k.data());
    } while (at < pass.size());
    return k;
}

Bytes DESEncrypt(const std::string& pass, const Bytes& plain, int keyMode = 3, int blockMode = 3) {
    CKoMemoryStream out;
    CKoDES des;
    des.OpenWrite(pass.c_str(), &out, keyMode, blockMode);
    EXPECT_TRUE(des.IsOpen());
    DWORD done = 0;
    EXPECT_TRUE(des.Write(plain.data(), DWORD(plain.size()), &done));
    EXPECT_EQ(done, plain.size());
    des.Flush();
    return Bytes(out.GetBuffer(), out.GetBuffer() + out.GetSize());
}

Bytes DESDecrypt(const std::string& pass, const Bytes& cipher, DWORD want) {
    CKoMemoryStream in;
    in.Write(cipher.data(), DWORD(cipher.size()), nullptr);
    CKoDES des;
    des.OpenRead(pass.c_str(), &in, 3, 3);
    Bytes plain(want);
    DWORD done = 0;
    EXPECT_TRUE(des.Read(plain.data(), want, &done));
    plain.resize(done);
    des.Flush();
    return plain;
}

Bytes AESEncrypt(const std::string& pass, const Bytes& plain, DWORD bits) {
    CKoMemoryStream out;
    CKoAES aes;
    aes.OpenWrite(pass.c_str(), &out, bits);
    EXPECT_TRUE(aes.IsOpen());
    EXPECT_TRUE(aes.Write(plain.data(), DWORD(plain.size()), nullptr));
    aes.Flush();
    return Bytes(out.GetBuffer(), out.GetBuffer() + out.GetSize());
}

Bytes OpenSSLEcb(const EVP_CIPHER* cipher, const Bytes& key, const Bytes& in) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, cipher, nullptr, key.data(), nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    Bytes out(in.size() + 32);
    int n = 0;
    EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), int(in.size()));
    EVP_CIPHER_CTX_free(ctx);
    out.resize(size_t(n));
    return out;
}

Bytes Digest(const EVP_MD* md, const std::string& text) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int n = 0;
    EVP_Digest(text.data(), text.size(), out.data(), &n, md, nullptr);
    out.resize(n);
    return out;
}

} // namespace

TEST(CKoDES, CipherLengthsInWholeBlocks) {
    struct Row {
        int blockMode;
        size_t plain, cipher;
    } rows[] = {{3, 0, 0},   {3, 1, 24},  {3, 17, 24}, {3, 24, 24}, {3, 25, 48},
                {2, 17, 32}, {2, 25, 32}, {1, 17, 24}, {1, 25, 32}, {3, 1024, 1032}};
    for (const Row& r : rows)
        EXPECT_EQ(DESEncrypt("pw", Bytes(r.plain, 0x41), 3, r.blockMode).size(), r.cipher)
            << r.blockMode << "/" << r.plain;
}

TEST(CKoDES, LastBlockIsZeroFilledAndReadsBack) {
    Bytes plain(25);
    for (size_t i = 0; i < plain.size(); ++i)
        plain[i] = uint8_t(i + 1);
    Bytes cipher = DESEncrypt("secret", plain);
    ASSERT_EQ(cipher.size(), 48u);
    // The second block is the 25th byte and 23 zeros, enciphered on its own.
    KoDESKeyState state;
    ASSERT_TRUE(CKoDES::MakeKeyState(&state, "secret", true, 3, 3));
    Bytes second(24, 0);
    second[0] = 25;
    KoDESBlock24(state.keys, second.data());
    EXPECT_EQ(Bytes(cipher.begin() + 24, cipher.end()), second);

    Bytes all = DESDecrypt("secret", cipher, 48);
    Bytes expected = plain;
    expected.resize(48, 0);
    EXPECT_EQ(all, expected);
    EXPECT_EQ(DESDecrypt("secret", cipher, 25), plain);
}

TEST(CKoDES, DerivedKeys) {
    struct Row {
        const char* pass;
        int keyMode;
    } rows[] = {
        {"", 3}, // one step over the derivation key
        {"abc", 1},
        {"abc", 2},
        {"abc", 3},
        {"12345678", 1},  // exactly n bytes: one step
        {"123456789", 1}, // n + 1: two steps
        {"abcdefghijklmnopqrstuvwx", 3},
        {"abcdefghijklmnopqrstuvwxy", 3},
        {"a much longer pass phrase of more than forty-eight bytes in all", 3},
    };
    for (const Row& r : rows) {
        Bytes k = ReferenceKey(r.pass, r.keyMode);
        KoDESKeyState state;
        ASSERT_TRUE(CKoDES::MakeKeyState(&state, r.pass, true, r.keyMode, 1));
        KoDESKeySet expected;
        if (r.keyMode == 1)
            KoDESSetKey(k.data(), true, &expected.first);
        else if (r.keyMode == 2)
            KoDESSetKey2(k.data(), true, &expected);
        else
            KoDESSetKey3(k.data(), true, &expected);
        EXPECT_EQ(std::memcmp(&state.keys, &expected, sizeof expected), 0) << r.pass;
        EXPECT_EQ(state.blockSize, 8u);
    }
}

TEST(CKoDES, TopBitsOfThePassPhraseAreIgnored) {
    Bytes plain = FromText("the same key either way");
    EXPECT_EQ(DESEncrypt("abc", plain), DESEncrypt("\xE1\xE2\xE3", plain));
    EXPECT_NE(DESEncrypt("abc", plain), DESEncrypt("abd", plain));
}

TEST(CKoDES, KeyMode1BlockMode1IsSingleDes) {
    std::mt19937 rng(29);
    Bytes plain = RandomBytes(rng, 40);
    Bytes key = ReferenceKey("single", 1);
    DES_cblock k;
    std::memcpy(k, key.data(), 8);
    DES_key_schedule ks;
    DES_set_key_unchecked(&k, &ks);
    Bytes expected(40);
    for (size_t at = 0; at < 40; at += 8)
        DES_ecb_encrypt(reinterpret_cast<const_DES_cblock*>(plain.data() + at),
                        reinterpret_cast<DES_cblock*>(expected.data() + at), &ks, DES_ENCRYPT);
    EXPECT_EQ(ToHex(DESEncrypt("single", plain, 1, 1)), ToHex(expected));
}

TEST(CKoDES, KeyMode3BlockMode1IsTripleDes) {
    std::mt19937 rng(31);
    Bytes plain = RandomBytes(rng, 48);
    Bytes expected = OpenSSLEcb(EVP_des_ede3_ecb(), ReferenceKey("triple", 3), plain);
    EXPECT_EQ(ToHex(DESEncrypt("triple", plain, 3, 1)), ToHex(expected));
}

TEST(CKoDES, EveryModeRoundTrips) {
    std::mt19937 rng(37);
    Bytes plain = RandomBytes(rng, 100);
    const std::pair<int, int> modes[] = {{1, 1}, {2, 1}, {2, 2}, {2, 3}, {3, 1}, {3, 2}, {3, 3}};
    for (auto [keyMode, blockMode] : modes) {
        Bytes cipher = DESEncrypt("pw", plain, keyMode, blockMode);
        CKoMemoryStream in;
        in.Write(cipher.data(), DWORD(cipher.size()), nullptr);
        CKoDES des;
        des.OpenRead("pw", &in, keyMode, blockMode);
        Bytes back(100);
        DWORD done = 0;
        ASSERT_TRUE(des.Read(back.data(), 100, &done));
        EXPECT_EQ(done, 100u);
        EXPECT_EQ(back, plain) << keyMode << "/" << blockMode;
    }
}

TEST(CKoDES, UnknownModesLeaveTheObjectClosed) {
    const std::pair<int, int> modes[] = {{0, 3}, {4, 3}, {3, 0}, {3, 4}, {1, 2}, {1, 3}};
    for (auto [keyMode, blockMode] : modes) {
        CKoMemoryStream out;
        CKoDES des;
        des.OpenWrite("pw", &out, keyMode, blockMode);
        EXPECT_FALSE(des.IsOpen()) << keyMode << "/" << blockMode;
        EXPECT_FALSE(des.Write("abc", 3, nullptr));
        EXPECT_EQ(out.Reference(), 2); // no reference was kept
        out.Unreference();
    }
    CKoDES des;
    des.OpenWrite("pw", nullptr, 3, 3);
    EXPECT_FALSE(des.IsOpen());
}

TEST(CKoDES, WrongModeCallsFail) {
    CKoMemoryStream s;
    s.Write(Bytes(24, 1).data(), 24, nullptr);
    CKoDES des;
    BYTE buf[24];
    DWORD done = 5;
    EXPECT_FALSE(des.Read(buf, 24, &done)); // closed
    EXPECT_FALSE(des.Write(buf, 24, &done));
    des.OpenWrite("pw", &s, 3, 3);
    EXPECT_FALSE(des.Read(buf, 24, &done));
    des.OpenRead("pw", &s, 3, 3);
    EXPECT_FALSE(des.Write(buf, 24, &done));
    EXPECT_TRUE(des.Read(buf, 24, &done));
}

TEST(CKoDES, ReopeningFinishesTheEarlierUse) {
    CKoMemoryStream first, second;
    CKoDES des;
    des.OpenWrite("pw", &first, 3, 3);
    des.Write("abc", 3, nullptr);
    EXPECT_EQ(first.GetSize(), 0u);
    des.OpenWrite("pw", &second, 3, 3);
    EXPECT_EQ(first.GetSize(), 24u); // the pending block went to the earlier target
    EXPECT_EQ(first.Reference(), 2); // and its reference was dropped
    first.Unreference();
    des.Flush();
    EXPECT_EQ(second.GetSize(), 0u);
}

TEST(CKoDES, TargetTakingFewBytesPerCallGivesTheSameCipherText) {
    Bytes plain = FromText("a message long enough for several blocks of cipher text");
    Bytes whole = DESEncrypt("pw", plain);
    CTestStream target;
    target.perCall = 5;
    CKoDES des;
    des.OpenWrite("pw", &target, 3, 3);
    for (BYTE b : plain)
        ASSERT_TRUE(des.Write(&b, 1, nullptr));
    des.Flush();
    EXPECT_EQ(target.data, whole);
    EXPECT_EQ(target.Count(), 1);
}

TEST(CKoDES, FailingTargetEndsTheStream) {
    CTestStream target;
    target.failWriteAt = 1; // the second block fails
    CKoDES des;
    des.OpenWrite("pw", &target, 3, 3);
    DWORD done = 9;
    EXPECT_TRUE(des.Write(Bytes(24, 1).data(), 24, &done));
    EXPECT_FALSE(des.Write(Bytes(24, 2).data(), 24, &done));
    EXPECT_EQ(done, 0u);
    EXPECT_FALSE(des.Write(Bytes(3, 3).data(), 3, &done)); // ended
    des.Flush();                                           // writes nothing more
    EXPECT_EQ(target.data.size(), 24u);
    EXPECT_EQ(target.writes, 2);
}

TEST(CKoDES, SourceTricklingOrFailing) {
    Bytes plain(60);
    for (size_t i = 0; i < plain.size(); ++i)
        plain[i] = uint8_t(3 * i);
    Bytes cipher = DESEncrypt("pw", plain);
    {
        CTestStream source;
        source.data = cipher;
        source.perCall = 1;
        CKoDES des;
        des.OpenRead("pw", &source, 3, 3);
        Bytes back(60);
        DWORD done = 0;
        ASSERT_TRUE(des.Read(back.data(), 7, &done)); // pieces across block borders
        ASSERT_EQ(done, 7u);
        ASSERT_TRUE(des.Read(back.data() + 7, 53, &done));
        ASSERT_EQ(done, 53u);
        EXPECT_EQ(back, plain);
    }
    {
        CTestStream source;
        source.data = cipher;
        source.perCall = 24;
        source.failReadAt = 1; // the second block's read fails
        CKoDES des;
        des.OpenRead("pw", &source, 3, 3);
        Bytes back(60);
        DWORD done = 0;
        ASSERT_TRUE(des.Read(back.data(), 60, &done));
        EXPECT_EQ(done, 24u); // what was delivered before the failure
        EXPECT_EQ(Bytes(back.begin(), back.begin() + 24), Bytes(plain.begin(), plain.begin() + 24));
        EXPECT_FALSE(des.Read(back.data(), 60, &done)); // ended, nothing left
    }
    {
        CKoMemoryStream empty;
        CKoDES des;
        des.OpenRead("pw", &empty, 3, 3);
        BYTE b[4];
        DWORD done = 9;
        EXPECT_TRUE(des.Read(b, 4, &done));
        EXPECT_EQ(done, 0u);
    }
}

TEST(CKoDES, ExceptionsOfTheAttachedStreamBecomeFailures) {
    CTestStream target;
    target.throwOnWrite = true;
    CKoDES des;
    des.OpenWrite("pw", &target, 3, 3);
    DWORD done = 9;
    EXPECT_FALSE(des.Write(Bytes(24, 1).data(), 24, &done));
    des.Flush();
    EXPECT_EQ(target.Count(), 1);

    CTestStream source;
    source.data = Bytes(24, 1);
    source.throwOnRead = true;
    des.OpenRead("pw", &source, 3, 3);
    BYTE buf[24];
    EXPECT_FALSE(des.Read(buf, 24, &done));
    des.Flush();
    EXPECT_EQ(source.Count(), 1);
}

TEST(CKoAES, KeysComeFromTheDigestsOfThePassPhrase) {
    const char* pass = "correct horse";
    Bytes sha = Digest(EVP_sha1(), pass), md5 = Digest(EVP_md5(), pass);
    Bytes material = sha;
    material.insert(material.end(), md5.begin(), md5.end());
    std::mt19937 rng(41);
    Bytes plain = RandomBytes(rng, 64);
    struct Row {
        DWORD bits;
        const EVP_CIPHER* cipher;
    } rows[] = {{128, EVP_aes_128_ecb()}, {192, EVP_aes_192_ecb()}, {256, EVP_aes_256_ecb()}};
    for (const Row& r : rows) {
        Bytes key(material.begin(), material.begin() + long(r.bits / 8));
        EXPECT_EQ(ToHex(AESEncrypt(pass, plain, r.bits)), ToHex(OpenSSLEcb(r.cipher, key, plain)))
            << r.bits;
    }
}

TEST(CKoAES, EmptyPassPhraseAndHighBytes) {
    Bytes plain(16, 0x33);
    Bytes key = Digest(EVP_sha1(), "");
    key.resize(16);
    EXPECT_EQ(AESEncrypt("", plain, 128), OpenSSLEcb(EVP_aes_128_ecb(), key, plain));
    // Every bit of every byte counts (unlike the DES derivation).
    EXPECT_NE(AESEncrypt("abc", plain, 128), AESEncrypt("\xE1\xE2\xE3", plain, 128));
}

TEST(CKoAES, CipherLengthsAndZeroFill) {
    Bytes plain(17);
    for (size_t i = 0; i < 17; ++i)
        plain[i] = uint8_t(0xA0 + i);
    EXPECT_EQ(AESEncrypt("k", Bytes(16, 1), 128).size(), 16u);
    EXPECT_EQ(AESEncrypt("k", {}, 128).size(), 0u);
    Bytes cipher = AESEncrypt("k", plain, 128);
    ASSERT_EQ(cipher.size(), 32u);
    KoAESKeyState state;
    ASSERT_TRUE(CKoAES::MakeKeyState(&state, "k", true, 128));
    Bytes second(16, 0);
    second[0] = plain[16];
    CKoAES::EncryptBlock(&state, second.data());
    EXPECT_EQ(Bytes(cipher.begin() + 16, cipher.end()), second);

    CKoMemoryStream in;
    in.Write(cipher.data(), 32, nullptr);
    CKoAES aes;
    aes.OpenRead("k", &in, 128);
    Bytes back(17);
    DWORD done = 0;
    ASSERT_TRUE(aes.Read(back.data(), 17, &done));
    EXPECT_EQ(done, 17u);
    EXPECT_EQ(back, plain);
}

TEST(CKoAES, RefusalsAndWrongModes) {
    for (DWORD bits : {0u, 64u, 100u, 512u}) {
        CKoMemoryStream out;
        CKoAES aes;
        aes.OpenWrite("k", &out, bits);
        EXPECT_FALSE(aes.IsOpen()) << bits;
        EXPECT_FALSE(aes.Write("a", 1, nullptr));
    }
    CKoMemoryStream s;
    CKoAES aes;
    BYTE buf[16];
    aes.OpenWrite("k", &s, 256);
    EXPECT_FALSE(aes.Read(buf, 16, nullptr));
    aes.OpenRead("k", &s, 256);
    EXPECT_FALSE(aes.Write(buf, 16, nullptr));
    aes.OpenRead("k", nullptr, 256);
    EXPECT_FALSE(aes.IsOpen());
}
