// The UTF-8/UTF-16 codec of CKoString and the key hashes of string maps.
#include "KoAlloc.h"
#include "KoString.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string Encode(char16_t unit) {
    char buffer[4] = {};
    char* p = buffer;
    KoUtf8EncodeChar(unit, &p);
    return std::string(buffer, static_cast<size_t>(p - buffer));
}

std::vector<char16_t> DecodeAll(const char* text) {
    std::vector<char16_t> units;
    while (*text != '\0')
        units.push_back(KoUtf8DecodeChar(&text));
    return units;
}

} // namespace

TEST(KoUtf8, EncodeVectors) {
    struct Row {
        char16_t unit;
        const char* bytes;
    } rows[] = {
        {u'A', "A"},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0xA9, "\xC2\xA9"}, // standard UTF-8 for every unit from 0x80 up
        {0xBF, "\xC2\xBF"},
        {0xE9, "\xC3\xA9"},
        {0xFF, "\xC3\xBF"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0x20AC, "\xE2\x82\xAC"},
        {0xD800, "\xED\xA0\x80"}, // a surrogate on its own, one unit per sequence
        {0xFFFF, "\xEF\xBF\xBF"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(Encode(r.unit), r.bytes) << std::hex << int(r.unit);
}

TEST(KoUtf8, DecodeIsTolerant) {
    struct Row {
        const char* bytes;
        std::vector<char16_t> units;
    } rows[] = {
        {"\xA9", {0xA9}}, // a lone continuation byte stands for itself
        {"\xC3\xA9", {0xE9}},
        {"\xE2\x82\xAC", {0x20AC}},
        {"\xE2\x82"
         "A",
         {0xE2, 0x82, u'A'}}, // incomplete sequence: bytes taken alone
        {"\xC3", {0xC3}},     // the NUL ends the test
        {"\xF8\xFF", {0xF8, 0xFF}},
        {"\xF0\x9F\x98\x80"
         "x",
         {0xFFFD, u'x'}}, // a 4-byte sequence is one unit
        {"\xF0\x9F\x98", {0xF0, 0x9F, 0x98}},
        {"\xC1\xBF", {0x7F}},       // overlong forms are not checked, except those of 0, which
        {"\xC0\x80", {0xC0, 0x80}}, // would end the UTF-16 copy early
        {"\xE0\x80\x80", {0xE0, 0x80, 0x80}},
    };
    for (const Row& r : rows)
        EXPECT_EQ(DecodeAll(r.bytes), r.units) << r.bytes;
    const char* null = nullptr;
    EXPECT_EQ(KoUtf8DecodeChar(&null), 0);
    const char* p = "\xE2\x82\xAC"
                    "b";
    KoUtf8SkipChar(&p);
    EXPECT_STREQ(p, "b");
}

TEST(KoUtf8, EveryUnitRoundTrips) {
    for (uint32_t u = 0; u <= 0xFFFF; ++u) {
        std::string bytes = Encode(static_cast<char16_t>(u));
        const char* p = bytes.c_str();
        ASSERT_EQ(KoUtf8DecodeChar(&p), u) << std::hex << u;
        ASSERT_EQ(p, bytes.c_str() + bytes.size()) << std::hex << u;
    }
}

TEST(KoUtf8, WholeTextConversions) {
    EXPECT_EQ(KoUtf8ToWide(nullptr), nullptr);
    EXPECT_EQ(KoUtf8ToWide(""), nullptr);
    EXPECT_EQ(KoWideToUtf8(nullptr), nullptr);
    char* empty = KoWideToUtf8(u"");
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty, "");
    KoFree(&empty);

    std::u16string all;
    for (uint32_t u = 1; u <= 0xFFFF; ++u)
        all.push_back(static_cast<char16_t>(u));
    char* utf8 = KoWideToUtf8(all.c_str());
    ASSERT_NE(utf8, nullptr);
    char16_t* back = KoUtf8ToWide(utf8);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(std::u16string(back), all);
    CKoString s(all.c_str());
    EXPECT_EQ(s.GetCharCount(), 0xFFFF);
    EXPECT_EQ(std::u16string(s.GetWide()), all);
    KoFree(&utf8);
    KoFree(&back);

    CKoString overlongZero("a\xC0\x80"
                           "b");
    EXPECT_EQ(overlongZero.GetCharCount(), 4);
    EXPECT_EQ(KoWideLength(overlongZero.GetWide()), 4u);
    EXPECT_EQ(overlongZero.GetCharCount(), 4);
}

TEST(KoHash, CaseBlindHashMatchesAcrossCase) {
    EXPECT_EQ(KoHashStringNoCase(CKoString("abc")), KoHashStringNoCase(CKoString("ABC")));
    EXPECT_EQ(KoHashStringNoCase(CKoString("settings:TotalLines")),
              KoHashStringNoCase(CKoString("SETTINGS:totallines")));
    EXPECT_NE(KoHashString(CKoString("abc")), KoHashString(CKoString("ABC")));
    EXPECT_EQ(KoHashString(CKoString()), 0u);
}

TEST(KoHash, ReadsOnlyFirstAndLastEightBytes) {
    CKoString a("12345678-middle-one-87654321");
    CKoString b("12345678-other-middle-87654321");
    EXPECT_EQ(KoHashString(a), KoHashString(b));
    EXPECT_NE(KoHashString(a), KoHashString(CKoString("12345678-middle-one-87654322")));
}

TEST(KoHash, KnownValues) {
    // "ab": A0 = B0 = 0x6261, A1 = B1 = 0.
    uint32_t h = (0x6261u << 8) ^ 0x6261u;
    h = h ^ ((h << 8) ^ 0x6261u);
    uint32_t expected = (h << 8) ^ h;
    EXPECT_EQ(KoHashString(CKoString("ab")), expected);
}
