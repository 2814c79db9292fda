// The diagnostics log and its window on the offscreen platform: the trim at a character
// boundary, control characters of peers removed, pausing and clearing, lines kept while the
// window is hidden, every way of showing and hiding it, its kept rectangle, and the log never
// reaching the disk.
#include "DovSIPUI.h"

#include "DovDiagnosticsWindow.h"
#include "UITestSupport.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

struct TrimRow {
    const char* text;
    size_t keep;
    size_t start;
};

// "\xC3\xA9" is e acute (2 bytes), "\xE2\x82\xAC" the euro sign (3), "\xF0\x9F\x93\x9E" a
// telephone receiver (4).
const TrimRow kTrimRows[] = {
    {"abcdef", 3, 3},                           // plain ASCII: exactly the last 3 bytes
    {"abcdef", 6, 0},                           // keep everything
    {"abcdef", 9, 0},                           // keep more than there is
    {"abcdef", 0, 6},                           // keep nothing
    {"ab\xC3\xA9z", 2, 4},                      // would start inside e acute: after it
    {"ab\xC3\xA9z", 3, 2},                      // starts at e acute's lead byte
    {"a\xE2\x82\xACz", 2, 4},                   // inside the euro sign, at its last byte
    {"a\xE2\x82\xACz", 3, 4},                   // inside the euro sign, at its middle byte
    {"\xF0\x9F\x93\x9E\xF0\x9F\x93\x9E", 5, 4}, // inside the first receiver: the second only
    {"\xF0\x9F\x93\x9E\xF0\x9F\x93\x9E", 3, 8}, // inside the last one: nothing is left
};

TEST(DiagnosticsTrim, StartsAtACharacterBoundaryWithinTheKeptBytes) {
    for (const TrimRow& row : kTrimRows) {
        const size_t length = std::char_traits<char>::length(row.text);
        EXPECT_EQ(DovTrimStart(row.text, length, row.keep), row.start)
            << row.text << " keep " << row.keep;
    }
}

struct CleanRow {
    const char* text;
    const char* shown;
};

const CleanRow kCleanRows[] = {
    {"INVITE sip:bob@example.org SIP/2.0\r\n", "INVITE sip:bob@example.org SIP/2.0\r\n"},
    {"a\tb\r\nc\n", "a\tb\r\nc\n"},                       // line breaks and tabs stay
    {"Subject: \x1b[2J\x07hi\r\n", "Subject: [2Jhi\r\n"}, // terminal escape and bell
    {"x\x7fy\x01z", "xyz"},                               // DEL and other C0 controls
    {"n\xC2\x85m\xC2\x9Bq", "nmq"},                       // C1 controls in UTF-8
    {"caf\xC3\xA9 \xC2\xA0ok", "caf\xC3\xA9 \xC2\xA0ok"}, // letters and no-break space stay
};

TEST(DiagnosticsText, ControlCharactersOfPeersAreRemovedButLineBreaksStay) {
    for (const CleanRow& row : kCleanRows)
        EXPECT_STREQ(DovDiagnosticText(row.text).GetString(), row.shown) << row.text;
    EXPECT_STREQ(DovDiagnosticText(nullptr).GetString(), "");
}

uint64_t g_now = 10000;
uint64_t TestClock() {
    return g_now;
}

class Diagnostics : public BuiltinSettingsFixture {
protected:
    void SetUp() override {
        BuiltinSettingsFixture::SetUp();
        m_ui = new CDovSIPUI();
        m_ui->SetClockForTest(TestClock);
        m_ui->SetStatusStreamForTest(nullptr);
        m_ui->NotifyReloadSettings();
    }
    void TearDown() override {
        m_ui->Unreference();
        BuiltinSettingsFixture::TearDown();
    }
    CDovDiagnostics& Log() { return m_ui->GetDiagnostics(); }
    std::string Text() { return Log().GetDiagnosticsText().GetString(); }
    // The window made as phase 2 makes it, on a desktop of 1920 x 1080.
    CDovDiagnosticsWindow* MakeWindow() {
        Log().CreateDiagnosticsWindow(RECT{0, 0, 1920, 1080}, [this] { ++m_nSettingsKeys; });
        return Log().GetWindow();
    }
    std::string Shown() { return Log().GetWindow()->GetLogText().toStdString(); }

    CDovSIPUI* m_ui = nullptr;
    int m_nSettingsKeys = 0;
};

