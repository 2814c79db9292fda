// The main window composed on the offscreen platform from the built-in skin: pixels at element
// rectangles, the status texts, greying, the repaint throttle, the terminal echo when
// headless, and a screenshot written for review by eye.
#include "DovSIPUI.h"
#include "DovSkin.h"
#include "UITestSupport.h"

#include <QDir>
#include <QImage>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Fake time in milliseconds that the UI reads through TestClock. A test moves time by writing to
// it, and SetUp puts it back to 10000 so the time left by one test does not leak into the next.
uint64_t g_now = 10000;
uint64_t TestClock() {
    return g_now;
}

// The colour of the composed image at the middle of a section's rectangle.
QRgb CentreOf(const QImage& image, const char* section) {
    // The rectangle comes from the settings, in image coordinates. The halves are whole numbers,
    // so a section at x 10 that is 21 wide is sampled at 10 + 10 = 20.
    const CDovRectangle r = DovGetSettingRect(section);
    return image.pixel(r.m_x + r.m_width / 2, r.m_y + r.m_height / 2);
}

// How far two colours are apart (largest channel difference).
int Distance(QRgb a, QRgb b) {
    // For (10, 200, 30) and (20, 120, 35) the channels differ by 10, 80 and 5, so the result is
    // 80. Alpha is not compared.
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                     std::abs(qBlue(a) - qBlue(b))});
}

// Pixels inside the rectangle that differ from the area's first pixel: text was drawn there.
int InkIn(const QImage& image, const CDovRectangle& r) {
    // The top left pixel stands for the empty paper, so the count means something only while no
    // glyph covers that corner.
    const QRgb paper = image.pixel(r.m_x, r.m_y);
    int ink = 0;
    // The right and bottom edges are exclusive. A pixel has to differ by more than 60 to count, so
    // soft shading of the background is not taken for ink.
    for (int y = r.m_y; y < r.m_y + r.m_height; ++y)
        for (int x = r.m_x; x < r.m_x + r.m_width; ++x)
            if (Distance(image.pixel(x, y), paper) > 60) ++ink;
    return ink;
}

class MainWindowTest : public BuiltinSettingsFixture {
protected:
    void SetUp() override {
        BuiltinSettingsFixture::SetUp();
        g_now = 10000;
        // The object is reference counted: it is made with new and given up with Unreference, not
        // with delete. The test clock goes in before any window exists, so the paint times the
        // tests compare come from g_now.
        m_ui = new CDovSIPUI();
        m_ui->SetClockForTest(TestClock);
        m_ui->SetStatusStreamForTest(nullptr);
    }
    void TearDown() override {
        m_ui->Unreference();
        BuiltinSettingsFixture::TearDown();
    }
    QImage Compose(bool focused = true) {
        // Drops the image the view keeps. The tests change skin elements directly, for example
        // with SetDown, and a kept image would not show such a change.
        m_ui->GetView().Invalidate();
        // The deep copy lets a test hold one picture while the next one is composed, as the
        // pressed key test does.
        return m_ui->ComposeMainWindow(focused).copy();
    }

    // The fixture holds one reference. The exit test swaps the object inside its loop, and
    // TearDown releases whichever one is current.
    CDovSIPUI* m_ui = nullptr;
};

