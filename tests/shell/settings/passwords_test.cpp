// Stored passwords: 1032-byte triple-DES values, precedence, cutting, the pass phrase.
#include "DovPasswords.h"
#include "KoDES.h"
#include "KoStream.h"
#include "SettingsFixture.h"

#include <string>

namespace {

using StoredPasswords = SettingsFixture;

std::string Hex(const std::string& bytes, size_t count) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < count && i < bytes.size(); ++i) {
        auto b = static_cast<unsigned char>(bytes[i]);
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

TEST_F(StoredPasswords, RoundTripIs1032Bytes) {
    DovSetPasswordSetting("general:Password", "abc", false);
    uint32_t type = 0;
    std::string stored = HiveValue("general:Password", &type);
    EXPECT_EQ(type, platform::kRegBinary);
    EXPECT_EQ(stored.size(), kDovStoredPasswordBytes);
    EXPECT_EQ(stored.find("abc"), std::string::npos);
    EXPECT_STREQ(DovGetPasswordSetting("general:Password", "dflt").GetString(), "abc");
}

TEST_F(StoredPasswords, KnownCipherText) {
    // The built-in pass phrase, modes 3 and 3; pinned so that a change of the pass phrase, of
    // the key derivation or of the block form, each of which loses every stored password,
    // cannot pass unnoticed.
    DovSetPasswordSetting("general:Password", "abc", false);
    std::string stored = HiveValue("general:Password");
    ASSERT_EQ(stored.size(), kDovStoredPasswordBytes);
    EXPECT_EQ(Hex(stored, 24), "81c55b66865efc469c7bcabbdf9544e0c9eae998610fe9c0");
    // Every later block enciphers 24 zero bytes (ECB): all 42 of them are equal.
    for (size_t block = 2; block < kDovStoredPasswordBytes / 24; ++block)
        EXPECT_EQ(stored.substr(block * 24, 24), stored.substr(24, 24)) << block;
    EXPECT_EQ(Hex(stored.substr(24), 24), "97edb19c104c2848658c08693975ce03d5a2bc7ebb0c5ac1");
    // The block form itself, without the stream, turns the first block back into the text.
    KoDESKeyState state;
    ASSERT_TRUE(
        CKoDES::MakeKeyState(&state, DovGetPasswordPassPhrase(Root()).GetString(), false, 3, 3));
    uint8_t block[24];
    std::memcpy(block, stored.data(), sizeof block);
    KoDESBlock24(state.keys, block);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(block), sizeof block),
              std::string("abc") + std::string(21, '\0'));
}

TEST_F(StoredPasswords, EmptyPasswordFallsThrough) {
    Load("[general]\nPassword=fromMap\n");
    DovSetPasswordSetting("general:Password", "", false);
    EXPECT_EQ(HiveValue("general:Password").size(), kDovStoredPasswordBytes);
    EXPECT_STREQ(DovGetPasswordSetting("general:Password", "").GetString(), "fromMap");
    EXPECT_STREQ(DovGetPasswordSetting("general:Password", "dflt").GetString(), "fromMap");
    // Without a registry value a non-empty default is returned without looking at the map.
    KoRegDeleteValue(HKEY_CURRENT_USER, CDovSettingsStore::kDefaultSettingsRoot,
                     "general:Password");
    EXPECT_STREQ(DovGetPasswordSetting("general:Password", "dflt").GetString(), "dflt");
    EXPECT_STREQ(DovGetPasswordSetting("general:Missing", "").GetString(), "");
}

TEST_F(StoredPasswords, PermanentKeyIgnoresTheRegistry) {
    Load("[general]\nPassword=fixed\n[permanent]\ngeneral:Password=1\n");
    DovSetPasswordSetting("general:Password", "mine", false);
    EXPECT_EQ(HiveValue("general:Password").size(), kDovStoredPasswordBytes);
    EXPECT_STREQ(DovGetPasswordSetting("general:Password", "").GetString(), "fixed");
}

TEST_F(StoredPasswords, MemoryOnlyWrites) {
    Load("[general]\nPassword=map\n");
    DovSetPasswordSetting("general:Password", "stored", false);
    // The map's current text: nothing changes and the enciphered value stays in force.
    DovSetPasswordSetting("general:Password", "map", true);
    EXPECT_EQ(HiveValue("general:Password").size(), kDovStoredPasswordBytes);
    EXPECT_STREQ(DovGetPasswordSetting("general:Password", "").GetString(), "stored");
    // Another text: the registry value goes, the plain text lands in the map.
    DovSetPasswordSetting("general:Password", "plain", true);
    EXPECT_EQ(HiveValue("general:Password"), "<none>");
    EXPECT_EQ(MapValue("general:Password"), "plain");
    EXPECT_STREQ(DovGetPasswordSetting("general:Password", "").GetString(), "plain");
}