TEST_F(Diagnostics, ALogOfExactlyTheLimitStaysOneByteMoreTrimsToTheLastBytes) {
    DovSetSetting("diagnostics_window:TrimDiagnosticWindowWhenLengthTooBigInChars", "20", true);
    DovSetSetting("diagnostics_window:DiagnosticWindowLengthInCharsAfterTrim", "6", true);
    m_ui->NotifyReloadSettings();
    EXPECT_EQ(Log().GetTrimAt(), 20u);
    m_ui->NotifyAddDiagnosticInformation("0123456789");
    m_ui->NotifyAddDiagnosticInformation("abcdefghij");
    EXPECT_EQ(Text(), "0123456789abcdefghij");
    m_ui->NotifyAddDiagnosticInformation("k");
    EXPECT_EQ(Text(), "fghijk");
    // A cut inside a character moves forward past it: the log stays valid UTF-8.
    m_ui->NotifyAddDiagnosticInformation("0123456789abcd\xE2\x82\xAC"
                                         "wxyz");
    EXPECT_EQ(Text(), "wxyz");
    m_ui->NotifyAddDiagnosticInformation("0123456789abcdef\xE2\x82\xAC"
                                         "xyz");
    EXPECT_EQ(Text(), "\xE2\x82\xAC"
                      "xyz");
}

TEST_F(Diagnostics, TheBuiltInLimitsApplyAndAnUnreadConfigurationTrimsAt50000To1000) {
    CDovDiagnostics fresh;
    EXPECT_EQ(fresh.GetTrimAt(), 50000u);
    EXPECT_EQ(fresh.GetTrimTo(), 1000u);
    EXPECT_EQ(Log().GetTrimAt(), 100000u);
    EXPECT_EQ(Log().GetTrimTo(), 20000u);
    const std::string line(1000, 'x');
    for (int i = 0; i < 101; ++i)
        m_ui->NotifyAddDiagnosticInformation(line.c_str());
    EXPECT_EQ(Text().size(), 20000u);
}

TEST_F(Diagnostics, PausedUpdatesDropWhatArrivesAndTheNoticesFrameThePause) {
    m_ui->NotifyAddDiagnosticInformation("one\r\n");
    Log().SwitchDiagnosticsUpdates();
    EXPECT_FALSE(Log().AreDiagnosticsUpdatesEnabled());
    EXPECT_STREQ(Log().UpdatesMenuItemText().GetString(), "&Enable updates");
    m_ui->NotifyAddDiagnosticInformation("dropped\r\n");
    EXPECT_EQ(Text(), "one\r\n*** Log updates disabled ***\r\n");
    Log().SwitchDiagnosticsUpdates();
    m_ui->NotifyAddDiagnosticInformation("two\r\n");
    EXPECT_EQ(Text(), "one\r\n*** Log updates disabled ***\r\n"
                      "*** Log updates enabled ***\r\ntwo\r\n");
    EXPECT_STREQ(Log().UpdatesMenuItemText().GetString(), "&Disable updates");
}

TEST_F(Diagnostics, LinesArrivingWhileHiddenAllAppearWhenShownAndClosingOnlyHides) {
    CDovDiagnosticsWindow* window = MakeWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->isVisible());
    m_ui->NotifyAddDiagnosticInformation("SEND >> 127.0.0.1:5060\r\n");
    m_ui->NotifyAddDiagnosticInformation("REGISTER sip:example.org SIP/2.0\r\n");
    EXPECT_EQ(Shown(), "");          // the hidden window is not kept up to date
    m_ui->NotifyElementState(33, 1); // diagnostics_button
    m_ui->NotifyElementState(33, 0);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(Shown(), "SEND >> 127.0.0.1:5060\nREGISTER sip:example.org SIP/2.0\n");
    m_ui->NotifyAddDiagnosticInformation("RECEIVE << 127.0.0.1:5060\r\n");
    EXPECT_EQ(Shown(), "SEND >> 127.0.0.1:5060\nREGISTER sip:example.org SIP/2.0\n"
                       "RECEIVE << 127.0.0.1:5060\n");

    window->close(); // the close box
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(Log().IsDiagnosticsVisible());
    m_ui->NotifyAddDiagnosticInformation("SIP/2.0 200 OK\r\n");
    m_ui->ToggleDiagnostics(); // as the menus' "showdiagnostic" and the right-click menu do

    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(Shown().substr(Shown().size() - 15), "SIP/2.0 200 OK\n");

    window->CloseAction()->trigger(); // Log > Close Window
    EXPECT_FALSE(window->isVisible());
    window->CloseAction()->trigger(); // already hidden: stays hidden
    EXPECT_FALSE(window->isVisible());
}

