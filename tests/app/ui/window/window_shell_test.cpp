// The main window on the offscreen platform: keys and shortcuts, closing, hiding without a
// tray and with one, the tray's menu, dragging, URLs, launch at logon and a second
// instance's call target.
#include "DovDialogTexts.h"
#include "DovHandOff.h"
#include "DovSIPUI.h"
#include "PlatformWindow.h"
#include "UITestSupport.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDialog>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Fake time in milliseconds for the tests here, put back to 100000 before each one. The unnamed
// namespace keeps it apart from a variable of the same name in another test source.
uint64_t g_now = 100000;
uint64_t TestClock() {
    return g_now;
}

using CSIPStandIn = CKoReferenced<CKoRecordingIDovSIPProtocol>;
using CHTTPStandIn = CKoReferenced<CKoRecordingIDovHTTPCalls>;
using Calls = std::vector<std::string>;

class WindowShellTest : public BuiltinSettingsFixture {
protected:
    void SetUp() override {
        BuiltinSettingsFixture::SetUp();
        g_now = 100000;
        m_sip = new CSIPStandIn;
        m_http = new CHTTPStandIn;
        // The list of opened URLs is shared between tests, so it is emptied before each one.
        OpenedURLs().clear();
    }
    void TearDown() override {
        if (m_ui != nullptr) m_ui->Unreference();
        m_sip->Unreference();
        m_http->Unreference();
        BuiltinSettingsFixture::TearDown();
    }
    void MakeUI() {
        m_ui = new CDovSIPUI();
        m_ui->SetClockForTest(TestClock);
        m_ui->SetStatusStreamForTest(nullptr);
        m_ui->SetSIPProtocolForTest(m_sip);
        m_ui->SetHTTPCallsForTest(m_http);
        // URLs land in a list the tests can read instead of starting a browser or a mail program.
        m_ui->SetURLOpenerForTest(RecordOpenedURL);
        // The minimize and exit tips are closed at once (their own tests look into them).
        m_ui->SetDialogRunnerForTest([](QDialog&, DWORD) { return 0; });
        m_ui->CreateSkinnedWindow();
        Window()->show();
        // Drops the calls recorded while the window was being made, so a test can compare the
        // whole list with what it caused itself.
        m_sip->Clear();
    }
    CDovMainWindow* Window() { return m_ui->GetSkinnedWindow(); }
    // Sends a press and its release straight to the window. sendEvent returns after the handling
    // and does not take the event over, so events on the stack are fine.
    void Key(int key, Qt::KeyboardModifiers modifiers, const QString& text) {
        QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
        QCoreApplication::sendEvent(Window(), &press);
        QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
        QCoreApplication::sendEvent(Window(), &release);
    }
    void Mouse(QEvent::Type type, const QPoint& point, Qt::MouseButtons buttons) {
        // Worked out from where the window is now, so once a drag has moved it, the same local
        // point gives another global one.
        const QPointF global = Window()->mapToGlobal(QPointF(point));
        QMouseEvent event(type, QPointF(point), global, Qt::LeftButton, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(Window(), &event);
    }
    // Ticks until the raise request was served (the first one is swallowed).
    void TickTwice() {
        // The ticks lie 450 ms apart on the fake clock, so nothing really waits.
        m_ui->NotifyTimeEvent(0, 0);
        g_now += 450;
        m_ui->NotifyTimeEvent(0, 0);
    }

    CDovSIPUI* m_ui = nullptr;
    CSIPStandIn* m_sip = nullptr;
    CHTTPStandIn* m_http = nullptr;
};

TEST_F(WindowShellTest, ShortcutsPressElementsWithoutTypingTheirCharacter) {
    MakeUI();
    // The event carries the text "1" as a typed key would, so a shortcut that also typed would
    // leave "1" in the dial string.
    Key(Qt::Key_1, Qt::ControlModifier, QStringLiteral("1"));
    EXPECT_EQ(m_ui->GetSelectedLine(), 1u);
    const CDovSIPUI::TLineInfo* record = m_ui->GetLineInfo(1, true, false);
    // Selecting a line need not create a record for it, so no record counts as nothing typed.
    EXPECT_TRUE(record == nullptr || record->m_cDialString.IsEmpty());
    // The counterpart without Ctrl: the digit does go into the dial string, and "4" alone proves
    // that the earlier "1" never got there.
    Key(Qt::Key_4, Qt::NoModifier, QStringLiteral("4"));
    record = m_ui->GetLineInfo(1, true, false);
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->m_cDialString.GetString(), "4");
    // Forgets what the digit key may have caused, so the mute request must be the sole call.
    m_sip->Clear();
    Key(Qt::Key_F11, Qt::NoModifier, QString());
    EXPECT_EQ(m_sip->Texts(), Calls{"RequestMute(1)"});
}