TEST_F(MainWindowTest, ComposesTheSkinIntoAWindowOfTheBackgroundsSize) {
    m_ui->CreateSkinnedWindow();
    // Fatal on purpose, as the lines below go through this pointer.
    ASSERT_NE(m_ui->GetSkinnedWindow(), nullptr);
    const QImage image = Compose();
    const CDovRectangle window = DovGetSettingRect("background");
    // Also fatal: the pixel samples below need an image that really covers the element rectangles.
    ASSERT_EQ(image.size(), QSize(window.m_width, window.m_height));
    EXPECT_EQ(m_ui->GetSkinnedWindow()->size(), image.size());
    EXPECT_TRUE(m_ui->GetSkinnedWindow()->HasShape());
    // The shape cuts the rounded corners off and keeps the middle.
    const QRegion shape = m_ui->GetView().m_skin.m_windowRegion;
    EXPECT_FALSE(shape.contains(QPoint(0, 0)));
    // The region counts from 0, so the last pixel inside the window is at width - 1 and height -
    // 1.
    EXPECT_FALSE(shape.contains(QPoint(window.m_width - 1, window.m_height - 1)));
    EXPECT_TRUE(shape.contains(QPoint(window.m_width / 2, window.m_height / 2)));

    // The call and hang-up buttons paint their own looks: green and red.
    const CDovRectangle dial = DovGetSettingRect("dial");
    const QRgb green = image.pixel(dial.m_x + 8, dial.m_y + 5); // beside the label
    // A lead of 60 checks the hue without tying the test to one exact shade. On failure the colour
    // is printed in hex, alpha first.
    EXPECT_GT(qGreen(green), qRed(green) + 60) << std::hex << green;
    const CDovRectangle hangup = DovGetSettingRect("hangup");
    const QRgb red = image.pixel(hangup.m_x + 8, hangup.m_y + 5);
    EXPECT_GT(qRed(red), qGreen(red) + 60) << std::hex << red;
    // A dial-pad key comes with the background: lighter than the body around it.
    const CDovRectangle key = DovGetSettingRect("button5");
    // The first sample lies inside the key near its lower left corner, the second two pixels left
    // of the key on the body. qGray weighs the channels into one brightness.
    EXPECT_GT(qGray(image.pixel(key.m_x + 3, key.m_y + key.m_height - 4)),
              qGray(image.pixel(key.m_x - 2, key.m_y + key.m_height / 2)));

    // Save it for review by eye.
    const std::filesystem::path folder = std::filesystem::current_path() / "ui-screenshots";
    // A folder left by an earlier run is no error here, while a real failure throws and so fails
    // the test.
    std::filesystem::create_directories(folder);
    EXPECT_TRUE(image.save(QString::fromStdString((folder / "main-window.png").string())));
}

TEST_F(MainWindowTest, PressedLooksAndLitLEDsReachTheComposedImage) {
    m_ui->CreateSkinnedWindow();
    CDovMainSkin& skin = m_ui->GetView().m_skin;
    const QRgb upKey = CentreOf(Compose(), "button5");
    // Sets the look on the element itself, with no mouse event and no repaint request, so the
    // change reaches the picture through the Invalidate in Compose.
    skin.Button(5)->SetDown(true, false);
    const QRgb downKey = CentreOf(Compose(), "button5");
    EXPECT_GT(Distance(upKey, downKey), 40);
    EXPECT_GT(qBlue(downKey), qRed(downKey) + 60); // the blue accent of a pressed key

    const CDovRectangle lowest = DovGetSettingRect("microphone_led_1");
    const CDovRectangle highest = DovGetSettingRect("microphone_led_10");
    g_now += 10000;
    m_ui->SetHasFocusForTest(true);
    // The microphone LEDs follow the second argument. 1500 of 3000 lights 5 of the 10, so LED 1
    // must be bright and LED 10 dark in the same picture.
    m_ui->NotifyLevels(0, 1500); // half of the built-in 3000
    const QImage lit = Compose();
    const QRgb low = lit.pixel(lowest.m_x + 4, lowest.m_y + 2);
    EXPECT_GT(qGreen(low), 120) << std::hex << low;
    const QRgb high = lit.pixel(highest.m_x + 4, highest.m_y + 2);
    // Lit means green above 120 and unlit means below 80. The gap between the limits keeps a
    // half-lit colour from passing as either.
    EXPECT_LT(qGreen(high), 80) << std::hex << high;
    EXPECT_EQ(skin.Meter(0)->LitCount(1500), 5u);
}

