// A phone set to start minimized: it starts without showing its window but stays reachable,
// in the tray where there is one and minimized where there is none, and a second instance
// started by the user brings it up.
#include "HandPhone.h"

#include "PlatformInstance.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using journeys::HandPhone;
using journeys::OnQt;
using journeys::Until;

using StartMinimized = journeys::HandCallFixture;

TEST_F(StartMinimized, SitsInTheTrayOrMinimizedAndASecondInstanceRaisesIt) {
    CDovSIPUI* ui = m_phone.UI();
    // Offscreen there is no tray: the window is minimized rather than hidden out of reach.
    EXPECT_TRUE(OnQt([&] {
        const QWidget* window = ui->GetSkinnedWindow();
        return ui->IsTrayShown() ? !window->isVisible() : window->isMinimized();
    }));
    // The user starts the program again: that instance finds this one and raises it.
    ASSERT_TRUE(platform::RemoteShowAndRaise(kDovMainWindowClass));
    EXPECT_TRUE(Until([&] {
        return OnQt([&] {
            const QWidget* window = ui->GetSkinnedWindow();
            return window->isVisible() && !window->isMinimized();
        });
    }));
}

} // namespace

int main(int argc, char** argv) {
    // The instances meet in the runtime folder: a private one keeps other phones on the
    // machine (other tests among them) out of it.
    char pattern[] = "/tmp/softdial_runtimeXXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    setenv("XDG_RUNTIME_DIR", pattern, 1);
    HandPhone::Options options;
    options.settings = "[settings]\nStartMinimized=1\nShowRunMinimizedDialog=0\n";
    options.shown = false;
    const int result = journeys::RunHandPhoneTests(argc, argv, options);
    std::error_code ignored;
    std::filesystem::remove_all(pattern, ignored);
    return result;
}