TEST_F(StoredPasswords, WrittenEvenWhenUnchanged) {
    DovSetPasswordSetting("general:Password", "same", false);
    std::string first = HiveValue("general:Password");
    KoRegDeleteValue(HKEY_CURRENT_USER, CDovSettingsStore::kDefaultSettingsRoot,
                     "general:Password");
    DovSetPasswordSetting("general:Password", "same", false);
    EXPECT_EQ(HiveValue("general:Password"), first);
}

TEST_F(StoredPasswords, LongPasswordsAreCutAtACharacterBoundary) {
    std::string ascii(1100, 'a');
    DovSetPasswordSetting("p:ascii", ascii.c_str(), false);
    EXPECT_EQ(std::string(DovGetPasswordSetting("p:ascii", "").GetString()), ascii.substr(0, 1022));
    // 1021 ASCII bytes and a two-byte character: the character would end at byte 1023.
    std::string split = std::string(1021, 'b') + "\xC3\xA9" + "tail";
    DovSetPasswordSetting("p:split", split.c_str(), false);
    EXPECT_EQ(std::string(DovGetPasswordSetting("p:split", "").GetString()), split.substr(0, 1021));
    // 1020 bytes and the same character end exactly at 1022.
    std::string fits = std::string(1020, 'c') + "\xC3\xA9" + "tail";
    DovSetPasswordSetting("p:fits", fits.c_str(), false);
    EXPECT_EQ(std::string(DovGetPasswordSetting("p:fits", "").GetString()), fits.substr(0, 1022));
}

struct CutRow {
    const char* text;
    size_t limit;
    size_t cut;
};
const CutRow kCuts[] = {
    {"abcdef", 10, 6},
    {"abcdef", 3, 3},
    {"a\xE2\x82\xAC"
     "b",
     1, 1},
    {"a\xE2\x82\xAC"
     "b",
     2, 1},
    {"a\xE2\x82\xAC"
     "b",
     3, 1},
    {"a\xE2\x82\xAC"
     "b",
     4, 4},
    {"a\xF0\x9F\x98\x80", 4, 1},
    {"a\xF0\x9F\x98\x80", 5, 5},
    {"ab\x80\x80\x80\x80x", 4, 4}, // raw continuation bytes stand alone
};

TEST(StoredPasswordCut, Utf8Table) {
    for (const CutRow& row : kCuts) {
        SCOPED_TRACE(row.limit);
        EXPECT_EQ(DovUtf8CutLength(row.text, std::strlen(row.text), row.limit), row.cut);
    }
}

TEST_F(StoredPasswords, MachinePassPhraseReplacesTheBuiltInOne) {
    CKoString root(CDovSettingsStore::kDefaultSettingsRoot);
    DovSetPasswordSetting("general:Password", "abc", false);
    std::string builtIn = HiveValue("general:Password");
    ASSERT_TRUE(KoRegWriteString(HKEY_LOCAL_MACHINE, root, kDovPassPhraseValueName, "site phrase"));
    EXPECT_STREQ(DovGetPasswordPassPhrase(root).GetString(), "site phrase");
    // Under another pass phrase the old value deciphers to something else.
    EXPECT_STRNE(DovGetPasswordSetting("general:Password", "").GetString(), "abc");
    DovSetPasswordSetting("general:Password", "abc", false);
    EXPECT_NE(HiveValue("general:Password"), builtIn);
    EXPECT_STREQ(DovGetPasswordSetting("general:Password", "").GetString(), "abc");
    ASSERT_TRUE(KoRegWriteString(HKEY_LOCAL_MACHINE, root, kDovPassPhraseValueName, ""));
    EXPECT_EQ(DovGetPasswordPassPhrase(root).GetLength(), 47);
}

TEST_F(StoredPasswords, ForeignValuesReadAsWhatTheyDecipherTo) {
    BYTE shortValue[5] = {1, 2, 3, 4, 5};
    ASSERT_TRUE(KoRegWriteBinary(HKEY_CURRENT_USER, CDovSettingsStore::kDefaultSettingsRoot,
                                 "p:short", shortValue, sizeof shortValue));
    CKoString text = DovGetPasswordSetting("p:short", "");
    EXPECT_LE(text.GetLength(), 5);
    ASSERT_TRUE(KoRegWriteBinary(HKEY_CURRENT_USER, CDovSettingsStore::kDefaultSettingsRoot,
                                 "p:empty", shortValue, 0));
    EXPECT_STREQ(DovGetPasswordSetting("p:empty", "d").GetString(), "d");
}

} // namespace