TEST_F(MainWindowTest, StatusTextsAndTheNumberAreDrawnInTheirAreas) {
    m_ui->CreateSkinnedWindow();
    const CDovMainSkin& skin = m_ui->GetView().m_skin;
    // Area 0 holds the status text and starts out empty. Exactly 0 is expected, so the background
    // under it must be even enough that no pixel is taken for ink.
    EXPECT_EQ(InkIn(Compose(), skin.m_rcText[0]), 0);
    m_ui->NotifyRegister(2);
    EXPECT_STREQ(m_ui->GetStatusText().GetString(), "Registered");
    EXPECT_GT(InkIn(Compose(), skin.m_rcText[0]), 20);
    // The timer shows 0:00:00 with no call.
    EXPECT_GT(InkIn(Compose(), skin.m_rcText[2]), 20);
    EXPECT_EQ(InkIn(Compose(), skin.m_rcText[4]), 0);
    // The balance arrives as a key and a quoted value with a line end. The quotes and the CR LF
    // must be gone from the stored text, which is then drawn in area 4.
    m_ui->NotifyBalanceUpdated("Balance=\"12.50 EUR\"\r\n");
    EXPECT_STREQ(m_ui->GetBalanceText().GetString(), "12.50 EUR");
    EXPECT_GT(InkIn(Compose(), skin.m_rcText[4]), 20);
}

TEST_F(MainWindowTest, AnInactiveWindowIsGreyedByTheSetting) {
    m_ui->CreateSkinnedWindow();
    const CDovRectangle dial = DovGetSettingRect("dial");
    // A pixel near the top edge of the button. The same spot is read in both pictures, so the two
    // colours differ by the greying alone.
    const QRgb active = Compose(true).pixel(dial.m_x + dial.m_width / 2, dial.m_y + 4);
    // The flag describes the latest composition, so it has to be read before the next Compose call
    // changes it.
    EXPECT_FALSE(m_ui->GetView().IsGreyed());
    const QRgb inactive = Compose(false).pixel(dial.m_x + dial.m_width / 2, dial.m_y + 4);
    EXPECT_TRUE(m_ui->GetView().IsGreyed());
    const int grey = 50; // the built-in InactiveGreyness
    // Each channel is averaged with the grey in whole numbers: 200 becomes (200 + 50) / 2 = 125,
    // and 201 becomes 125 as well. The check is exact, so a change of rounding shows up.
    EXPECT_EQ(qRed(inactive), (qRed(active) + grey) / 2);
    EXPECT_EQ(qGreen(inactive), (qGreen(active) + grey) / 2);
    EXPECT_EQ(qBlue(inactive), (qBlue(active) + grey) / 2);
}

TEST_F(MainWindowTest, RepaintsAreThrottledToOnePendingRepaint) {
    m_ui->CreateSkinnedWindow();
    m_ui->SetHasFocusForTest(true);
    g_now = 100000;
    // The last paint is long past, so this request is served at once: the time is noted and the
    // kept image is dropped.
    m_ui->RequestRepaint(m_ui->GetSkinnedWindow(), false);
    EXPECT_EQ(m_ui->GetLastPaintTime(), 100000u);
    EXPECT_FALSE(m_ui->GetView().IsComposed());
    // Composes again so that IsComposed is true. From here on, false proves that a repaint was
    // really served.
    m_ui->ComposeMainWindow(true);
    g_now += 30;
    m_ui->RequestRepaint(m_ui->GetSkinnedWindow(), false);
    // Just 30 ms have gone by since the paint at 100000, so the request is put off to 100000 + 100
    // + 1 = 100101 and the kept image stays.
    EXPECT_EQ(m_ui->GetPendingRepaint(), 100000u + 100 + 1);
    EXPECT_TRUE(m_ui->GetView().IsComposed());
    g_now += 20;
    // A further request at 100050 must neither move the planned time nor add a second repaint.
    m_ui->RequestRepaint(m_ui->GetSkinnedWindow(), false); // nothing more
    EXPECT_EQ(m_ui->GetPendingRepaint(), 100101u);
    g_now = 100101;
    // The planned time has to be passed, not just reached: a tick at 100101 does nothing, and the
    // one at 100102 repaints and clears the plan.
    m_ui->NotifyTimeEvent(0, 0); // not yet past
    EXPECT_EQ(m_ui->GetPendingRepaint(), 100101u);
    g_now = 100102;
    m_ui->NotifyTimeEvent(0, 0);
    EXPECT_EQ(m_ui->GetPendingRepaint(), 0u);
    EXPECT_EQ(m_ui->GetLastPaintTime(), 100102u);
    EXPECT_FALSE(m_ui->GetView().IsComposed());
    // A forced request repaints at once.
    g_now += 5;
    m_ui->ComposeMainWindow(true);
    // Comes 5 ms after the paint at 100102, well inside the 100 ms in which an unforced request
    // would be put off.
    m_ui->RequestRepaint(m_ui->GetSkinnedWindow(), true);
    EXPECT_EQ(m_ui->GetLastPaintTime(), 100107u);
}

