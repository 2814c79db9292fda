// INI text reader: the line forms, quoting, permanent marks across texts, and the helpers.
#include "DovINIText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The map as "key=value" lines in its order.
std::vector<std::string> Entries(const CDovSettingsMap& map) {
    std::vector<std::string> out;
    for (const auto& entry : map)
        out.push_back(std::string(entry.key.GetString()) + "=" + entry.value.GetString());
    return out;
}

std::vector<std::string> Parse(const std::string& text, bool ignoreMarks = false) {
    CDovSettingsMap map{true, 17, 10};
    DovParseINIText(text.c_str(), &map, false, ignoreMarks);
    return Entries(map);
}

struct LineRow {
    const char* text;
    std::vector<std::string> entries;
};

const LineRow kLines[] = {
    {"[s]\nKey = value ; note\n", {"s:Key=value"}},
    {"[s]\nKey=two words\n", {"s:Key=two"}},
    {"[s]\n=x\n", {}},
    {"[s]\nOnlyKey\n", {"s:OnlyKey="}},
    {"[s]\nOnlyKey", {"s:OnlyKey="}},
    {"Before=1\n[s]\nAfter=2", {"_no_section:Before=1", "s:After=2"}},
    {"[s]\nK=\"a \\\"word\\\" b\"\n", {"s:K=a \"word\" b"}},
    // A backslash right before the closing quote keeps it; the value runs to the next quote.
    {"[s]\nK=\"ab\\\" cd\" rest\nL=1\n", {"s:K=ab\" cd", "s:L=1"}},
    {"[s]\nK=\"line1\r\nline2\"\nL=2\n", {"s:K=line1\r\nline2", "s:L=2"}},
    {"[s]\nK=\"unterminated\nL=2", {"s:K=unterminated\nL=2"}},
    {"[s]\nK=\"ends with \\", {"s:K=ends with "}},
    {"[s]\nK=\"\"\n", {"s:K="}},
    {"[s]\nK=\"x\" ; comment\n", {"s:K=x"}},
    {"[s]\n  \t Indented\t=\tv\t;c\n", {"s:Indented=v"}},
    {"[s]\nK v\n", {"s:K=v"}},
    {"[s]\nK==v\n", {"s:K==v"}},
    {"[s]\nK=v;c\n", {"s:K=v"}},
    {"; comment only\n[s]\n;K=1\n", {}},
    {"[ spaced name ]\nK=1\n", {" spaced name :K=1"}},
    {"[open\nK=1\n", {"open:K=1"}},
    {"[a]x]\nK=1\n", {"a:K=1"}},
    {"[]\nK=1\n", {":K=1"}},
    {"[s]\nsub:key:name=1\n", {"s:sub:key:name=1"}},
    {"[s]\rA=1\rB=2\n\rC=3\r\n\r\nD=4", {"s:A=1", "s:B=2", "s:C=3", "s:D=4"}},
    {"[s]\nK=1\nk=2\n", {"s:K=2"}}, // case-blind keys keep the first place and spelling
    {"[s]\nA=1\nB=2\nA=3\n", {"s:A=3", "s:B=2"}},
    {"", {}},
};

TEST(INIText, LineTable) {
    for (const LineRow& row : kLines) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(Parse(row.text), row.entries);
    }
}

TEST(INIText, TextEndsAtItsLengthOrFirstZero) {
    CDovSettingsMap map{true, 17, 10};
    const char text[] = {'[', 's', ']', '\n', 'K', '=', 'a', 'b', 'c'}; // no terminator
    DovParseINIText(text, sizeof text - 1, &map, false, false);
    EXPECT_EQ(Entries(map), std::vector<std::string>{"s:K=ab"});
    const char zero[] = "[s]\nK=ab\0L=1\n";
    DovParseINIText(zero, sizeof zero - 1, &map, true, false);
    EXPECT_EQ(Entries(map), std::vector<std::string>{"s:K=ab"});
    // A quoted value with a backslash as the last byte of the length stops there.
    const char quoted[] = "[s]\nK=\"ab\\";
    DovParseINIText(quoted, sizeof quoted - 1, &map, true, false);
    EXPECT_EQ(Entries(map), std::vector<std::string>{"s:K=ab"});
}