TEST_F(Diagnostics, TheLogMenuPausesAndClearsAndTheWindowsKeysToggleAndAskForSettings) {
    CDovDiagnosticsWindow* window = MakeWindow();
    m_ui->ToggleDiagnostics();
    m_ui->NotifyAddDiagnosticInformation("one\r\n");
    EXPECT_EQ(window->UpdatesAction()->text().toStdString(), "&Disable updates");
    window->UpdatesAction()->trigger();
    EXPECT_EQ(window->UpdatesAction()->text().toStdString(), "&Enable updates");
    EXPECT_EQ(Shown(), "one\n*** Log updates disabled ***\n");
    window->ClearAction()->trigger();
    EXPECT_EQ(Text(), "");
    EXPECT_EQ(Shown(), "");

    QKeyEvent f8(QEvent::KeyPress, Qt::Key_F8, Qt::NoModifier);
    QApplication::sendEvent(window, &f8);
    EXPECT_EQ(m_nSettingsKeys, 1);
    QKeyEvent f9(QEvent::KeyPress, Qt::Key_F9, Qt::NoModifier);
    QApplication::sendEvent(window, &f9);
    EXPECT_FALSE(window->isVisible());
}

TEST_F(Diagnostics, TheRectangleIsKeptOnTheDesktopAndWrittenBackWhenMoved) {
    DovSetSetting("diagnostics_window:x", "1900", true);
    DovSetSetting("diagnostics_window:width", "300", true);
    MakeWindow();
    EXPECT_EQ(Log().GetDiagnosticsRect(), CDovRectangle(1620, 10, 300, 420));
    m_ui->ToggleDiagnostics();
    Log().GetWindow()->move(40, 50);
    EXPECT_EQ(Log().GetDiagnosticsRect(), CDovRectangle(40, 50, 300, 420));
    EXPECT_EQ(DovGetSettingRect("diagnostics_window"), CDovRectangle(40, 50, 300, 420));
}

TEST_F(Diagnostics, TheWindowOpensReadableInAFixedWidthFontAndKeepsTheSizeTheUserGivesIt) {
    CDovDiagnosticsWindow* window = MakeWindow();
    m_ui->ToggleDiagnostics();
    EXPECT_GE(window->width(), 640);
    EXPECT_GE(window->height(), 400);
    EXPECT_TRUE(QFontInfo(window->font()).fixedPitch()) << window->font().family().toStdString();
    window->resize(810, 520);
    m_ui->ToggleDiagnostics();
    m_ui->ToggleDiagnostics();
    EXPECT_EQ(window->size(), QSize(810, 520));
    EXPECT_EQ(DovGetSettingRect("diagnostics_window").m_width, 810);
    EXPECT_EQ(DovGetSettingRect("diagnostics_window").m_height, 520);
    // A face the configuration names is taken as it stands.
    DovSetSetting("diagnostics_window:FontFace", "DejaVu Sans", true);
    m_ui->NotifyReloadSettings();
    EXPECT_EQ(window->font().family(), QStringLiteral("DejaVu Sans"));
}

TEST_F(Diagnostics, AForbiddenWindowKeepsNoLogAndShutdownSilencesIt) {
    DovSetSetting("settings:AllowDiagnosticsWindow", "0", true);
    m_ui->NotifyReloadSettings();
    CDovDiagnosticsWindow* window = MakeWindow();
    m_ui->NotifyAddDiagnosticInformation("text\r\n");
    m_ui->ToggleDiagnostics();
    EXPECT_EQ(Text(), "");
    EXPECT_FALSE(window->isVisible());
}

TEST_F(Diagnostics, TheLogWithItsDigestExchangesNeverReachesTheDisk) {
    MakeWindow();
    m_ui->ToggleDiagnostics();
    const char* secret = "Authorization: Digest username=\"alice\", response=\"6629fae49393a053\"";
    m_ui->NotifyAddDiagnosticInformation(secret);
    Log().GetWindow()->move(30, 30); // the rectangle is written; the log is not
    m_ui->GetDiagnostics().DestroyDiagnosticsWindow();
    bool written = false;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_folder)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string content((std::istreambuf_iterator<char>(in)), {});
        if (content.find("6629fae49393a053") != std::string::npos) written = true;
    }
    EXPECT_FALSE(written);
    EXPECT_EQ(DovGetSettingRect("diagnostics_window").m_x, 30);
}

} // namespace