TEST_F(WindowShellTest, ClosingWithoutATrayMinimizesAndTheTrayMenuRestores) {
    MakeUI();
    // 0 stands for a desktop without a tray and 1, in the next test, for one with it.
    m_ui->SetTrayAvailableForTest(0);
    Window()->close();
    EXPECT_TRUE(Window()->isMinimized());
    EXPECT_FALSE(m_ui->IsTrayShown());
    EXPECT_FALSE(m_ui->IsExiting());
    // Command 28 asks for the window back. This first request is used up without effect, so the
    // command is given again below before the window is checked.
    m_ui->OnTrayCommand(28);
    EXPECT_TRUE(m_ui->IsBringToFrontPending());
    TickTwice();
    EXPECT_FALSE(m_ui->IsBringToFrontPending());
    m_ui->OnTrayCommand(28);
    TickTwice();
    EXPECT_FALSE(Window()->isMinimized());
    EXPECT_TRUE(Window()->isVisible());
}

TEST_F(WindowShellTest, WithATrayTheWindowHidesAndTheTrayExits) {
    MakeUI();
    m_ui->SetTrayAvailableForTest(1);
    // With a tray, this element hides the window completely and shows the tray icon, where closing
    // without a tray only minimized it.
    m_ui->NotifyElementState(29, 1);
    EXPECT_FALSE(Window()->isVisible());
    EXPECT_TRUE(m_ui->IsTrayShown());
    // The first raise the phone is asked for is swallowed (it comes with the start).
    for (int round = 0; round < 2; ++round) {
        m_ui->OnTrayClicked();
        TickTwice();
    }
    EXPECT_TRUE(Window()->isVisible());
    m_ui->OnTrayCommand(57);
    EXPECT_TRUE(m_ui->IsExiting());
    // No call is running, so the close notice comes alone, without a hang-up request before it.
    EXPECT_EQ(m_sip->Texts(), Calls{"NotifyApplicationClose()"});
}

TEST_F(WindowShellTest, TheCloseButtonExitsWhenTheSettingSaysSo) {
    // Written before MakeUI, so the setting is in place when the UI is made.
    DovSetSettingInt("settings:hide_button_exits", 1, true);
    MakeUI();
    QCloseEvent event;
    // Sent by hand instead of through close(), so the test can look at the event afterwards. A new
    // close event starts out accepted, so a refusal must come from the window.
    QCoreApplication::sendEvent(Window(), &event);
    EXPECT_FALSE(event.isAccepted()); // the window stays until the exit completes
    EXPECT_TRUE(m_ui->IsExiting());
    EXPECT_EQ(m_sip->Texts(), Calls{"NotifyApplicationClose()"});
}

