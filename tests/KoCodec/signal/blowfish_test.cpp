// Blowfish: published test vectors, and CFB-64 against OpenSSL.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "hvdiBlowfish.h"

#include <gtest/gtest.h>
#include <openssl/blowfish.h>

#include <cstring>
#include <vector>

namespace {
// Reads two digits per byte and stops at the terminator, so a trailing odd digit is dropped: "ABC"
// gives the single byte AB.
std::vector<uint8_t> Hex(const char* s) {
    std::vector<uint8_t> v;
    for (; s[0] && s[1]; s += 2)
        v.push_back(static_cast<uint8_t>(std::stoi(std::string(s, 2), nullptr, 16)));
    return v;
}
} // namespace

TEST(Blowfish, PublishedEcbVectors) {
    struct {
        const char *key, *plain, *cipher;
    } rows[] = {
        {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
        {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
        {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
        {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
        {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
    };
    // Shared by all rows, so each BlowfishSetKey must rebuild the whole schedule; anything left
    // from the previous row's key would spoil the next result.
    hvdiEncryptionKey k;
    for (auto& r : rows) {
        auto key = Hex(r.key), plain = Hex(r.plain), cipher = Hex(r.cipher);
        BlowfishSetKey(&k, static_cast<int>(key.size()), key.data());
        // The cipher works on two 32-bit words with the first byte most significant: bytes 01 23
        // 45 67 become 0x01234567.
        uint32_t block[2] = {(uint32_t{plain[0]} << 24) | (uint32_t{plain[1]} << 16) |
                                 (uint32_t{plain[2]} << 8) | plain[3],
                             (uint32_t{plain[4]} << 24) | (uint32_t{plain[5]} << 16) |
                                 (uint32_t{plain[6]} << 8) | plain[7]};
        BlowfishEncryptBlock(block, &k, true);
        uint32_t expect0 = (uint32_t{cipher[0]} << 24) | (uint32_t{cipher[1]} << 16) |
                           (uint32_t{cipher[2]} << 8) | cipher[3];
        uint32_t expect1 = (uint32_t{cipher[4]} << 24) | (uint32_t{cipher[5]} << 16) |
                           (uint32_t{cipher[6]} << 8) | cipher[7];
        EXPECT_EQ(block[0], expect0) << r.key;
        EXPECT_EQ(block[1], expect1) << r.key;
        // The block is transformed in place, so it holds the ciphertext here and decryption has to
        // bring the plaintext back.
        BlowfishEncryptBlock(block, &k, false);
        EXPECT_EQ(block[0] >> 24, plain[0]);
    }
}

TEST(Blowfish, Cfb64MatchesOpenSsl) {
    // A typical 16-byte key, then 72 bytes, which fills the 18 four-byte subkeys exactly, then 100
    // bytes, where the excess must have no effect.
    for (int keyLen : {16, 72, 100}) {
        std::vector<uint8_t> key(keyLen);
        for (int i = 0; i < keyLen; ++i)
            key[i] = static_cast<uint8_t>(i * 7 + 3);
        // 333 is 41 blocks of 8 plus 5 bytes, so the run also ends inside a block.
        std::vector<uint8_t> data(333);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<uint8_t>(i * 13);
        hvdiEncryptionKey ours;
        BlowfishSetKey(&ours, keyLen, key.data());
        BF_KEY ref;
        BF_set_key(&ref, keyLen > 72 ? 72 : keyLen, key.data()); // keys are cut to 72 bytes
        // Our coder works in place on a copy, which keeps data intact as the reference's input and
        // for the final comparison.
        std::vector<uint8_t> a = data, b(data.size());
        uint8_t ivA[8] = {}, ivB[8] = {};
        int posA = 0, posB = 0;
        // Split the run to carry the feedback state across calls.
        BlowfishCfb64(a.data(), a.data(), 100, &ours, ivA, &posA, true);
        // The first 100 bytes end 4 bytes into a block (100 = 12 * 8 + 4), so this call must
        // resume there from ivA and posA. Restarting at a block boundary would break the match
        // with the reference's single pass.
        BlowfishCfb64(a.data() + 100, a.data() + 100, 233, &ours, ivA, &posA, true);
        BF_cfb64_encrypt(data.data(), b.data(), static_cast<long>(data.size()), &ref, ivB, &posB,
                         BF_ENCRYPT);
        EXPECT_EQ(a, b) << keyLen;
        // No feedback state is passed in, so recovering data shows that hvdiCryptBlock starts from
        // the same zero vector and position 0 as the runs above.
        hvdiCryptBlock(b.data(), static_cast<int>(b.size()), &ours, false);
        EXPECT_EQ(b, data);
    }
}

TEST(Blowfish, BlocksStartFromTheSameKeyStream) {
    uint8_t key[16] = {1, 2, 3};
    hvdiEncryptionKey k;
    BlowfishSetKey(&k, 16, key);
    // In CFB the output is the input XORed with the key stream, so zero input exposes the key
    // stream itself.
    uint8_t a[33] = {}, b[33] = {};
    hvdiCryptBlock(a, 33, &k, true);
    hvdiCryptBlock(b, 33, &k, true);
    // Equal results mean the first call left nothing behind in the key that could shift the
    // second.
    EXPECT_EQ(std::memcmp(a, b, 33), 0);
    uint32_t zero[2] = {0, 0};
    BlowfishEncryptBlock(zero, &k, true);
    EXPECT_EQ(a[0], zero[0] >> 24); // first key-stream bytes: E(0)
    // The eighth byte is the low byte of the second word, which checks the byte order at the far
    // end of the block.
    EXPECT_EQ(a[7], zero[1] & 0xFF);
    hvdiCryptBlock(a, 33, &k, false);
    for (uint8_t x : a)
        EXPECT_EQ(x, 0);
}

TEST(Blowfish, PassPhraseKeyIsBlowfishOfItsMd5) {
    EXPECT_EQ(hvdiNewEncryptionKey(nullptr), nullptr);
    // MD5("") = d41d8cd98f00b204e9800998ecf8427e (RFC 1321 A.5)
    auto digest = Hex("d41d8cd98f00b204e9800998ecf8427e");
    hvdiEncryptionKey expected;
    BlowfishSetKey(&expected, 16, digest.data());
    hvdiEncryptionKey* key = hvdiNewEncryptionKey("");
    ASSERT_NE(key, nullptr);
    // Compares the whole object byte for byte, so every byte of the structure has to be determined
    // by the key alone.
    EXPECT_EQ(std::memcmp(key, &expected, sizeof expected), 0);
    // The caller owns the key it was given and releases it here; deleting null must do nothing.
    hvdiDeleteEncryptionKey(key);
    hvdiDeleteEncryptionKey(nullptr);
}
