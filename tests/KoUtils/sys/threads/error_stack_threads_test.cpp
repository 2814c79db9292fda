// Many threads pushing, clearing and logging at once, each on its own stack, all reaching the
// same two sinks.
#include "KoErrorSink.h"
#include "KoErrorStack.h"
#include "KoModule.h"
#include "SinkRecorder.h"
#include "SysTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

using Lines = std::vector<std::string>;

TEST(ErrorStackThreads, EveryThreadKeepsItsOwnStackAndEveryRecordReachesBothSinks) {
    TempFolder folder;
    for (const char* path : {TEST_SINK_A_PATH, TEST_SINK_B_PATH}) {
        ASSERT_TRUE(platform::RegSetValue(platform::RegHive::LocalMachine, kKoDefaultErrorSinkKey,
                                          path, platform::kRegSz, path, strlen(path)));
    }
    auto* utils = new CKoUtilsModule();
    utils->SetErrorTables(KoUtilsGetErrorCodeMap(), KoUtilsGetErrorMessageTable());
    KoUtilsSetModule(utils);
    ASSERT_TRUE(utils->Start());
    SinkLines();

    constexpr int kThreads = 8;
    constexpr int kRounds = 50;
    std::vector<std::thread> threads;
    std::vector<int> mismatches(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &mismatches] {
            for (int r = 0; r < kRounds; ++r) {
                HRESULT code = MakeHResult(0x80070000u | static_cast<uint32_t>(t + 1));
                CKoErrorStack::Push(true, code, "first", 5, nullptr, nullptr, 0);
                CKoErrorStack::Push(false, -1, "second", 0, nullptr, nullptr, 0);
                CKoErrorStack* stack = CKoErrorStack::GetThreadStack();
                if (!stack || stack->m_dwCount != 2 || stack->GetTopCode() != code) ++mismatches[t];
                if (KoErrorSinkIsLogging()) KoErrorSinkLog("line", nullptr, 0);
            }
            CKoErrorStack::ReleaseThreadStack();
        });
    }
    for (auto& th : threads)
        th.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(mismatches[t], 0) << t;

    Lines lines = SinkLines();
    auto count = [&](const std::string& prefix) {
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    };
    for (const char* sink : {"A:", "B:"}) {
        std::string s = sink;
        EXPECT_EQ(count(s + "element:"), kThreads * kRounds * 2);
        EXPECT_EQ(count(s + "message:line"), kThreads * kRounds);
        // Every round's stack is cleared once by the next round's push or the release.
        EXPECT_EQ(count(s + "stack:2|"), kThreads * kRounds);
    }
    EXPECT_TRUE(utils->Done());
    KoUtilsSetModule(nullptr);
    utils->Release();
    KoUnloadErrorSinks();
}
