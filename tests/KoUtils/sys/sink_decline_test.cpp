// Sink libraries that cannot be kept: a factory that declines, a library without the export,
// a path that does not exist. None is kept, every one is unloaded, logging stays off.
#include "KoErrorSink.h"
#include "SinkRecorder.h"
#include "SysTestUtil.h"

#include <gtest/gtest.h>

using Lines = std::vector<std::string>;

TEST(ErrorSinks, LibrariesThatCannotBeKeptAreUnloaded) {
    TempFolder folder;
    const char* key = kKoDefaultErrorSinkKey; // no module named another key
    auto put = [&](const char* name, const char* value) {
        ASSERT_TRUE(platform::RegSetValue(platform::RegHive::LocalMachine, key, name,
                                          platform::kRegSz, value, strlen(value)));
    };
    put("1", TEST_SINK_NULL_PATH);
    put("2", TEST_SINK_NOEXPORT_PATH);
    put("3", "/nonexistent/libsink.so");
    put("4", "");
    ASSERT_TRUE(platform::RegSetValue(platform::RegHive::LocalMachine, key, "5",
                                      platform::kRegBinary, TEST_SINK_A_PATH,
                                      strlen(TEST_SINK_A_PATH)));
    KoLoadErrorSinks();
    EXPECT_EQ(SinkLines(), (Lines{"NULL:factory", "NULL:unloaded", "NOEXPORT:unloaded"}));
    EXPECT_FALSE(KoErrorSinkIsLogging());
    KoErrorSinkLog("nobody", nullptr, 0);
    KoUnloadErrorSinks();
    EXPECT_TRUE(SinkLines().empty());
}
