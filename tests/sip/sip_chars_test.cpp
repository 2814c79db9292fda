// Character classes, scanning helpers and URI-part escaping of the SIP text layer.
#include "DovSIPChars.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct TEscapeCase {
    const char* text;
    int kind;
    const char* escaped;
};

TEST(SipEscape, EachPartHasItsOwnSet) {
    const TEscapeCase cases[] = {
        {"a b%", 10, "a%20b%25"},
        {"user@x,y/?:+$", 11, "user%40x%2cy/?:+$"}, // header values keep / ? : + $
        {"a.b", 3, "a%2eb"},                        // ports: digits only
        {"5060", 3, "5060"},
        {"alice@home", 0, "alice%40home"},
        {"+1-212;phone-context=x?y/z", 0, "+1-212;phone-context=x?y/z"}, // RFC 3261 user
        {"pa;ss?w/d", 1, "pa%3bss%3fw%2fd"},                             // a password has no ; ? /
        {"we!rd&=+$,", 1, "we!rd&=+$,"},
        {"ex ample_host.com", 2, "ex%20ample_host.com"},
        {"a:b", 2, "a%3ab"},
        {"q\"u\\ote", 10, "q\"u\\ote"}, // parameters keep the double quote and backslash
        {"a;b=c", 4, "a%3bb%3dc"},
        {"a;b", 99, "a%3bb"}, // an unknown kind escapes as a password
        {"\xC3\xA9t\xC3\xA9", 10, "%c3%a9t%c3%a9"},
        {"\r\n", 11, "%0d%0a"},
        {"", 10, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " kind " + std::to_string(c.kind));
        EXPECT_STREQ(EscapeURLPart(CKoString(c.text), c.kind).GetString(), c.escaped);
    }
}

