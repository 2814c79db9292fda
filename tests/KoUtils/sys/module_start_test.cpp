// A module that names its own error-sink key: Start sets it before loading the sinks.
#include "KoErrorSink.h"
#include "KoModule.h"
#include "SinkRecorder.h"
#include "SysTestUtil.h"

#include <gtest/gtest.h>

namespace {
class KeyModule : public CKoModuleBase {
public:
    const char* GetErrorSinkRegistryKey() override {
        return "SOFTWARE\\Norvane\\Calderix\\ErrorSink";
    }
};
} // namespace

TEST(Module, StartLoadsTheSinksOfItsKey) {
    TempFolder folder;
    const char* path = TEST_SINK_B_PATH;
    ASSERT_TRUE(platform::RegSetValue(platform::RegHive::LocalMachine,
                                      "Software\\Norvane\\Calderix\\ErrorSink", "b",
                                      platform::kRegSz, path, strlen(path)));
    auto* module = new KeyModule();
    ASSERT_TRUE(module->Start());
    EXPECT_STREQ(KoGetErrorSinkKey(), "SOFTWARE\\Norvane\\Calderix\\ErrorSink");
    EXPECT_TRUE(KoErrorSinkIsLogging());
    EXPECT_EQ(SinkLines(), std::vector<std::string>{"B:factory"});
    EXPECT_TRUE(module->Done());
    module->Release();
    // Only the last end of the library's users unloads the sinks.
    KoUtilsInitialize();
    KoUtilsInitialize();
    KoUtilsUninitialize();
    EXPECT_TRUE(SinkLines().empty());
    KoUtilsUninitialize();
    EXPECT_EQ(SinkLines(), (std::vector<std::string>{"B:release", "B:unloaded"}));
}
