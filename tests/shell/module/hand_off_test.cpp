// The receiving side of the hand-off: only a record of the inter-instance message whose
// received bytes begin with the prefix yields a call target.
#include "DovHandOff.h"

#include <gtest/gtest.h>

#include <string>

namespace {

COPYDATASTRUCT Record(const std::string& bytes, uintptr_t number = DovGetInterInstanceMessage()) {
    COPYDATASTRUCT data;
    data.dwData = number;
    data.cbData = static_cast<DWORD>(bytes.size());
    data.lpData = bytes.data();
    return data;
}

TEST(HandOff, TheMessageNumberIsRegisteredOnce) {
    EXPECT_GE(DovGetInterInstanceMessage(), 0xC000u);
}

TEST(HandOff, ParsesOnlyWellFormedRecords) {
    const std::string prefix = kDovInterInstanceMessageName;
    struct Case {
        std::string bytes;
        bool rightNumber;
        const char* expected;
    } cases[] = {
        {prefix + "1234" + std::string(1, '\0'), true, "1234"},
        {prefix + std::string(1, '\0'), true, ""},
        {prefix + "1234" + std::string(1, '\0'), false, ""},   // another message
        {"xov685DBC1B49BF4af4BC999C3A7CD25C9B1234", true, ""}, // wrong prefix
        {prefix.substr(0, 10), true, ""},                      // shorter than the prefix
        {prefix + "12", true, "12"},                           // no terminator: length bounds it
        {prefix + "12" + std::string(1, '\0') + "34", true, "12"},
    };
    for (const Case& c : cases) {
        COPYDATASTRUCT data =
            Record(c.bytes, c.rightNumber ? DovGetInterInstanceMessage() : 0xC0DE);
        EXPECT_STREQ(DovParseHandOffMessage(&data).GetString(), c.expected) << c.bytes;
    }
    EXPECT_STREQ(DovParseHandOffMessage(nullptr).GetString(), "");
}

TEST(HandOff, ReadsNoByteBeyondTheReceivedLength) {
    // The record claims fewer bytes than the buffer holds: the rest is not part of the target.
    const std::string bytes = std::string(kDovInterInstanceMessageName) + "5678";
    COPYDATASTRUCT data = Record(bytes);
    data.cbData -= 2;
    EXPECT_STREQ(DovParseHandOffMessage(&data).GetString(), "56");
}

} // namespace
