// Texts of peers and users as they are logged: control characters gone, URI passwords and URL
// paths and queries left out.
#include "DovLogText.h"

#include <gtest/gtest.h>

namespace {

TEST(LogText, ControlsAreStrippedAndPasswordsRedacted) {
    const struct {
        const char* in;
        const char* out;
    } rows[] = {
        {"1234", "1234"},
        {"", ""},
        {"sip:bob@example.org", "sip:bob@example.org"},
        {"sip:bob:hunter2@example.org", "sip:bob:***@example.org"},
        {"SIPS:bob:pw@example.org:5061", "SIPS:bob:***@example.org:5061"},
        {"<sip:a:b@h>, <sip:c:d@i>", "<sip:a:***@h>, <sip:c:***@i>"},
        {"https://user:secret@host/path", "https://user:***@host/path"},
        {"alice:pw@host", "alice:***@host"},
        {"bob@example.org:5060", "bob@example.org:5060"},
        {"one\ntwo\r\tthree", "onetwothree"},
        {"red\x1b[31m alert\x07\x7f", "red[31m alert"},
        {"c1 \xc2\x9b"
         "31m text",
         "c1 31m text"},
        {"caf\xc3\xa9 \xc2\xa0ok", "caf\xc3\xa9 \xc2\xa0ok"},
        {"sip:x:p\x1b@h", "sip:x:***@h"},
        // 8-bit C1 controls as single bytes (0x9B is a terminal's CSI) go too; other bytes
        // that are no UTF-8 are shown, not passed on raw.
        {"raw \x9b"
         "2J csi \x85nel",
         "raw 2J csi nel"},
        {"latin1 caf\xe9 \xff", "latin1 caf\\xE9 \\xFF"},
        {"cut \xe2\x82", "cut \\xE2"},
        {"overlong \xc0\x9b \xe0\x82\x9b", "overlong \\xC0 \\xE0"},
        {"surrogate \xed\xa0\x80", "surrogate \\xED\\xA0"},
        {"euro \xe2\x82\xac emoji \xf0\x9f\x98\x80", "euro \xe2\x82\xac emoji \xf0\x9f\x98\x80"},
        {"beyond \xf4\x90\x80\x80", "beyond \\xF4"},
    };
    for (const auto& row : rows)
        EXPECT_STREQ(DovTextForLog(row.in).GetString(), row.out) << row.in;
    EXPECT_STREQ(DovTextForLog(nullptr).GetString(), "");
}

TEST(LogText, OnlyTheHostOfAURLIsLogged) {
    const struct {
        const char* in;
        const char* out;
    } rows[] = {
        {"http://127.0.0.1:8080/settings?user=a&password=b", "127.0.0.1:8080"},
        {"https://alice:secret@config.example.org/x", "config.example.org"},
        {"https://config.example.org?cookie=abc", "config.example.org"},
        {"http://[::1]:81#frag", "[::1]:81"},
        {"http://host\x1b[2J/", "host[2J"},
        {"no authority here", ""},
    };
    for (const auto& row : rows)
        EXPECT_STREQ(DovURLHostForLog(row.in).GetString(), row.out) << row.in;
}

} // namespace