TEST_F(WindowShellTest, DraggingTheTitleMovesTheWindowAndStoresItsPlace) {
    MakeUI();
    const CDovRectangle drag = DovGetSettingRect("drag_window");
    // A point of the drag area that no element takes.
    QPoint start(-1, -1);
    // Walks along the middle of the drag area in steps of 3 pixels and stops at the first free
    // point. A start of -1 means none was found.
    for (int x = drag.m_x + 1; x < drag.m_x + drag.m_width && start.x() < 0; x += 3) {
        bool onElement = false;
        m_ui->GetView().m_skin.ForEachElement([&](IDovUIElement& element) {
            // Only visible buttons under the point rule it out. Pressing one of them would work
            // the button instead of dragging.
            if (auto* button = dynamic_cast<CDovButton*>(&element))
                onElement = onElement || (button->IsVisible() &&
                                          button->HitTest(QPoint(x, drag.m_y + drag.m_height / 2)));
        });
        if (!onElement) start = QPoint(x, drag.m_y + drag.m_height / 2);
    }
    ASSERT_GE(start.x(), 0);
    const QPoint before = Window()->pos();
    Mouse(QEvent::MouseButtonPress, start, Qt::LeftButton);
    // The window has to follow the pointer by the same 40 and 25 pixels. The release at the same
    // local point must not move it further.
    Mouse(QEvent::MouseMove, start + QPoint(40, 25), Qt::LeftButton);
    Mouse(QEvent::MouseButtonRelease, start + QPoint(40, 25), Qt::NoButton);
    EXPECT_EQ(Window()->pos(), before + QPoint(40, 25));
    // The default of -1 makes the check fail if the place was not stored, unless the window
    // happened to start at -41.
    EXPECT_EQ(DovGetSettingInt("background:x", -1), before.x() + 40);
    EXPECT_EQ(DovGetSettingInt("background:y", -1), before.y() + 25);
}

TEST_F(WindowShellTest, URLsOpenOnlyAsPagesAndMailOrThroughASessionKey) {
    MakeUI();
    // Upper and lower case do not matter for the scheme, and the URL is passed on as written. A
    // row with a null "opened" expects nothing to open, and the $sessionID$ row expects one HTTP
    // request instead.
    struct {
        const char* url;
        const char* opened;
        bool sessionKey;
    } rows[] = {
        {"http://example.org/a", "http://example.org/a", false},
        {"HTTPS://example.org/b", "HTTPS://example.org/b", false},
        {"mailto:help@example.org", "mailto:help@example.org", false},
        {"file:///etc/passwd", nullptr, false},
        {"javascript:alert(1)", nullptr, false},
        {"-a http://example.org", nullptr, false},
        {"", nullptr, false},
        {"Custom_Login", nullptr, false},
        {"https://example.org/account?s=$sessionID$", nullptr, true},
    };
    // "custom_login" asks for the login dialog, which is cancelled here.
    int logins = 0;
    m_ui->SetCustomLoginRunnerForTest([&](CDovCustomLoginDialog&) {
        ++logins;
        return kDovLoginResultCancel;
    });
    for (const auto& row : rows) {
        m_ui->OpenURL(row.url);
        // Compares the whole list, so a URL that is opened twice fails as well.
        EXPECT_EQ(OpenedURLs(), row.opened != nullptr ? Calls{row.opened} : Calls{}) << row.url;
        const Calls http = m_http->Texts();
        EXPECT_EQ(http.size(), row.sessionKey ? 1u : 0u) << row.url;
        if (row.sessionKey && !http.empty()) {
            EXPECT_NE(http[0].find("OpenURLWithSessionKey("), std::string::npos) << http[0];
        }
        OpenedURLs().clear();
        m_http->Clear();
    }
    // Of the nine rows, just "Custom_Login" asks for the dialog, and it does so in spite of its
    // capitals.
    EXPECT_EQ(logins, 1);
    EXPECT_FALSE(m_ui->IsExiting()); // asked for by the link: a Cancel does not end it
}

TEST_F(WindowShellTest, LaunchAtLogonIsAnAutostartEntryForThisProgram) {
    // The process id in the name keeps test runs at the same time out of each other's folder.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("softdial-autostart-" + std::to_string(getpid()));
    std::filesystem::remove_all(folder);
    // Autostart entries live below this folder, so the test leaves the entries of the user who
    // runs it alone.
    setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
    const std::filesystem::path entry = folder / "autostart" / "softdial.desktop";
    EXPECT_FALSE(CDovSIPUI::IsRunAtLogon());
    ASSERT_TRUE(CDovSIPUI::SetRunAtLogon(true));
    EXPECT_TRUE(CDovSIPUI::IsRunAtLogon());
    std::ifstream in(entry);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The link leads to the running test program, which is the path the entry must name. The
    // quotes around it in the entry keep a path with blanks in one piece.
    const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
    EXPECT_NE(text.find("Exec=\"" + program + "\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[Desktop Entry]\nType=Application\n"), std::string::npos) << text;
    // Another program's entry is not ours.
    std::ofstream(entry) << "[Desktop Entry]\nExec=\"/usr/bin/other\"\n";
    // The entry exists, but its Exec line names another program, so the presence of the file alone
    // does not count.
    EXPECT_FALSE(CDovSIPUI::IsRunAtLogon());
    ASSERT_TRUE(CDovSIPUI::SetRunAtLogon(false));
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_FALSE(CDovSIPUI::IsRunAtLogon());
    unsetenv("XDG_CONFIG_HOME");
    std::filesystem::remove_all(folder);
}