TEST_F(MainWindowTest, LosingTheFocusWithGreyingRepaintsAtOnce) {
    m_ui->CreateSkinnedWindow();
    m_ui->SetHasFocusForTest(true);
    g_now = 200000;
    m_ui->RequestRepaint(m_ui->GetSkinnedWindow(), false);
    m_ui->ComposeMainWindow(true);
    g_now += 5;
    // Only 5 ms after the paint, so this request stays pending. That gives the focus change below
    // something to clear.
    m_ui->RequestRepaint(m_ui->GetSkinnedWindow(), false);
    EXPECT_NE(m_ui->GetPendingRepaint(), 0u);
    g_now += 5;
    // Greying changes the whole picture, so this paint does not wait for the 100 ms. The pending
    // request must go with it, or a second, needless paint would follow.
    m_ui->OnMainFocusChanged(false);
    EXPECT_EQ(m_ui->GetLastPaintTime(), 200010u);
    EXPECT_EQ(m_ui->GetPendingRepaint(), 0u);
}

TEST_F(MainWindowTest, LineCountsFollowTheSettings) {
    // The rows cover the limits: 9 visible lines are cut to 6, 0 is raised to 1, a total of 0
    // becomes 1 and pulls the visible count down with it, and 2 of 10 is taken as it is.
    struct {
        int32_t visible, total;
        DWORD wantVisible, wantTotal;
    } rows[] = {{9, 10, 6, 10}, {0, 10, 1, 10}, {6, 0, 1, 1}, {2, 10, 2, 10}};
    for (const auto& row : rows) {
        DovSetSettingInt("settings:TotalLines", row.visible, true);
        DovSetSettingInt("settings:TotalLinesIncludingHidden", row.total, true);
        // Each row gets its own object, made after the settings are written, because the counts
        // are checked as they stand after the window is created.
        CDovSIPUI* ui = new CDovSIPUI();
        ui->SetStatusStreamForTest(nullptr);
        ui->CreateSkinnedWindow();
        EXPECT_EQ(ui->GetVisibleLines(), row.wantVisible) << row.visible << "/" << row.total;
        EXPECT_EQ(ui->GetTotalLines(), row.wantTotal) << row.visible << "/" << row.total;
        for (DWORD line = 1; line <= 6; ++line)
            EXPECT_EQ(ui->GetView().m_skin.Button(11 + line)->IsVisible(), line <= row.wantVisible);
        ui->Unreference();
    }
}

// ---- status texts and the terminal

