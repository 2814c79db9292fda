// Error sinks listed in the machine hive: loading in index order, broadcasts, the FATAL line,
// loading only once, unloading.
#include "KoErrorSink.h"
#include "SinkRecorder.h"
#include "SysTestUtil.h"

#include <gtest/gtest.h>

#include <stdexcept>

using Lines = std::vector<std::string>;

namespace {

constexpr const char* kKey = "SOFTWARE\\Test\\ErrorSink";

void PutString(const char* name, const char* value) {
    ASSERT_TRUE(platform::RegSetValue(platform::RegHive::LocalMachine, kKey, name, platform::kRegSz,
                                      value, strlen(value)));
}

// A catch-all handler as every library operation has one; returns its line number.
int FailingOperation() {
    int line = 0;
    try {
        throw std::runtime_error("boom");
    } catch (...) {
        line = __LINE__ + 1;
        KO_LOG_FATAL();
    }
    return line;
}

} // namespace

TEST(ErrorSinks, LoadInIndexOrderAndReceiveEveryBroadcast) {
    TempFolder folder;
    uint32_t number = 7;
    // A REG_DWORD first: skipped. Then B before A: index order, not name order, counts.
    ASSERT_TRUE(platform::RegSetValue(platform::RegHive::LocalMachine, kKey, "0",
                                      platform::kRegDword, &number, 4));
    PutString("z", TEST_SINK_B_PATH);
    PutString("a", TEST_SINK_A_PATH);

    EXPECT_EQ(std::string(KoGetErrorSinkKey()), kKoDefaultErrorSinkKey);
    EXPECT_FALSE(KoErrorSinkIsLogging());
    FailingOperation(); // no sink: the handler builds nothing and nothing is called
    KoErrorSinkLog("nobody hears this", nullptr, 0);
    EXPECT_TRUE(SinkLines().empty());

    KoSetErrorSinkKey(kKey);
    KoLoadErrorSinks();
    EXPECT_EQ(SinkLines(), (Lines{"B:factory", "A:factory"}));
    EXPECT_TRUE(KoErrorSinkIsLogging());

    KoErrorSinkLog("hello", nullptr, 0);
    KoErrorSinkLog("with", "second", 5);
    EXPECT_EQ(SinkLines(), (Lines{"B:message:hello||0", "A:message:hello||0",
                                  "B:message:with|second|5", "A:message:with|second|5"}));

    STKoErrorStackElement e1;
    e1.m_hrCode = MakeHResult(0x80070002);
    e1.m_dwLevel = 5;
    STKoErrorStackElement e2;
    e2.m_hrCode = MakeHResult(0x80004005);
    e1.m_pNext = &e2;
    STKoErrorStack stack;
    stack.m_dwCount = 2;
    stack.m_pFirst = &e1;
    KoErrorSinkLogElement(&e1);
    KoErrorSinkLogStack(&stack);
    EXPECT_EQ(SinkLines(),
              (Lines{"B:element:80070002|5|(null)|(null)", "A:element:80070002|5|(null)|(null)",
                     "B:stack:2|80070002|80004005", "A:stack:2|80070002|80004005"}));

    int line = FailingOperation();
    std::string fatal = "message:FATAL: UNHANDLED EXCEPTION ON " + std::string(__FILE__) +
                        " LINE " + std::to_string(line) + "||0";
    EXPECT_EQ(SinkLines(), (Lines{"B:" + fatal, "A:" + fatal}));

    // Loading happens once per process: a sink added now is not loaded.
    PutString("later", TEST_SINK_A_PATH);
    KoLoadErrorSinks();
    EXPECT_TRUE(SinkLines().empty());

    KoUnloadErrorSinks();
    EXPECT_EQ(SinkLines(), (Lines{"B:release", "B:unloaded", "A:release", "A:unloaded"}));
    EXPECT_FALSE(KoErrorSinkIsLogging());
    FailingOperation();
    KoErrorSinkLog("after", nullptr, 0);
    KoLoadErrorSinks(); // not even after unloading
    EXPECT_TRUE(SinkLines().empty());
}

TEST(ErrorSinks, KeyIsCutTo779Units) {
    KoSetErrorSinkKey(nullptr); // ignored
    std::string longKey(800, 'k');
    KoSetErrorSinkKey(longKey.c_str());
    EXPECT_EQ(std::string(KoGetErrorSinkKey()), std::string(779, 'k'));
    // Units, not bytes: each of these is one unit in three bytes.
    std::string wide;
    for (int i = 0; i < 790; ++i)
        wide += "\xE2\x82\xAC";
    KoSetErrorSinkKey(wide.c_str());
    EXPECT_EQ(std::string(KoGetErrorSinkKey()).size(), 779u * 3);
    KoSetErrorSinkKey("short");
    EXPECT_EQ(std::string(KoGetErrorSinkKey()), "short");
}
