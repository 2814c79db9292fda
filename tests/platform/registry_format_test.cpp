// The hive file format: what parses, what is refused, and that writing then reading gives back
// exactly what was written.
#include "PlatformRegistryHive.h"

#include <gtest/gtest.h>

#include <random>

using platform::reg::Hive;

namespace {
const std::string kHead = "; softdial registry 1\n";
}

TEST(RegistryFormat, AcceptedFiles) {
    const char* accepted[] = {
        "",                                          // created empty
        "; softdial registry 1\n",                   // nothing but the header
        "; softdial registry 1",                     // without a final line break
        "; softdial registry 1\n\n; comment\n[A]\n", // blank and comment lines
        "; softdial registry 1\n[]\n\"v\"=sz:\"root value\"\n",
        "; softdial registry 1\n[A\\B]\n\"x\"=dword:0000002A\n", // parents made implicitly
        "; softdial registry 1\n[A]\n\"x\"=binary:\n\"y\"=type0:ff\n\"z\"=multi_sz:00\n",
        "; softdial registry 1\r\n[A]\r\n\"x\"=sz:\"edited on Windows\"\r\n", // CRLF line ends
    };
    for (const char* text : accepted) {
        Hive hive;
        EXPECT_TRUE(hive.Parse(text)) << text;
    }
}

TEST(RegistryFormat, RefusedFiles) {
    const char* refused[] = {
        "[A]\n",                                          // no header
        "; softdial registry 2\n",                        // another version
        "; softdial registry 1\n\"v\"=sz:\"x\"\n",        // value before any key
        "; softdial registry 1\n[A\n",                    // key line not closed
        "; softdial registry 1\n[A%4]\n",                 // short %-escape
        "; softdial registry 1\n[A%zz]\n",                // bad %-escape
        "; softdial registry 1\n[A]\nv=sz:\"x\"\n",       // unquoted name
        "; softdial registry 1\n[A]\n\"v\"sz:\"x\"\n",    // no '='
        "; softdial registry 1\n[A]\n\"v\"=sz\n",         // no ':'
        "; softdial registry 1\n[A]\n\"v\"=text:\"x\"\n", // unknown type name
        "; softdial registry 1\n[A]\n\"v\"=type1:00\n",   // named type by number
        "; softdial registry 1\n[A]\n\"v\"=type99999999999:00\n",
        "; softdial registry 1\n[A]\n\"v\"=sz:\"x\n",     // text not closed
        "; softdial registry 1\n[A]\n\"v\"=sz:\"x\"y\n",  // bytes after the text
        "; softdial registry 1\n[A]\n\"v\"=sz:\"\\q\"\n", // unknown escape
        "; softdial registry 1\n[A]\n\"v\"=sz:\"\\x4\"\n",
        "; softdial registry 1\n[A]\n\"v\"=dword:123\n", // dword needs 8 digits
        "; softdial registry 1\n[A]\n\"v\"=dword:0000000g\n",
        "; softdial registry 1\n[A]\n\"v\"=binary:abc\n", // odd hex
        "; softdial registry 1\n[A]\n\"v\"=binary:zz\n",
    };
    for (const char* text : refused) {
        Hive hive;
        EXPECT_FALSE(hive.Parse(text)) << text;
        EXPECT_TRUE(hive == Hive()) << "a refused file leaves the hive empty: " << text;
    }
}

TEST(RegistryFormat, TheFirstBadLineIsNamed) {
    std::string deep = kHead + "[k";
    for (size_t i = 1; i <= platform::reg::kMaxKeyDepth; ++i)
        deep += "\\k";
    const struct {
        std::string text;
        size_t line;
    } rows[] = {
        {"garbage\n", 1},
        {kHead + "[A]\n\"v\"=sz:\"x\"\n\"w\"=sz:\"cut", 4},
        {kHead + "\n\n[A]\r\n\"v\"=dword:1\r\n", 5},
        {deep + "]\n", 2}, // one level deeper than allowed
    };
    for (const auto& row : rows) {
        Hive hive;
        size_t line = 0;
        EXPECT_FALSE(hive.Parse(row.text, &line));
        EXPECT_EQ(line, row.line) << row.text.substr(0, 60);
    }
}

TEST(RegistryFormat, LaterDuplicatesReplaceEarlierOnes) {
    Hive hive;
    ASSERT_TRUE(hive.Parse(kHead + "[A]\n\"v\"=sz:\"1\"\n[B]\n[a]\n\"V\"=sz:\"2\"\n"));
    ASSERT_EQ(hive.Keys().size(), 3u); // root, A, B
    const auto* a = hive.FindKey("A");
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->values.size(), 1u);
    EXPECT_EQ(a->values[0].name, "v"); // the first spelling stays
    EXPECT_EQ(a->values[0].data, "2");
}

TEST(RegistryFormat, RandomHivesRoundTrip) {
    std::mt19937 random(7);
    auto bytes = [&](size_t max) {
        std::string s(random() % (max + 1), '\0');
        for (char& c : s)
            c = static_cast<char>(random() & 0xFF);
        return s;
    };
    for (int round = 0; round < 200; ++round) {
        Hive hive;
        int keys = static_cast<int>(random() % 5);
        for (int k = 0; k < keys; ++k) {
            std::string path = bytes(6) + "\\" + bytes(6);
            auto& key = hive.CreateKey(platform::reg::CanonicalKeyPath(path));
            int values = static_cast<int>(random() % 5);
            for (int v = 0; v < values; ++v) {
                static const uint32_t kTypes[] = {0, 1, 2, 3, 4, 7, 11, 0xFFFFFFFF};
                platform::reg::Value value{bytes(8), kTypes[random() % 8], bytes(40)};
                if (value.type == 4) value.data = bytes(0) + "abcd";
                if (Hive::FindValue(key, value.name)) continue;
                key.values.push_back(value);
            }
        }
        Hive back;
        ASSERT_TRUE(back.Parse(hive.Serialize())) << hive.Serialize();
        EXPECT_TRUE(back == hive) << hive.Serialize();
        EXPECT_EQ(back.Serialize(), hive.Serialize());
    }
}

TEST(RegistryFormat, KeyPathsHaveOneSpelling) {
    EXPECT_EQ(platform::reg::CanonicalKeyPath("\\\\a\\\\b\\"), "a\\b");
    EXPECT_EQ(platform::reg::CanonicalKeyPath(""), "");
    EXPECT_EQ(platform::reg::CanonicalKeyPath("\\"), "");
    EXPECT_EQ(platform::reg::CanonicalKeyPath("a/b"), "a/b");
}