class StatusTest : public BuiltinSettingsFixture {
protected:
    void SetUp() override {
        BuiltinSettingsFixture::SetUp();
        // A temporary file is open for both writing and reading, which Lines needs, and it
        // disappears when it is closed.
        m_stream = std::tmpfile();
        m_ui = new CDovSIPUI();
        m_ui->SetStatusStreamForTest(m_stream);
    }
    void TearDown() override {
        // The UI goes before the stream is closed, so it is never left holding a closed file.
        m_ui->Unreference();
        std::fclose(m_stream);
        BuiltinSettingsFixture::TearDown();
    }
    // Returns what was written so far, one entry per line with the time stamp cut off. The tests
    // that use it call it once, at their end.
    std::vector<std::string> Lines() {
        // What is still buffered has to be written out before the stream is turned round for
        // reading.
        std::fflush(m_stream);
        std::rewind(m_stream);
        std::vector<std::string> lines;
        char buffer[512];
        // A line of more than 511 characters would arrive in pieces, and the later pieces would
        // fail the time stamp checks below.
        while (std::fgets(buffer, sizeof buffer, m_stream) != nullptr) {
            std::string line(buffer);
            if (!line.empty() && line.back() == '\n') line.pop_back();
            // "HH:MM:SS.mmm " in front.
            EXPECT_GE(line.size(), 13u);
            EXPECT_EQ(line[2], ':');
            EXPECT_EQ(line[8], '.');
            // The stamp takes 12 characters and a blank, 13 in all: "00:00:01.234 Registered"
            // gives "Registered".
            lines.push_back(line.size() >= 13 ? line.substr(13) : line);
        }
        return lines;
    }

    std::FILE* m_stream = nullptr;
    CDovSIPUI* m_ui = nullptr;
};

TEST_F(StatusTest, RegistrationTextsFollowTheState) {
    // The order of the rows matters: state 9 has no text of its own and must leave the one that
    // state 6 has just set.
    struct {
        DWORD state;
        const char* text;
    } rows[] = {{2, "Registered"},
                {1, "Not registered"},
                {3, "Registration failed: no SIP proxy set"},
                {4, "Registration failed"},
                {5, "Registration failed: no answer from the server"},
                {6, "Registration failed: wrong user name or password"},
                {9, "Registration failed: wrong user name or password"}}; // other states keep it
    for (const auto& row : rows) {
        m_ui->NotifyRegister(row.state);
        EXPECT_STREQ(m_ui->GetStatusText().GetString(), row.text) << row.state;
    }
    m_ui->SetExitingForTest();
    // The same state 2 that gave "Registered" above reads "Logged out" once the program is
    // exiting.
    m_ui->NotifyRegister(2);
    EXPECT_STREQ(m_ui->GetStatusText().GetString(), "Logged out");
}

TEST_F(StatusTest, TheTunnelTextGoesOnlyWhenItIsShown) {
    m_ui->NotifyRegister(2);
    // The end of the tunnel clears the status only if the tunnel's own text is showing, so
    // "Registered" survives here.
    m_ui->NotifyBurrow(0);
    EXPECT_STREQ(m_ui->GetStatusText().GetString(), "Registered");
    m_ui->NotifyBurrow(1);
    EXPECT_STREQ(m_ui->GetStatusText().GetString(), "Connecting to the tunnel server...");
    // Now the tunnel text is showing, so it is cleared. The earlier "Registered" is not brought
    // back.
    m_ui->NotifyBurrow(0);
    EXPECT_STREQ(m_ui->GetStatusText().GetString(), "");
}

TEST_F(StatusTest, RegisteredAccountsFollowTheirStates) {
    m_ui->NotifyRegisterForProxyID(3, 2);
    EXPECT_TRUE(m_ui->IsAccountRegistered(3));
    // The arguments are the account and its state. State 3 after state 2 leaves the account
    // registered, while state 4 ends it.
    m_ui->NotifyRegisterForProxyID(3, 3);
    EXPECT_TRUE(m_ui->IsAccountRegistered(3));
    m_ui->NotifyRegisterForProxyID(3, 4);
    EXPECT_FALSE(m_ui->IsAccountRegistered(3));
    m_ui->NotifyRegisterForProxyID(4, 2);
    m_ui->SetExitingForTest();
    // During the exit, state 2 takes the account out again, in line with the "Logged out" text.
    m_ui->NotifyRegisterForProxyID(4, 2);
    EXPECT_FALSE(m_ui->IsAccountRegistered(4));
}

