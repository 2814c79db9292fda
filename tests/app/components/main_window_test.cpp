// The user interface's main window: opened in phase 2 on the window thread unless headless,
// closed in phase 5; its handler takes a second instance's call target and the request to be
// shown.
#include "ComponentSet.h"
#include "DovHandOff.h"
#include "DovHeadless.h"
#include "PlatformWindow.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// What the sending side builds: the prefix, the target and the terminating zero.
struct HandOff {
    explicit HandOff(const std::string& target, DWORD message = DovGetInterInstanceMessage())
        : text(std::string(kDovInterInstanceMessageName) + target) {
        data.dwData = message;
        data.cbData = static_cast<DWORD>(text.size() + 1);
        data.lpData = text.c_str();
    }
    std::string text;
    COPYDATASTRUCT data;
};

intptr_t Address(const COPYDATASTRUCT* data) {
    return reinterpret_cast<intptr_t>(data);
}

} // namespace

TEST(MainWindow, TheHandlerDialsOnlyAWellFormedHandOffAndAnswersTheShowRequest) {
    HandOff good("1234");
    HandOff otherMessage("1234", DovGetInterInstanceMessage() + 1);
    HandOff empty("");
    // Only the received bytes count: a record cut after two digits of the target.
    HandOff cut("12345678");
    cut.data.cbData = static_cast<DWORD>(std::strlen(kDovInterInstanceMessageName) + 2);
    const char noPrefix[] = "dov685DBC1B49BF4af4BC999C3A7CD25C9A1234";
    COPYDATASTRUCT wrongPrefix{DovGetInterInstanceMessage(), sizeof noPrefix, noPrefix};
    struct Case {
        const char* pszWhat;
        uint32_t message;
        uintptr_t wParam;
        intptr_t lParam;
        intptr_t result;
        const char* pszOutput;
    };
    const Case cases[] = {
        {"target", WM_COPYDATA, 0, Address(&good.data), 1, "call target: 1234\n"},
        {"cut target", WM_COPYDATA, 0, Address(&cut.data), 1, "call target: 12\n"},
        {"other message id", WM_COPYDATA, 0, Address(&otherMessage.data), 0, ""},
        {"wrong prefix", WM_COPYDATA, 0, Address(&wrongPrefix), 0, ""},
        {"no target", WM_COPYDATA, 0, Address(&empty.data), 0, ""},
        {"no record", WM_COPYDATA, 0, 0, 0, ""},
        {"show", kDovShowMainWindowMessage, 1, 0, 0, "raised\n"},
        {"hide", kDovShowMainWindowMessage, 0, 0, 0, ""},
        {"other message", 0x0400, 0, 0, 0, ""},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        intptr_t result = CDovSIPUI::MainWindowProc(nullptr, c.message, c.wParam, c.lParam);
        std::string output = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, c.result) << c.pszWhat;
        EXPECT_EQ(output, c.pszOutput) << c.pszWhat;
    }
}

TEST(MainWindow, PhaseTwoOpensItOnTheWindowThreadAndPhaseFiveClosesIt) {
    DovClearHeadless();
    ComponentSet set;
    auto* ui = set.Get<CDovSIPUI>(kRowSIPUI);
    EXPECT_EQ(platform::FindWindowByName(kDovMainWindowClass, nullptr), nullptr);
    ASSERT_TRUE(set.Start());
    HWND window = platform::FindWindowByName(kDovMainWindowClass, nullptr);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window, ui->GetMainWindow());
    EXPECT_EQ(platform::WindowThreadId(window), set.WindowThread());

    // A second instance's hand-off and show request arrive as messages to the window.
    HandOff target("+49 30 1234");
    testing::internal::CaptureStderr();
    EXPECT_TRUE(platform::PostToWindow(window, WM_COPYDATA, 0, Address(&target.data)));
    EXPECT_TRUE(platform::PostToWindow(window, kDovShowMainWindowMessage, 1, 0));
    DrainThread(set.WindowThread());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "call target: +49 30 1234\nraised\n");

    ASSERT_TRUE(set.Stop());
    EXPECT_EQ(ui->GetMainWindow(), nullptr);
    EXPECT_FALSE(platform::IsLiveWindow(window));
    EXPECT_EQ(platform::FindWindowByName(kDovMainWindowClass, nullptr), nullptr);
    // The class went with it.
    EXPECT_FALSE(platform::UnregisterWindowClass(kDovMainWindowClass));
}

// Headless, the window exists hidden so that a handset's keys reach its elements, but under a
// class of its own: a second instance never takes it for a window it could hand a call to.
TEST(MainWindow, AHeadlessRunKeepsItsWindowHiddenAndUnpublished) {
    DovSetHeadless();
    {
        ComponentSet set;
        ASSERT_TRUE(set.Start());
        EXPECT_NE(set.Get<CDovSIPUI>(kRowSIPUI)->GetMainWindow(), nullptr);
        EXPECT_EQ(platform::FindWindowByName(kDovMainWindowClass, nullptr), nullptr);
        EXPECT_TRUE(set.Stop());
    }
    DovClearHeadless();
}

TEST(MainWindow, TheHeadlessFlagSwitchesBothWays) {
    DovClearHeadless();
    EXPECT_FALSE(DovIsHeadless());
    DovSetHeadless();
    EXPECT_TRUE(DovIsHeadless());
    DovSetHeadless();
    EXPECT_TRUE(DovIsHeadless());
    DovClearHeadless();
    EXPECT_FALSE(DovIsHeadless());
}
