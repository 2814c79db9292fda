// Without the sink key in the machine hive nothing is loaded and nothing is logged.
#include "KoErrorSink.h"
#include "SinkRecorder.h"
#include "SysTestUtil.h"

#include <gtest/gtest.h>

TEST(ErrorSinks, NoKeyNoSink) {
    TempFolder folder;
    // A key without values counts as no key.
    ASSERT_TRUE(platform::RegCreateKey(platform::RegHive::LocalMachine, kKoDefaultErrorSinkKey));
    KoLoadErrorSinks();
    EXPECT_FALSE(KoErrorSinkIsLogging());
    try {
        throw 1;
    } catch (...) {
        KO_LOG_FATAL();
    }
    EXPECT_TRUE(SinkLines().empty());
}
