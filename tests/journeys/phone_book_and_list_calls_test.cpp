// Calls placed from the menus of the real phone against sipp on 127.0.0.1: a phone-book entry
// chosen in the menu display and dialled, the received and dialled calls that the lists keep
// (with their durations) and a call placed from such a list, a speed-dial code typed and
// dialled, a handset that works the menus with its menu keys and its dial button, and the
// launch-at-logon row chosen in the menus.
#include "../sip/sipp/SippPeer.h"
#include "../sip/sipp/SippScenarios.h"
#include "HandPhone.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using journeys::HandPhone;
using journeys::kNoRecord;
using journeys::OnQt;
using journeys::StartLines;
using journeys::Until;
using sipptest::SippPeer;

using sipptest::kSippLimit;
// Virtual keys a handset sends to the menu.
constexpr DWORD kKeyDown = 0x28, kKeyEnter = 0x0D;

// The phone book the phone starts with: Carol, speed dial 77, through the first account.
const char kPhoneBook[] = "[address_book]\n"
                          "ProxyID1=0\nCallerIDName1=\"Carol Book\"\nCallerIDSIPURL1=5550111\n"
                          "Type1=0\nSpeedDial1=77\n";

class MenuCalls : public journeys::HandCallFixture {
protected:
    void SetUp() override {
        HandCallFixture::SetUp();
        ASSERT_TRUE(Until([&] { return m_phone.MenuLoaded(); }, 20000));
    }
    void TearDown() override {
        // The menu display is put away again, as the user leaves it.
        OnQt([&] { m_phone.UI()->NotifyElementState(kDovMenuDisplayClose, 1); });
    }

    // The first INVITE sipp took, once it ended.
    std::string FirstInvite(SippPeer& peer) {
        EXPECT_EQ(peer.Wait(kSippLimit), 0) << peer.Log("_errors.log");
        const std::vector<std::string> lines = StartLines(peer);
        return lines.empty() ? std::string() : lines.front();
    }
    // Waits for the call on line 1 to connect and hangs it up with the mouse.
    void ConnectedAndHungUp() {
        ASSERT_TRUE(Reaches(1, LINE_STATE_CONNECTED)) << m_phone.LineText(1);
        ASSERT_TRUE(m_phone.Click(eDovButtonHangup));
        ASSERT_TRUE(Freed(1));
    }
    // The handset presses and lets go of a menu key, as its menu keys do.
    void HandsetMenuKey(DWORD key) {
        OnQt([&] {
            m_phone.UI()->NotifyVirtualKeyDown(key, 0, 1);
            m_phone.UI()->NotifyVirtualKeyUp(key, 0, 1);
        });
    }
    // Selects label in the menu display with the keyboard's arrows or the handset's keys.
    bool Keyboard(const std::string& label) {
        return m_phone.SelectInMenu(label, [&] { m_phone.MenuKey(Qt::Key_Down); });
    }
    bool Handset(const std::string& label) {
        return m_phone.SelectInMenu(label, [&] { HandsetMenuKey(kKeyDown); });
    }
};

TEST_F(MenuCalls, APhoneBookEntryChosenInTheMenuDisplayIsDialledWithTheDialElement) {
    SippPeer peer(sipptest::TargetPeer(), m_phone.ProxyPort());
    ASSERT_TRUE(m_phone.Click(eDovButtonAddress)); // the phone book opens
    ASSERT_TRUE(Until([&] { return OnQt([&] { return m_phone.UI()->IsMenuDisplayShown(); }); }));
    ASSERT_TRUE(Keyboard("Carol Book")) << m_phone.MenuSelected();
    ASSERT_TRUE(m_phone.MenuOffersCall());
    ASSERT_TRUE(m_phone.Click(eDovButtonDial));
    ConnectedAndHungUp();
    EXPECT_EQ(FirstInvite(peer), "INVITE sip:5550111@127.0.0.1 SIP/2.0");
}