TEST(INIText, ClearFirstAndNullText) {
    CDovSettingsMap map{true, 17, 10};
    DovParseINIText("[s]\nA=1\n", &map, false, false);
    DovParseINIText("[s]\nB=2\n", &map, false, false);
    EXPECT_EQ(map.GetCount(), 2u);
    DovParseINIText(nullptr, &map, false, false);
    EXPECT_EQ(map.GetCount(), 2u);
    DovParseINIText(nullptr, &map, true, false);
    EXPECT_EQ(map.GetCount(), 0u);
    DovParseINIText("[s]\nC=3\n", &map, true, false);
    EXPECT_EQ(Entries(map), std::vector<std::string>{"s:C=3"});
}

TEST(INIText, MarksGoToTheEndAfterTheWholeText) {
    EXPECT_EQ(Parse("[permanent]\nidentity:Brand=1\n[identity]\nBrand=Ours\n"),
              (std::vector<std::string>{"identity:Brand=Ours", "permanent:identity:Brand=1"}));
    // Within one text marks and settings do not affect each other; false cancels only a mark of
    // the same text.
    EXPECT_EQ(Parse("[permanent]\nsettings:X=1\nsettings:X=!1\nsettings:Y=!0\nsettings:Z=\n"),
              (std::vector<std::string>{"permanent:settings:Y=!0"}));
}

TEST(INIText, MarksHoldAgainstLaterTexts) {
    CDovSettingsMap map{true, 17, 10};
    DovParseINIText("[identity]\nBrand=Ours\n[permanent]\nidentity:Brand=1\n", &map, false, false);
    DovParseINIText("[identity]\nBrand=Theirs\nOther=1\n[permanent]\nidentity:Brand=0\n", &map,
                    false, false);
    CKoString value;
    ASSERT_TRUE(map.Lookup("identity:Brand", value));
    EXPECT_STREQ(value.GetString(), "Ours");
    EXPECT_TRUE(map.Contains("permanent:identity:Brand"));
    EXPECT_TRUE(map.Contains("identity:Other"));
    // Downloaded settings ignore the marks.
    DovParseINIText("[identity]\nBrand=Downloaded\n", &map, false, true);
    ASSERT_TRUE(map.Lookup("identity:Brand", value));
    EXPECT_STREQ(value.GetString(), "Downloaded");
}

TEST(INIText, SameTwoMarkLinesInTwoTextsKeepTheFirstMark) {
    CDovSettingsMap map{true, 17, 10};
    DovParseINIText("[permanent]\nsettings:X=1\n", &map, false, false);
    DovParseINIText("[permanent]\nsettings:X=!1\n", &map, false, false);
    EXPECT_TRUE(map.Contains("permanent:settings:X"));
}

TEST(INIText, MarkMetAgainMovesToTheEndAndKeepsItsValue) {
    CDovSettingsMap map{true, 17, 10};
    DovParseINIText("[permanent]\nsettings:X=1\n[s]\nA=1\n", &map, false, false);
    DovParseINIText("[permanent]\nsettings:X=0x2\n[s]\nB=1\n", &map, false, false);
    EXPECT_EQ(Entries(map), (std::vector<std::string>{"s:A=1", "s:B=1", "permanent:settings:X=1"}));
}

TEST(INIText, NoRemoveMarks) {
    EXPECT_EQ(Parse("[permanent]\nnoremove:settings:X=0\n"), std::vector<std::string>{});
    EXPECT_EQ(Parse("[permanent]\nnoremove:settings:X=1\n"),
              std::vector<std::string>{"permanent:settings:X=1"});
    // A false noremove line does not cancel the mark of the same text.
    EXPECT_EQ(Parse("[PERMANENT]\nsettings:X=1\nNoRemove:settings:X=0\n"),
              std::vector<std::string>{"permanent:settings:X=1"});
}

TEST(INIText, Helpers) {
    const char* text = "\r\n\n\rx";
    EXPECT_TRUE(DovIsLineBreak(text));
    DovSkipLineBreak(&text);
    EXPECT_EQ(*text, '\n');
    DovSkipLineBreak(&text); // LF CR is one break
    EXPECT_EQ(*text, 'x');
    DovSkipLineBreak(&text); // nothing to skip
    EXPECT_EQ(*text, 'x');
    const char* blanks = " \t y";
    DovSkipBlanks(&blanks);
    EXPECT_EQ(*blanks, 'y');
    const char* line = "abc\r\r\ndef";
    DovSkipToNextLine(&line);
    EXPECT_EQ(*line, '\r');
    const char* last = "abc";
    DovSkipToNextLine(&last);
    EXPECT_EQ(*last, '\0');
    EXPECT_FALSE(DovIsLineBreak(last));
}

} // namespace
