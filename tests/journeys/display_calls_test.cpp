// What the real skinned window shows through calls worked by hand against sipp on 127.0.0.1:
// a call put on hold shows its own hold text and time, never an earlier call's; an outgoing
// call names the party called; a finished or failed call leaves the display when the next
// call rings or the next dial tone comes; F9 shows and hides the diagnostics window.
#include "../sip/sipp/SippPeer.h"
#include "../sip/sipp/SippScenarios.h"
#include "DovSettings.h"
#include "HandPhone.h"

// After the UI's header: Qt's "slots" macro must not meet the interface tables.
#include "DovDiagnosticsWindow.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using journeys::HandPhone;
using journeys::kNoRecord;
using journeys::OnQt;
using journeys::Until;
using sipptest::SippPeer;

using sipptest::kSippLimit;

// The peer refuses the call with 404.
std::string RefusingCallPeer() {
    using namespace sipptest;
    return Scenario("not-found",
                    Recv("INVITE") + Answer("100 Trying") + Answer("404 Not Found") + Recv("ACK"));
}

// sipp calls the phone as Bob and, once answered, hangs up after a pause.
std::string CallingBob(const std::string& uri) {
    using namespace sipptest;
    return Scenario("calling-bob",
                    Request("INVITE", uri, true, "", "1", kInviteBranch) + Recv("100", true) +
                        "  <recv response=\"180\" rrs=\"true\" />\n"
                        "  <recv response=\"200\" rrs=\"true\" />\n" +
                        Request("ACK", uri, false) + "  <pause milliseconds=\"300\" />\n" +
                        Request("BYE", uri, false, "", "2") + Recv("200"));
}

std::string CallTimer(uint64_t elapsedMs) {
    const uint64_t s = elapsedMs / 1000;
    return DovFormatUIText(DovGetSetting("ui_messages:CallTimer", ""),
                           {s / 3600, (s / 60) % 60, s % 60})
        .GetString();
}

class DisplayCalls : public journeys::HandCallFixture {
protected:
    STDovShownTexts Shown() const {
        return OnQt([&] { return m_phone.UI()->GetShownTexts(); });
    }
    std::string Message() const { return Shown().message.GetString(); }
    std::string Digits() const { return Shown().digits.GetString(); }
    std::string CallerId() const { return Shown().callerId.GetString(); }
    std::string Timer() const { return Shown().timer.GetString(); }
};

TEST_F(DisplayCalls, AHeldCallShowsItsHoldTextAndItsOwnTimeAndNamesThePartyCalled) {
    // An earlier call on the same line runs for some seconds.
    {
        SippPeer peer(sipptest::TargetPeer(), m_phone.ProxyPort());
        m_phone.Type("5551234");
        m_phone.Key(Qt::Key_Return);
        ASSERT_TRUE(Reaches(1, LINE_STATE_CONNECTED)) << m_phone.LineText(1);
        EXPECT_EQ(CallerId(), "Call to 5551234@127.0.0.1");
        ASSERT_TRUE(Until([&] { return Timer() >= CallTimer(3000); })) << Timer();
        ASSERT_TRUE(m_phone.Click(eDovButtonHangup));
        ASSERT_TRUE(Freed(1));
        ASSERT_EQ(peer.Wait(kSippLimit), 0) << peer.Log("_errors.log");
    }
    SippPeer peer(sipptest::AnsweringPeer(), m_phone.ProxyPort());
    m_phone.Type("5550002");
    m_phone.Key(Qt::Key_Return);
    ASSERT_TRUE(Reaches(1, LINE_STATE_CONNECTED)) << m_phone.LineText(1);
    // The user puts the call down: it goes on hold, and the display stays with it.
    ASSERT_TRUE(m_phone.Click(eDovButtonLine1));
    ASSERT_TRUE(Reaches(1, LINE_STATE_ON_HOLD)) << m_phone.LineText(1);
    EXPECT_EQ(m_phone.SelectedLine(), kDovUINoLine);
    EXPECT_EQ(Message(), "Call on hold");
    EXPECT_EQ(Digits(), "5550002");
    EXPECT_EQ(CallerId(), "Call to 5550002@127.0.0.1");
    EXPECT_TRUE(m_phone.IsBlinking(eDovButtonLine1));
    // The timer counts this call, from its own start.
    const auto [shown, before, after] = OnQt([&] {
        const CDovSIPUI::TLineInfo* record = m_phone.UI()->GetLineInfo(1, true, false);
        const uint64_t start = record != nullptr ? record->m_qwStartTime : 0;
        const uint64_t first = m_phone.UI()->GetNow() - start;
        const std::string timer = m_phone.UI()->GetShownTexts().timer.GetString();
        const uint64_t last = m_phone.UI()->GetNow() - start;
        return std::make_tuple(timer, CallTimer(first), CallTimer(last));
    });
    EXPECT_TRUE(shown == before || shown == after) << shown << " " << before;

    // Taken again, then ended.
    ASSERT_TRUE(m_phone.Click(eDovButtonLine1));
    ASSERT_TRUE(Reaches(1, LINE_STATE_CONNECTED)) << m_phone.LineText(1);
    EXPECT_EQ(Message(), "Connected");
    ASSERT_TRUE(m_phone.Click(eDovButtonHangup));
    ASSERT_TRUE(Freed(1));
    ASSERT_EQ(peer.Wait(kSippLimit), 0) << peer.Log("_errors.log");
}