TEST_F(StatusTest, HeadlessTheTerminalGetsEachTextOnceWithoutControlCharacters) {
    m_ui->NotifyRegister(4);
    m_ui->NotifyRegister(4); // unchanged: not repeated
    m_ui->NotifyLineState(1, 0, 6, 0);
    m_ui->NotifyLineState(1, 0, 11, 0);
    m_ui->NotifyLineState(1, 0, 16, 0);
    // Escape and bell are dropped and the printable "[2J" stays, so a caller's name cannot steer
    // the terminal. The name is shown in preference to the address.
    m_ui->NotifyLineCallerID(1, "Eve\x1b[2J\x07", "", "sip:eve@example.org");
    // CR and LF vanish without a blank in their place, giving "BusyHere". The tab in the message
    // text further down turns into a blank instead.
    m_ui->NotifyLineMessage(1, 0, "486 Busy\r\nHere");
    m_ui->NotifyLineHungUp(1);
    m_ui->NotifyAudioState(2);
    m_ui->NotifyMessagesAvailable("MessageText1=\"Maintenance tonight\tat 2\"\r\n", 1);
    const std::vector<std::string> want = {
        "Registration failed", "line 1: Dialing...",     "line 1: Ringing...",
        "line 1: Connected",   "line 1: Call to Eve[2J", "line 1: 486 BusyHere",
        "line 1: Hung up",     "Bad audio device",       "Maintenance tonight at 2"};
    const std::vector<std::string> lines = Lines();
    // Fatal, because the loop indexes both lists by the expected count.
    ASSERT_EQ(lines.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(lines[i], want[i]) << i;
}

TEST_F(StatusTest, TheTerminalIsToldTheCallerOnceAndAgainWhenItChanges) {
    // The SIP component repeats the caller id with every response of a call.
    m_ui->NotifyLineState(1, 0, 8, 0);
    m_ui->NotifyLineCallerID(1, "", "", "bob@example.org");
    m_ui->NotifyLineState(1, 0, 9, 0);
    // The same caller again after a state change writes nothing.
    m_ui->NotifyLineCallerID(1, "", "", "bob@example.org");
    m_ui->NotifyLineState(1, 0, 11, 0);
    // A name has arrived, so the shown caller changes from the address to "Bob" and is told a
    // second time.
    m_ui->NotifyLineCallerID(1, "Bob", "", "bob@example.org");
    m_ui->NotifyLineState(1, 0, 16, 0);
    // Only the address is written differently. "Bob" is still what is shown, so no line follows.
    m_ui->NotifyLineCallerID(1, "Bob", "", "sip:bob@example.org");
    EXPECT_EQ(Lines(),
              (std::vector<std::string>{"line 1: Connecting...", "line 1: Call to bob@example.org",
                                        "line 1: Trying...", "line 1: Ringing...",
                                        "line 1: Call to Bob", "line 1: Connected"}));
}

TEST_F(StatusTest, ALineIsToldOncePerShownTextWhateverStatusTextComesBetween) {
    // Dialling is one text before and after the media is ready; a status text arriving
    // between the two states must not make the line's text repeat.
    m_ui->NotifyLineState(1, 0, 1, 0);
    m_ui->NotifyLineState(1, 0, 2, 0);
    m_ui->NotifyLineState(1, 0, 6, 0);
    m_ui->NotifyRegister(2);
    // State 7 reads "Dialing..." just as state 6 does. The comparison is with the last text of
    // this line, not with the last one on the terminal, which is "Registered".
    m_ui->NotifyLineState(1, 0, 7, 0);
    m_ui->NotifyLineState(2, 0, 6, 0);
    m_ui->NotifyLineState(1, 0, 8, 0);
    EXPECT_EQ(Lines(),
              (std::vector<std::string>{"line 1: Dial tone", "line 1: Dialing...", "Registered",
                                        "line 2: Dialing...", "line 1: Connecting..."}));
}

TEST_F(StatusTest, AWindowOnTheOffscreenPlatformStillLeavesTheTextsToTheTerminal) {
    m_ui->CreateSkinnedWindow();
    // Having a window does not by itself silence the terminal: on the offscreen platform nobody
    // could read the text there.
    m_ui->NotifyRegister(2);
    EXPECT_EQ(Lines(), std::vector<std::string>{"Registered"});
}

TEST(StatusLine, TheTerminalLineStartsWithTheLocalTime) {
    // 1970-01-01 00:00:01.234 UTC; the hour depends on the local zone, the rest does not.
    setenv("TZ", "UTC", 1);
    // The C library takes over the changed TZ here. Without this call a zone read earlier could
    // still shift the hour.
    tzset();
    // 1234 ms is 1 s and 234 ms. The escape character at the end is dropped here too.
    EXPECT_STREQ(DovStatusLineForTerminal("Registered\x1b", 1234).GetString(),
                 "00:00:01.234 Registered");
}

TEST_F(StatusTest, FirewallTextsCoverTheFifteenModes) {
    // Modes 0 to 14 each have a text, and 15, the first one past them, gives an empty string.
    for (DWORD mode = 0; mode < 15; ++mode)
        EXPECT_FALSE(CDovSIPUI::GetFirewallTypeText(mode).IsEmpty()) << mode;
    EXPECT_TRUE(CDovSIPUI::GetFirewallTypeText(15).IsEmpty());
}

} // namespace

