// Calls worked by hand on the real skinned window against sipp on 127.0.0.1: a number typed
// on the keyboard or clicked on the dial pad is dialled with Enter or the dial element, sipp
// answers, and the call is hung up with the mouse or Ctrl+H; sipp calls the phone, the line
// rings, and the call is answered with a key or a click and ended by either side. The program
// runs its tests on the module's thread inside the user-interface host, as the phone runs.
#include "../sip/sipp/SippPeer.h"
#include "../sip/sipp/SippScenarios.h"
#include "DovSettings.h"
#include "HandPhone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using journeys::HandPhone;
using journeys::kNoRecord;
using journeys::StartLines;
using journeys::Until;
using sipptest::SippPeer;

using sipptest::kSippLimit;

// sipp calls the phone as Bob, takes its answer and then, with byPeer, hangs up after a
// pause; without, it waits for the phone's BYE.
std::string CallingBob(const std::string& uri, bool byPeer) {
    using namespace sipptest;
    std::string text = Request("INVITE", uri, true, "", "1", kInviteBranch) + Recv("100", true) +
                       "  <recv response=\"180\" rrs=\"true\" />\n"
                       "  <recv response=\"200\" rrs=\"true\" />\n" +
                       Request("ACK", uri, false);
    if (byPeer)
        text += "  <pause milliseconds=\"300\" />\n" + Request("BYE", uri, false, "", "2") +
                Recv("200");
    else
        text += Recv("BYE") + SendText("      SIP/2.0 200 OK\n      [last_Via:]\n"
                                       "      [last_From:]\n      [last_To:]\n"
                                       "      [last_Call-ID:]\n      [last_CSeq:]\n"
                                       "      Content-Length: 0\n");
    return Scenario("calling-bob", text);
}

// sipp calls the phone as Bob and expects status as the final answer, which it ACKs.
std::string RefusedBob(const std::string& uri, const std::string& status) {
    using namespace sipptest;
    return Scenario("refused-bob", Request("INVITE", uri, true, "", "1", kInviteBranch) +
                                       Recv("100", true) + Recv("180", true) + Recv(status) +
                                       Request("ACK", uri, false, "", "1", kInviteBranch));
}

using HandCalls = journeys::HandCallFixture;

TEST_F(HandCalls, ANumberTypedAndDialledWithEnterIsHungUpWithTheMouse) {
    SippPeer peer(sipptest::TargetPeer(), m_phone.ProxyPort());
    m_phone.Type("5551234");
    EXPECT_EQ(m_phone.SelectedLine(), 1u);
    EXPECT_EQ(m_phone.DialString(1), "5551234");
    // The user sees the dial tone before pressing Enter.
    ASSERT_TRUE(Until([&] { return m_phone.LineState(1) <= LINE_STATE_DIGITS_ENTERED; }));
    m_phone.Key(Qt::Key_Return);
    ASSERT_TRUE(Reaches(1, LINE_STATE_CONNECTED)) << m_phone.LineText(1);
    EXPECT_EQ(m_phone.LineText(1), "Connected");
    EXPECT_TRUE(m_phone.IsDown(eDovButtonLine1));
    EXPECT_TRUE(m_phone.IsEnabled(eDovButtonHangup));

    ASSERT_TRUE(m_phone.Click(eDovButtonHangup));
    ASSERT_TRUE(Freed(1));
    ASSERT_EQ(peer.Wait(kSippLimit), 0) << peer.Log("_errors.log");
    EXPECT_EQ(StartLines(peer),
              (std::vector<std::string>{
                  "INVITE sip:5551234@127.0.0.1 SIP/2.0",
                  "ACK sip:sipp@127.0.0.1:" + std::to_string(m_phone.ProxyPort()) + " SIP/2.0",
                  "BYE sip:sipp@127.0.0.1:" + std::to_string(m_phone.ProxyPort()) + " SIP/2.0"}));
    EXPECT_EQ(m_phone.ToldOfLines(),
              (std::vector<std::string>{
                  "line 1: Dial tone", "line 1: Dialing...", "line 1: Connecting...",
                  "line 1: Call to 5551234@127.0.0.1", "line 1: Trying...", "line 1: Ringing...",
                  "line 1: Connected", "line 1: Hanging up...", "line 1: Hung up"}));
    EXPECT_EQ(m_phone.SelectedLine(), kDovUINoLine);
}

TEST_F(HandCalls, ANumberClickedOnThePadAndTheDialElementIsHungUpWithCtrlH) {
    SippPeer peer(sipptest::TargetPeer(), m_phone.ProxyPort());
    for (DWORD digit : {7u, 0u, 7u, 3u})
        ASSERT_TRUE(m_phone.Click(digit));
    EXPECT_EQ(m_phone.DialString(1), "7073");
    ASSERT_TRUE(Until([&] { return m_phone.LineState(1) <= LINE_STATE_DIGITS_ENTERED; }));
    ASSERT_TRUE(m_phone.Click(eDovButtonDial));
    ASSERT_TRUE(Reaches(1, LINE_STATE_CONNECTED)) << m_phone.LineText(1);

    m_phone.Key(Qt::Key_H, Qt::ControlModifier);
    ASSERT_TRUE(Freed(1));
    ASSERT_EQ(peer.Wait(kSippLimit), 0) << peer.Log("_errors.log");
    const std::vector<std::string> got = StartLines(peer);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], "INVITE sip:7073@127.0.0.1 SIP/2.0");
    EXPECT_EQ(got[2].substr(0, 4), "BYE ");
    // Ctrl+H typed no 'h' into a line.
    EXPECT_TRUE(m_phone.AllLinesFree());
}