TEST(SipEscape, UnescapeDecodesTripletsAndKeepsLonePercents) {
    const char* const cases[][2] = {
        {"%2a", "*"},     {"%2A", "*"},
        {"100%", "100%"}, {"%4", "%4"},
        {"%zz1", "%zz1"}, {"a%20b", "a b"},
        {"%%41", "%A"},   {"a%00b", "ab"},
        {"", ""},         {"%e2%82%ac", "\xE2\x82\xAC"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(UnescapeURLText(CKoString(c[0])).GetString(), c[1]) << c[0];
}

TEST(SipChars, ClassesFollowRfc3261) {
    EXPECT_TRUE(DovIsSIPTokenChar('`'));
    EXPECT_TRUE(DovIsSIPTokenChar('%'));
    EXPECT_FALSE(DovIsSIPTokenChar('('));
    EXPECT_FALSE(DovIsSIPTokenChar(':'));
    EXPECT_FALSE(DovIsSIPTokenChar(0));
    EXPECT_FALSE(DovIsSIPAlphaNum(static_cast<char>(0xE9)));
    EXPECT_TRUE(DovIsSIPMark('('));
    EXPECT_FALSE(DovIsSIPMark('%'));
    EXPECT_TRUE(DovIsSIPUnreserved('~'));
    EXPECT_TRUE(DovIsSIPParamUnreserved('['));
    EXPECT_FALSE(DovIsSIPParamUnreserved(';'));
    EXPECT_TRUE(DovIsSIPHeaderReserved('@'));
    EXPECT_TRUE(DovIsSIPHexDigit('F'));
    EXPECT_FALSE(DovIsSIPHexDigit('g'));
    EXPECT_EQ(DovSIPHexValue('c'), 12);
    EXPECT_EQ(DovSIPHexValue('x'), 0);

    const char* escaped = "%4a";
    EXPECT_TRUE(DovIsSIPEscaped(escaped, escaped + 3));
    EXPECT_FALSE(DovIsSIPEscaped(escaped, escaped + 2)); // never reads past the end
    EXPECT_EQ(DovDecodeSIPEscaped(escaped), 'J');
    EXPECT_TRUE(DovIsSIPParamChar(escaped, escaped + 3));
    const char* colon = ":";
    EXPECT_TRUE(DovIsSIPParamChar(colon, colon + 1));
    EXPECT_TRUE(DovIsSIPHeaderChar(colon, colon + 1));
    EXPECT_FALSE(DovIsSIPParamChar(colon, colon));
}

TEST(SipChars, QuotedTextNeverHoldsALineBreak) {
    for (int c = 0; c < 256; ++c) {
        bool expected = c == '\t' || c == ' ' || c == 0x21 || (c >= 0x23 && c <= 0x5B) || c >= 0x5D;
        EXPECT_EQ(DovIsSIPQuotedText(static_cast<char>(c)), expected) << c;
    }
    const char pairs[][2] = {{'\\', 'a'},  {'\\', '"'},    {'\\', 0}, {'\\', '\r'},
                             {'\\', '\n'}, {'\\', '\x80'}, {'a', 'a'}};
    const bool valid[] = {true, true, true, false, false, false, false};
    for (size_t i = 0; i < sizeof valid; ++i)
        EXPECT_EQ(DovIsSIPQuotedPair(pairs[i], pairs[i] + 2), valid[i]) << i;
    EXPECT_FALSE(DovIsSIPQuotedPair(pairs[0], pairs[0] + 1));
    const char* p = pairs[1];
    EXPECT_EQ(DovTakeSIPQuotedPair(p), '"');
    EXPECT_EQ(p, pairs[1] + 2);
}

TEST(SipChars, LineBreaksAndWhitespace) {
    struct TCase {
        const char* text;
        int after; // offset after one line break
    };
    const TCase breaks[] = {{"\r\nX", 2}, {"\n\rX", 2}, {"\r\rX", 1}, {"\n\nX", 1}, {"X", 0}};
    for (const auto& c : breaks) {
        const char* p = c.text;
        DovSkipSIPLineBreak(p, c.text + std::strlen(c.text));
        EXPECT_EQ(p - c.text, c.after) << c.text;
    }
    const char* fold = "\r\n \tx";
    EXPECT_TRUE(DovIsSIPWhitespaceAhead(fold, fold + 5));
    const char* p = fold;
    DovSkipSIPWhitespace(p, fold + 5);
    EXPECT_EQ(*p, 'x');
    const char* end = "\r\nx";
    EXPECT_FALSE(DovIsSIPWhitespaceAhead(end, end + 3));
    EXPECT_FALSE(DovIsSIPWhitespaceAhead(end, end + 2));

    const char* blanks = " \t\r\n;x";
    p = blanks;
    EXPECT_TRUE(DovSkipSIPBlanksBefore(p, blanks + 6, ';'));
    EXPECT_EQ(*p, ';');
    const char* other = "  x;";
    p = other;
    EXPECT_FALSE(DovSkipSIPBlanksBefore(p, other + 4, ';'));
    EXPECT_EQ(p, other);
    p = other;
    EXPECT_FALSE(DovSkipSIPBlanksBefore(p, other + 2, ';')); // blanks up to the end

    const char* spaces = "  \tx";
    p = spaces;
    EXPECT_TRUE(DovSkipSIPSpaces(p, spaces + 4));
    EXPECT_EQ(*p, '\t');
    EXPECT_FALSE(DovSkipSIPSpaces(p, spaces + 4));
}

TEST(SipChars, TokensStopAtTheFirstOtherByte) {
    const char* text = "abc-1.x!%*_+'~` def";
    const char* p = text;
    EXPECT_STREQ(DovReadSIPToken(p, text + std::strlen(text)).GetString(), "abc-1.x!%*_+'~`");
    EXPECT_EQ(*p, ' ');
    const char* limited = "abcdef";
    p = limited;
    EXPECT_STREQ(DovReadSIPToken(p, limited + 3).GetString(), "abc");
    EXPECT_STREQ(DovMakeSIPString("ab\0cd", 5).GetString(), "ab"); // text ends at a NUL
}

} // namespace