TEST_F(WindowShellTest, ASecondInstancesTargetIsDialledAndItsShowRequestRaises) {
    DovSetSetting("general:DisplayName", "Alice", true);
    DovSetSetting("general:Username", "alice", true);
    DovSetSetting("general:Domain", "home.example", true);
    MakeUI();
    ASSERT_NE(platform::RegisterWindowClass("WindowShellTestClass", CDovSIPUI::MainWindowProc), 0);
    HWND window = platform::CreateWindowOfClass("WindowShellTestClass", "test");
    ASSERT_NE(window, nullptr);
    // MainWindowProc is called without an object and finds the UI through the window's user data.
    platform::SetWindowUserData(window, reinterpret_cast<uintptr_t>(m_ui));
    const std::string text = std::string(kDovInterInstanceMessageName) + "1234";
    platform::CopyDataRecord record;
    record.dwData = DovGetInterInstanceMessage();
    // The size includes the closing zero. The record just points into text, which has to live
    // until the call below returns.
    record.cbData = static_cast<uint32_t>(text.size() + 1);
    record.lpData = text.c_str();
    // The answer 1 tells the sender that the target was taken.
    EXPECT_EQ(
        CDovSIPUI::MainWindowProc(window, WM_COPYDATA, 0, reinterpret_cast<intptr_t>(&record)), 1);
    const Calls sip = m_sip->Texts();
    ASSERT_FALSE(sip.empty());
    EXPECT_EQ(sip.back(), "RequestCall(1, \"sip:1234@home.example\", 0, null)");
    CDovSIPUI::MainWindowProc(window, kDovShowMainWindowMessage, 1, 0);
    EXPECT_TRUE(m_ui->IsBringToFrontPending());
    // A mixer's change notice while no wizard runs is dropped.
    EXPECT_EQ(CDovSIPUI::MainWindowProc(window, platform::kMessageMixerControlChange, 1, 2), 0);
    // The link to the UI is cut before the window is destroyed, so a message sent during the
    // destruction does not reach it.
    platform::SetWindowUserData(window, 0);
    platform::DestroyWindowHandle(window);
    platform::UnregisterWindowClass("WindowShellTestClass");
}

TEST_F(WindowShellTest, DialogTextsComeFromTheDialogsSection) {
    // The widgets below carry these key names as their texts, and each is replaced by the value
    // found under its key.
    Load("[test_dialog]\ncaption=\nIntroKey=\"Welcome\"\nBoxKey=\"Remember me\"\n"
         "GroupKey=\"Options\"\n");
    QDialog dialog;
    dialog.setWindowTitle("resource caption");
    auto* intro = new QLabel("IntroKey", &dialog);
    auto* other = new QLabel("No key here", &dialog);
    auto* group = new QGroupBox("GroupKey", &dialog);
    // The check box sits inside the group box, not directly in the dialog, so this proves that
    // nested widgets are reached too.
    auto* box = new QCheckBox("BoxKey", group);
    DovApplyDialogTexts(&dialog, "test_dialog");
    EXPECT_EQ(dialog.windowTitle(), QString()); // replaced even by an empty caption
    EXPECT_EQ(intro->text(), QStringLiteral("Welcome"));
    // A text that matches no key in the section stays as it is.
    EXPECT_EQ(other->text(), QStringLiteral("No key here"));
    EXPECT_EQ(group->title(), QStringLiteral("Options"));
    EXPECT_EQ(box->text(), QStringLiteral("Remember me"));
    // A missing dialog or section name must be harmless, and a text asked for without a section
    // comes back empty.
    DovApplyDialogTexts(nullptr, "test_dialog");
    DovApplyDialogTexts(&dialog, nullptr);
    EXPECT_TRUE(DovGetDialogText(nullptr, "caption").IsEmpty());
}

} // namespace