TEST_F(MenuCalls, AnsweredAndMissedCallsAreListedWithDurationsAndAListEntryIsCalledBack) {
    const std::string uri = "sip:alice@127.0.0.1:" + std::to_string(m_phone.SIPPort());
    const std::string phone = "127.0.0.1:" + std::to_string(m_phone.SIPPort());
    {
        SippPeer answered(sipptest::CallingPeer(uri), m_phone.ProxyPort(), {phone});
        const DWORD line = Ringing();
        ASSERT_NE(line, kNoRecord);
        m_phone.Key(Qt::Key_Return); // answered; Bob hangs up
        ASSERT_TRUE(Freed(line));
        ASSERT_EQ(answered.Wait(kSippLimit), 0) << answered.Log("_errors.log");
    }
    {
        // Bob gives up while it rings.
        SippPeer missed(sipptest::CancellingPeer(uri), m_phone.ProxyPort(), {phone});
        ASSERT_EQ(missed.Wait(kSippLimit), 0) << missed.Log("_errors.log");
        ASSERT_TRUE(Until([&] { return m_phone.AllLinesFree(); }));
    }
    // Newest first: the missed call, then the answered one; both timed.
    STDovRecentCall latest, earlier;
    ASSERT_TRUE(m_phone.RecentCall(true, 1, latest));
    ASSERT_TRUE(m_phone.RecentCall(true, 2, earlier));
    EXPECT_EQ(std::string(latest.sName.GetString()), "Bob Peer");
    EXPECT_EQ(std::string(latest.sURI.GetString()), "bob"); // in the account's own domain
    EXPECT_FALSE(latest.bConnected);
    EXPECT_TRUE(earlier.bConnected);
    for (const STDovRecentCall* call : {&latest, &earlier}) {
        EXPECT_EQ(call->sDuration.GetLength(), 8) << call->sDuration.GetString(); // HH:MM:SS
        EXPECT_EQ(call->sStart.GetLength(), 19) << call->sStart.GetString();
    }

    // Main menu > Recent Calls > Received Calls > the missed call, then the dial element.
    SippPeer callee(sipptest::TargetPeer(), m_phone.ProxyPort());
    ASSERT_TRUE(m_phone.Click(eDovButtonMenu));
    ASSERT_TRUE(Keyboard("Recent Calls")) << m_phone.MenuSelected();
    m_phone.MenuKey(Qt::Key_Return);
    ASSERT_TRUE(Keyboard("Received Calls")) << m_phone.MenuSelected();
    m_phone.MenuKey(Qt::Key_Return);
    m_phone.MenuKey(Qt::Key_Home); // the newest call
    ASSERT_EQ(m_phone.MenuSelected(), "Bob Peer");
    ASSERT_TRUE(m_phone.MenuOffersCall());
    ASSERT_TRUE(m_phone.Click(eDovButtonDial));
    ConnectedAndHungUp();
    EXPECT_EQ(FirstInvite(callee), "INVITE sip:bob@127.0.0.1 SIP/2.0");
    // The call back is the newest dialled call, connected and timed.
    STDovRecentCall dialled;
    ASSERT_TRUE(m_phone.RecentCall(false, 1, dialled));
    EXPECT_TRUE(dialled.bConnected);
    EXPECT_EQ(dialled.sDuration.GetLength(), 8);
}

TEST_F(MenuCalls, ASpeedDialCodeTypedAndDialledCallsItsPhoneBookEntry) {
    SippPeer peer(sipptest::TargetPeer(), m_phone.ProxyPort());
    m_phone.Type("77");
    m_phone.Key(Qt::Key_Return);
    ConnectedAndHungUp();
    EXPECT_EQ(FirstInvite(peer), "INVITE sip:5550111@127.0.0.1 SIP/2.0");
}

TEST_F(MenuCalls, AHandsetOpensTheMenuMovesDownEntersAndDialsTheEntry) {
    SippPeer peer(sipptest::TargetPeer(), m_phone.ProxyPort());
    OnQt([&] { m_phone.UI()->NotifyActivateMenuIfNotActive(); });
    EXPECT_TRUE(m_phone.IsDown(eDovButtonMenu));
    ASSERT_TRUE(Handset("Phonebook")) << m_phone.MenuSelected();
    HandsetMenuKey(kKeyEnter);
    ASSERT_TRUE(Handset("Carol Book")) << m_phone.MenuSelected();
    ASSERT_TRUE(m_phone.MenuOffersCall());
    // The handset's dial button.
    OnQt([&] {
        m_phone.UI()->NotifyUIEvent(eDovButtonDial, 1);
        m_phone.UI()->NotifyUIEvent(eDovButtonDial, 0);
    });
    ConnectedAndHungUp();
    EXPECT_EQ(FirstInvite(peer), "INVITE sip:5550111@127.0.0.1 SIP/2.0");
}

// The launch-at-logon row, chosen in the menu display, writes the desktop session's autostart
// entry for this program, and taken back, removes it.
TEST_F(MenuCalls, LaunchAtLogonChosenInTheMenusWritesAndRemovesTheAutostartEntry) {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    ASSERT_NE(config, nullptr);
    const std::filesystem::path entry =
        std::filesystem::path(config) / "autostart/softdial.desktop";
    ASSERT_FALSE(std::filesystem::exists(entry));
    const std::string row = "Launch the Application when Windows Starts";
    ASSERT_TRUE(m_phone.Click(eDovButtonMenu));
    for (const char* label : {"User Settings", "Features"}) {
        ASSERT_TRUE(Keyboard(label)) << m_phone.MenuSelected();
        m_phone.MenuKey(Qt::Key_Return);
    }
    for (const char* choice : {"Yes", "No"}) {
        SCOPED_TRACE(choice);
        ASSERT_TRUE(Keyboard(row)) << m_phone.MenuSelected();
        m_phone.MenuKey(Qt::Key_Return); // its choices
        ASSERT_TRUE(Keyboard(choice)) << m_phone.MenuSelected();
        m_phone.MenuKey(Qt::Key_Return);
        m_phone.MenuKey(Qt::Key_Escape); // back to the row
        const bool on = std::string(choice) == "Yes";
        EXPECT_TRUE(Until([&] { return std::filesystem::exists(entry) == on; }));
        EXPECT_EQ(OnQt([] { return CDovSIPUI::IsRunAtLogon(); }), on);
    }
}

} // namespace

int main(int argc, char** argv) {
    journeys::HandPhone::Options options;
    options.settings = kPhoneBook;
    // The desktop session's configuration (its autostart entries) in a folder of this run,
    // set before any thread reads the environment.
    char folder[] = "/tmp/softdial_menucallsXXXXXX";
    if (mkdtemp(folder) == nullptr) return 1;
    setenv("XDG_CONFIG_HOME", folder, 1);
    const int result = journeys::RunHandPhoneTests(argc, argv, options);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return result;
}
