// A phone started headless (no window shows, no tray) worked by a handset alone against sipp
// on 127.0.0.1: the handset goes off hook, presses the digits and its dial button, and the
// call is placed; put down and left down past the hook-flash time, the call is hung up.
#include "../sip/sipp/SippPeer.h"
#include "../sip/sipp/SippScenarios.h"
#include "HandPhone.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using journeys::HandPhone;
using journeys::OnQt;
using journeys::StartLines;
using journeys::Until;
using sipptest::SippPeer;

using HeadlessHandset = journeys::HandCallFixture;

TEST_F(HeadlessHandset, DialsANumberWithItsButtonsAndHangsUpWhenPutDown) {
    // The call is held when the handset goes down (it may be a hook flash), then ended.
    SippPeer peer(sipptest::HeldPeer(), m_phone.ProxyPort());
    CDovSIPUI* ui = m_phone.UI();
    // Headless: the skin's elements exist, hidden, for the handset to work.
    EXPECT_FALSE(OnQt([&] { return ui->GetSkinnedWindow()->isVisible(); }));
    OnQt([&] { ui->NotifyOffHook(); });
    EXPECT_EQ(m_phone.SelectedLine(), 1u);
    for (DWORD digit : {5u, 5u, 5u, 7u})
        OnQt([&] {
            ui->NotifyUIEvent(digit, 1);
            ui->NotifyUIEvent(digit, 0);
        });
    EXPECT_EQ(m_phone.DialString(1), "5557");
    OnQt([&] {
        ui->NotifyUIEvent(eDovButtonDial, 1);
        ui->NotifyUIEvent(eDovButtonDial, 0);
    });
    ASSERT_TRUE(Reaches(1, LINE_STATE_CONNECTED)) << m_phone.LineText(1);
    // The handset's mute button mutes the call.
    OnQt([&] { ui->NotifyUIEvent(eDovButtonMute, 1); });
    EXPECT_TRUE(m_phone.IsDown(eDovButtonMute));
    OnQt([&] { ui->NotifyUIEvent(eDovButtonMute, 0); });
    // Put down and not lifted again within the hook-flash time: the call ends.
    OnQt([&] { ui->NotifyOnHook(); });
    ASSERT_TRUE(Freed(1)) << [&] {
        std::string told;
        for (const std::string& line : m_phone.ToldOfLines())
            told += line + "\n";
        return told;
    }();
    ASSERT_EQ(peer.Wait(std::chrono::seconds(15)), 0) << peer.Log("_errors.log");
    const std::vector<std::string> got = StartLines(peer);
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0], "INVITE sip:5557@127.0.0.1 SIP/2.0");
    EXPECT_EQ(got[2].substr(0, 7), "INVITE "); // on hold
    EXPECT_EQ(got[4].substr(0, 4), "BYE ");
}

} // namespace

int main(int argc, char** argv) {
    HandPhone::Options options;
    options.headless = true;
    options.shown = false;
    return journeys::RunHandPhoneTests(argc, argv, options);
}