namespace {

// The SIP component as the exit sees it: the calls it is asked to make.
class CExitSIP final : public CKoReferenced<CKoRecordingIDovSIPProtocol> {};

} // namespace

// A quit signal presses the exit element from outside: calls are hung up, the SIP component
// is told to close, and the program quits on its answer or, without one, after 5 s.
TEST_F(MainWindowTest, ExitFromOutsideEndsCallsAndWaitsABoundedTime) {
    for (bool answered : {true, false}) {
        SCOPED_TRACE(answered);
        // An object that is exiting cannot serve the next round, so the fixture's one is replaced
        // each time and TearDown releases the last.
        m_ui->Unreference();
        m_ui = new CDovSIPUI();
        m_ui->SetClockForTest(TestClock);
        m_ui->SetStatusStreamForTest(nullptr);
        auto* sip = new CExitSIP();
        m_ui->SetSIPProtocolForTest(sip);
        g_now = 10000;
        m_ui->NotifyLineState(2, 0, 11, 0); // a call on line 2
        m_ui->NotifyLineState(3, 0, 11, 0);
        m_ui->NotifyLineHungUp(3);  // ended before the exit
        m_ui->NotifyUIEvent(12, 1); // other elements are not pressed this way
        EXPECT_FALSE(m_ui->IsExiting());
        // Element 57 is the exit. The press at 10000 also starts the 5 s wait.
        m_ui->NotifyUIEvent(57, 1);
        EXPECT_TRUE(m_ui->IsExiting());
        EXPECT_EQ(sip->Texts(),
                  (std::vector<std::string>{"RequestLineHangup(2)", "NotifyApplicationClose()"}));
        // A tick straight after the press, with neither an answer nor the time run out, must not
        // quit.
        m_ui->NotifyTimeEvent(0, 0);
        EXPECT_FALSE(m_ui->IsQuitRequested());
        if (answered) {
            m_ui->NotifyProtocolShutdownOk();
            g_now += 21; // past the moment a line still ending is given
            m_ui->NotifyTimeEvent(0, 0);
            EXPECT_TRUE(m_ui->IsQuitRequested());
        } else {
            // Exactly 5000 ms after the press the program still waits, and one millisecond later
            // it quits without the answer.
            g_now = 15000;
            m_ui->NotifyTimeEvent(0, 0);
            EXPECT_FALSE(m_ui->IsQuitRequested());
            g_now = 15001;
            m_ui->NotifyTimeEvent(0, 0);
            EXPECT_TRUE(m_ui->IsQuitRequested());
        }
        m_ui->SetSIPProtocolForTest(nullptr);
        sip->Unreference();
    }
}