TEST_F(HandCalls, ANumberTypedAheadWithEnterIsDialledBeforeTheDialToneIsShown) {
    SippPeer peer(sipptest::TargetPeer(), m_phone.ProxyPort());
    // The SIP component answers the line's selection only after the Enter was handled.
    m_phone.TypeAhead("5550000", Qt::Key_Return);
    ASSERT_TRUE(Reaches(1, LINE_STATE_CONNECTED)) << m_phone.LineText(1);
    ASSERT_TRUE(m_phone.Click(eDovButtonHangup));
    ASSERT_TRUE(Freed(1));
    ASSERT_EQ(peer.Wait(kSippLimit), 0) << peer.Log("_errors.log");
    const std::vector<std::string> got = StartLines(peer);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0], "INVITE sip:5550000@127.0.0.1 SIP/2.0");
}

TEST_F(HandCalls, TheHiddenCodeTypedAndDialledIsTakenAsACommandNotCalled) {
    // No peer listens: a call placed would show "Connecting...".
    m_phone.Type("***8061");
    m_phone.Key(Qt::Key_Return);
    ASSERT_TRUE(Freed(1));
    const std::vector<std::string> told = m_phone.ToldOfLines();
    EXPECT_EQ(std::find(told.begin(), told.end(), "line 1: Connecting..."), told.end());
    EXPECT_EQ(told.back(), "line 1: Hung up");
    EXPECT_EQ(
        journeys::OnQt([] { return DovGetSettingInt("menu_settings:LoadHiddenSettings", 0); }), 1);
}

TEST_F(HandCalls, ARingingCallIsAnsweredWithEnterAndTheCallerHangsUp) {
    SippPeer peer(CallingBob(Uri(), true), m_phone.ProxyPort(), {PhoneAddress()});
    const DWORD line = Ringing();
    ASSERT_NE(line, kNoRecord);
    EXPECT_EQ(m_phone.LineText(line), "Incoming call");
    EXPECT_EQ(m_phone.SelectedLine(), kDovUINoLine);
    // Enter lifts the hook: the ringing line is taken.
    m_phone.Key(Qt::Key_Return);
    ASSERT_TRUE(Freed(line)); // answered, then ended by Bob
    ASSERT_EQ(peer.Wait(kSippLimit), 0) << peer.Log("_errors.log");
    const std::vector<std::string> told = m_phone.ToldOfLines();
    const std::string prefix = "line " + std::to_string(line) + ": ";
    EXPECT_NE(std::find(told.begin(), told.end(), prefix + "Call from Bob Peer"), told.end());
    EXPECT_NE(std::find(told.begin(), told.end(), prefix + "Connected"), told.end());
    EXPECT_EQ(told.back(), prefix + "Hung up");
    EXPECT_EQ(StartLines(peer).back().substr(0, 12), "SIP/2.0 200 "); // answering the BYE
}

TEST_F(HandCalls, ARingingCallIsAnsweredAndHungUpWithTheMouse) {
    SippPeer peer(CallingBob(Uri(), false), m_phone.ProxyPort(), {PhoneAddress()});
    const DWORD line = Ringing();
    ASSERT_NE(line, kNoRecord);
    const DWORD element = line + kDovLineElementOffset;
    // The ringing line's element blinks and the incoming-call area shows it.
    EXPECT_TRUE(m_phone.IsBlinking(element));
    EXPECT_EQ(m_phone.IncomingShown(), line);
    ASSERT_TRUE(m_phone.Click(element));
    ASSERT_TRUE(Reaches(line, LINE_STATE_CONNECTED)) << m_phone.LineText(line);
    EXPECT_EQ(m_phone.LineText(line), "Connected");
    EXPECT_EQ(m_phone.SelectedLine(), line);
    EXPECT_TRUE(m_phone.IsDown(element));
    EXPECT_FALSE(m_phone.IsBlinking(element));
    EXPECT_EQ(m_phone.IncomingShown(), kDovUINoLine);

    ASSERT_TRUE(m_phone.Click(eDovButtonHangup));
    ASSERT_TRUE(Freed(line));
    ASSERT_EQ(peer.Wait(kSippLimit), 0) << peer.Log("_errors.log");
    const std::vector<std::string> got = StartLines(peer);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().substr(0, 4), "BYE ");
}

TEST_F(HandCalls, ARingingCallIsRefusedAtOnceWithEndOrCtrlH) {
    for (const bool mouse : {true, false}) {
        SCOPED_TRACE(mouse ? "End clicked" : "Ctrl+H");
        SippPeer peer(RefusedBob(Uri(), "486"), m_phone.ProxyPort(), {PhoneAddress()});
        const DWORD line = Ringing();
        ASSERT_NE(line, kNoRecord);
        EXPECT_EQ(m_phone.SelectedLine(), kDovUINoLine);
        ASSERT_TRUE(Until([&] { return m_phone.IsEnabled(eDovButtonHangup); }));
        if (mouse)
            ASSERT_TRUE(m_phone.Click(eDovButtonHangup));
        else
            m_phone.Key(Qt::Key_H, Qt::ControlModifier);
        ASSERT_TRUE(Freed(line));
        ASSERT_EQ(peer.Wait(kSippLimit), 0) << peer.Log("_errors.log");
        EXPECT_EQ(StartLines(peer).back().substr(0, 12), "SIP/2.0 486 ");
        // Nothing rings any more: End has nothing left to act on.
        EXPECT_FALSE(m_phone.IsEnabled(eDovButtonHangup));
    }
}

} // namespace

int main(int argc, char** argv) {
    return journeys::RunHandPhoneTests(argc, argv, journeys::HandPhone::Options());
}
