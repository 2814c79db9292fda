// A sink that throws from every call: the broadcast ends there (later sinks miss it), the
// FATAL line is written once, and nothing goes round for ever.
#include "KoErrorSink.h"
#include "SinkRecorder.h"
#include "SysTestUtil.h"

#include <gtest/gtest.h>

using Lines = std::vector<std::string>;

TEST(ErrorSinks, ASinkThatThrowsEndsTheBroadcast) {
    TempFolder folder;
    auto put = [](const char* name, const char* value) {
        ASSERT_TRUE(platform::RegSetValue(platform::RegHive::LocalMachine, kKoDefaultErrorSinkKey,
                                          name, platform::kRegSz, value, strlen(value)));
    };
    put("1", TEST_SINK_THROW_PATH);
    put("2", TEST_SINK_A_PATH);
    KoLoadErrorSinks();
    EXPECT_EQ(SinkLines(), (Lines{"THROW:factory", "A:factory"}));

    KoErrorSinkLog("x", nullptr, 0);
    Lines lines = SinkLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "THROW:message:x||0");
    EXPECT_EQ(lines[1].rfind("THROW:message:FATAL: UNHANDLED EXCEPTION ON ", 0), 0u) << lines[1];

    STKoErrorStack stack;
    KoErrorSinkLogStack(&stack);
    EXPECT_EQ(SinkLines().size(), 2u);

    KoUnloadErrorSinks();
    EXPECT_EQ(SinkLines(), (Lines{"THROW:release", "THROW:unloaded", "A:release", "A:unloaded"}));
}
