// Secret memory: blocks of the arena core files leave out, wiped when freed, and strings whose
// secrecy follows their text into every copy, part and extension.
#include "KoAlloc.h"
#include "KoSecret.h"
#include "KoString.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

namespace {

bool AllZero(const void* p, size_t n) {
    const auto* bytes = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

TEST(SecretMemory, BlocksAreZeroFilledTravelAsKoAllocBlocksAndAreWipedWhenFreed) {
    for (size_t size : {size_t{1}, size_t{16}, size_t{17}, size_t{1000}, size_t{70000}}) {
        SCOPED_TRACE(size);
        auto* block = static_cast<char*>(KoSecretAlloc(size));
        ASSERT_NE(block, nullptr);
        ASSERT_TRUE(KoIsSecret(block));
        EXPECT_GE(KoAllocSize(block), size);
        EXPECT_TRUE(AllZero(block, KoAllocSize(block)));
        std::memset(block, 'k', size);
        // Growth keeps the bytes, stays secret and is zero-filled.
        auto* grown = static_cast<char*>(KoRealloc(block, size * 3));
        ASSERT_NE(grown, nullptr);
        EXPECT_TRUE(KoIsSecret(grown));
        EXPECT_EQ(std::string(grown, size), std::string(size, 'k'));
        EXPECT_TRUE(AllZero(grown + size, KoAllocSize(grown) - size));
        char* freed = grown;
        const size_t room = KoAllocSize(grown);
        EXPECT_EQ(KoFree(&grown), 1);
        // The arena stays mapped: what the block held is gone, its first word aside (the free
        // list's link).
        EXPECT_TRUE(AllZero(freed + sizeof(void*), room - sizeof(void*)));
    }
    int on = 0;
    EXPECT_FALSE(KoIsSecret(&on));
    void* heap = KoAlloc(8);
    EXPECT_FALSE(KoIsSecret(heap));
    KoFree(&heap);
}

TEST(SecretMemory, StrDupOfASecretIsSecret) {
    CKoString password("hunter2");
    password.MakeSecret();
    char* copy = KoStrDup(password.GetString());
    EXPECT_TRUE(KoIsSecret(copy));
    EXPECT_STREQ(copy, "hunter2");
    KoFree(&copy);
    char* plain = KoStrDup("public");
    EXPECT_FALSE(KoIsSecret(plain));
    KoFree(&plain);
}

TEST(SecretString, EveryCopyPartAndExtensionOfASecretStaysSecret) {
    CKoString secret("  Pass:Word  ");
    EXPECT_FALSE(secret.IsSecret());
    secret.MakeSecret();
    ASSERT_TRUE(secret.IsSecret());
    EXPECT_STREQ(secret.GetString(), "  Pass:Word  ");
    const struct {
        const char* what;
        std::function<CKoString()> make;
        const char* text;
    } rows[] = {
        {"copy", [&] { return CKoString(secret); }, "  Pass:Word  "},
        {"bytes copied", [&] { return CKoString(secret.GetString(), 6); }, "  Pass"},
        {"Mid", [&] { return secret.Mid(2, 4); }, "Pass"},
        {"Left", [&] { return secret.Left(6); }, "  Pass"},
        {"Right", [&] { return secret.Right(6); }, "Word  "},
        {"secret + text", [&] { return secret + "!"; }, "  Pass:Word  !"},
        {"text + secret", [&] { return "user:realm:" + secret; }, "user:realm:  Pass:Word  "},
        {"plain += secret",
         [&] {
             CKoString s("user:");
             s += secret;
             return s;
         },
         "user:  Pass:Word  "},
        {"Replace",
         [&] {
             CKoString s(secret);
             s.Replace(":", "-");
             return s;
         },
         "  Pass-Word  "},
        {"trimmed and upper-cased",
         [&] {
             CKoString s(secret);
             s.TrimLeft(" ", false);
             s.TrimRight(" ", false);
             s.MakeUpper();
             return s;
         },
         "PASS:WORD"},
        {"GetBuffer rewrite",
         [&] {
             CKoString s(secret);
             char* p = s.GetBuffer(4);
             std::memcpy(p, "abcd", 4);
             s.ReleaseBuffer(4);
             return s;
         },
         "abcd"},
    };
    for (const auto& row : rows) {
        CKoString made = row.make();
        EXPECT_STREQ(made.GetString(), row.text) << row.what;
        EXPECT_TRUE(made.IsSecret()) << row.what;
    }
    // Its UTF-16 copy is secret too.
    EXPECT_TRUE(KoIsSecret(secret.GetWide()));
    // Formatted text is new text: a caller formats no secret.
    CKoString formatted;
    formatted.Format("%s", "x");
    EXPECT_FALSE(formatted.IsSecret());
}

TEST(SecretString, FreedSecretTextLeavesNothingBehind) {
    const char* text = nullptr;
    size_t room = 0;
    {
        CKoString secret("correct horse battery staple");
        secret.MakeSecret();
        CKoString shared(secret);
        text = secret.GetString();
        room = static_cast<size_t>(secret.GetData()->nAllocLength);
    }
    ASSERT_TRUE(KoIsSecret(text));
    EXPECT_TRUE(AllZero(text, room));
}

} // namespace