TEST_F(DisplayCalls, AFailedCallLeavesTheDisplayWhenTheNextCallRingsOrTheNextDialToneComes) {
    {
        SippPeer peer(RefusingCallPeer(), m_phone.ProxyPort());
        m_phone.Type("5550404");
        m_phone.Key(Qt::Key_Return);
        ASSERT_TRUE(Until([&] { return m_phone.LineText(1) == "Call failed: 404 Not Found"; }))
            << m_phone.LineText(1);
        ASSERT_TRUE(m_phone.Click(eDovButtonHangup));
        ASSERT_TRUE(Freed(1));
        ASSERT_EQ(peer.Wait(kSippLimit), 0) << peer.Log("_errors.log");
    }
    // The failure stays in view until something new happens.
    EXPECT_EQ(Message(), "Call failed: 404 Not Found");
    EXPECT_EQ(Digits(), "5550404");

    const uint16_t bobPort = test_support::FreeLoopbackPort();
    SippPeer bob(CallingBob(Uri()), bobPort, {PhoneAddress()});
    const DWORD line = Ringing();
    ASSERT_NE(line, kNoRecord);
    EXPECT_NE(Message(), "Call failed: 404 Not Found");
    EXPECT_NE(Digits(), "5550404");
    EXPECT_EQ(CallerId(), "Incoming call on line " + std::to_string(line) + ": Bob Peer");
    m_phone.Key(Qt::Key_Return); // answered; Bob hangs up
    ASSERT_TRUE(Freed(line));
    ASSERT_EQ(bob.Wait(kSippLimit), 0) << bob.Log("_errors.log");
    EXPECT_EQ(Message(), "Hung up");
    EXPECT_EQ(CallerId(), "Call from Bob Peer");

    // The next dial tone shows alone.
    m_phone.Type("7");
    ASSERT_TRUE(Until([&] { return m_phone.LineState(1) <= LINE_STATE_DIGITS_ENTERED; }));
    EXPECT_EQ(Digits(), "7");
    EXPECT_EQ(CallerId(), "");
    EXPECT_NE(Message(), "Hung up");
    ASSERT_TRUE(m_phone.Click(eDovButtonHangup));
    ASSERT_TRUE(Freed(1));
}

TEST_F(DisplayCalls, F9ShowsAndHidesTheDiagnosticsWindow) {
    auto shown = [&] {
        return OnQt([&] {
            const CDovDiagnosticsWindow* window = m_phone.UI()->GetDiagnostics().GetWindow();
            return window != nullptr && window->isVisible();
        });
    };
    ASSERT_FALSE(shown());
    m_phone.Key(Qt::Key_F9);
    ASSERT_TRUE(Until(shown));
    m_phone.Key(Qt::Key_F9);
    ASSERT_TRUE(Until([&] { return !shown(); }));
    // Its second key does the same.
    m_phone.Key(Qt::Key_9, Qt::ControlModifier);
    ASSERT_TRUE(Until(shown));
    m_phone.Key(Qt::Key_9, Qt::ControlModifier);
    ASSERT_TRUE(Until([&] { return !shown(); }));
    EXPECT_TRUE(m_phone.AllLinesFree()); // no '9' was typed into a line
}

} // namespace

int main(int argc, char** argv) {
    return journeys::RunHandPhoneTests(argc, argv, journeys::HandPhone::Options());
}
