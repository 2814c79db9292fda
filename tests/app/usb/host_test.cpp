// The USB handset host on its own queue thread against stand-in plug-in libraries: which
// library it binds, what handset events become on the UI and in the audio-device overrides,
// ring and mute towards the handset, the key dial timer on an injected clock, the order of
// unloading, and that each side frees only the blocks it allocated.
#include "../../shell/proxies/ProxyTestSupport.h"
#include "../../shell/settings/SettingsFixture.h"
#include "../../support/PollUntil.h"
#include "../../support/ThreadWork.h"
#include "DovUSB.h"
#include "KoRegistry.h"
#include "PlatformWindow.h"
#include "USBStandIn.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Texts = std::vector<std::string>;

std::mutex g_lock;
Texts g_records;
TStandInScript g_script;
HWND g_window = nullptr; // the host's window, to see whether it is alive at Close
uint64_t g_now = 100000;

uint64_t TestClock() {
    return g_now;
}

} // namespace

extern "C" void SoftdialUSBTestRecord(const char* line) {
    std::string text = line;
    if (text.ends_with(":Close") && platform::IsLiveWindow(g_window)) text += "(window live)";
    std::lock_guard guard(g_lock);
    g_records.push_back(text);
}

extern "C" TStandInScript* SoftdialUSBTestScript() {
    return &g_script;
}

namespace {

using CUIStandIn = CKoReferenced<CKoRecordingIDovSIPUI>;

constexpr const char* kOverrides[3] = {"settings:SpeakerTemporyAudioDeviceIDOverride",
                                       "settings:MicrophoneTemporyAudioDeviceIDOverride",
                                       "settings:RingTemporyAudioDeviceIDOverride"};

class USBHostTest : public SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        g_script = TStandInScript{};
        g_now = 100000;
        g_window = nullptr;
        Records();
        m_usb->SetUIForTest(m_ui);
        m_usb->SetClockForTest(TestClock);
        m_usb->SetTimerForTest(m_timer);
        m_usb->RegisterProxyDeclarations(nullptr, m_thread.Id(), m_usb);
    }
    void TearDown() override {
        Run([&] { m_usb->Stop(); });
        m_thread.Drain();
        m_usb->UnregisterProxyDeclarations();
        m_usb->Unreference();
        m_timer->Unreference();
        m_ui->Unreference();
        SettingsFixture::TearDown();
    }

    void Run(const std::function<void()>& fn) { test_support::RunOnThread(m_thread.Id(), fn); }
    static void Register(const char* name, const char* path) {
        ASSERT_TRUE(KoRegWriteString(HKEY_LOCAL_MACHINE, kDovUSBPhonesKey, name, path));
    }
    void Start() {
        Run([&] {
            m_usb->Start();
            g_window = m_usb->GetWindowForTest();
        });
    }
    // The shared timer's next event, through the host's timer proxy.
    void Tick(uint64_t ms) {
        g_now += ms;
        m_timer->FireDueTimers();
        m_thread.Drain();
    }
    // The window's timer message at time now, at once.
    void TimerAt(uint64_t now) {
        g_now = now;
        Run([&] {
            platform::Message message;
            message.window = m_usb->GetWindowForTest();
            message.message = WM_TIMER;
            platform::DispatchToWindow(message);
        });
    }
    // Queues actions for the stand-in's next poll and runs that poll.
    void Send(std::initializer_list<TStandInAction> actions) {
        for (const TStandInAction& action : actions)
            g_script.actions[g_script.nActions++] = action;
        TimerAt(g_now + 51);
    }
    static TStandInAction Event(DWORD code, int32_t value = 0, bool withData = true) {
        return {EStandInAction::Event, code, value, withData};
    }
    static TStandInAction Key(char key) { return {EStandInAction::Key, BYTE(key), 0, false}; }
    static TStandInAction Hook(bool on) {
        return {on ? EStandInAction::OnHook : EStandInAction::OffHook, 0, 0, false};
    }
    static Texts Records() {
        std::lock_guard guard(g_lock);
        Texts taken;
        taken.swap(g_records);
        return taken;
    }
    Texts UI() {
        Texts calls = m_ui->Texts();
        m_ui->Clear();
        return calls;
    }
    static std::string Override(int role) {
        return DovGetSetting(kOverrides[role], "<none>").GetString();
    }
    // A started host bound to stand-in A, with the start-up calls taken.
    void StartWithA() {
        Register("A", STANDIN_A_PATH);
        Start();
        ASSERT_TRUE(m_usb->HasDriverForTest());
        Records();
        UI();
    }

    TestThread m_thread;
    CKoTimer* m_timer = new CKoTimer(TestClock);
    CUIStandIn* m_ui = new CUIStandIn;
    CDovUSB* m_usb = new CDovUSB;
};

TEST_F(USBHostTest, PreferenceNoneLoadsNothingAndClearsOverrides) {
    Register("A", STANDIN_A_PATH);
    for (const char* key : kOverrides)
        DovSetSetting(key, "7", false);
    DovSetSetting("settings:PreferredUSBPhone", "NONE", false);
    Start();
    EXPECT_EQ(Records(), Texts{});
    EXPECT_FALSE(m_usb->HasDriverForTest());
    for (int role = 0; role < 3; ++role)
        EXPECT_EQ(Override(role), "<none>") << role;
}

TEST_F(USBHostTest, TheFirstLibraryThatBindsWins) {
    struct {
        const char* preference;
        bool present, openFails;
        Texts records, ui;
        bool bound;
    } rows[] = {
        {"",
         true,
         false,
         {"NOEXPORT:unloaded", "NULL:factory", "NULL:unloaded", "A:factory", "A:IsPresent",
          "A:Open", "A:SendCommand(2001,0)", "A:MapAudioDeviceID(-1)", "A:MapAudioDeviceID(-1)",
          "A:MapAudioDeviceID(-2)"},
         {"NotifyAllowTones(0)"},
         true},
        // A binds but its handset is missing or will not open: B is not tried.
        {"",
         false,
         false,
         {"NOEXPORT:unloaded", "NULL:factory", "NULL:unloaded", "A:factory", "A:IsPresent"},
         {"NotifyAllowTones(0)", "NotifyAllowTones(1)"},
         false},
        {"",
         true,
         true,
         {"NOEXPORT:unloaded", "NULL:factory", "NULL:unloaded", "A:factory", "A:IsPresent",
          "A:Open", "A:Shutdown"},
         {"NotifyAllowTones(0)", "NotifyAllowTones(1)"},
         false},
        {"b",
         true,
         false,
         {"B:factory", "B:IsPresent", "B:Open", "B:SendCommand(2001,0)", "B:MapAudioDeviceID(-1)",
          "B:MapAudioDeviceID(-1)", "B:MapAudioDeviceID(-2)"},
         {"NotifyAllowTones(0)"},
         true},
        {"C", true, false, {}, {}, false},
    };
    Register("Missing", "/nonexistent/libnothing.so");
    Register("Empty", "");
    Register("NoExport", STANDIN_NOEXPORT_PATH);
    Register("Null", STANDIN_NULL_PATH);
    Register("A", STANDIN_A_PATH);
    Register("B", STANDIN_B_PATH);
    DovSetSetting("settings:PreferredUSBPhone", "none", false);
    Start();
    for (const auto& row : rows) {
        g_script.bPresent = row.present;
        g_script.bOpenFails = row.openFails;
        // The previous row's library goes first.
        DovSetSetting("settings:PreferredUSBPhone", "none", false);
        Run([&] { m_usb->NotifyReloadSettings(); });
        Records();
        DovSetSetting("settings:PreferredUSBPhone", row.preference, false);
        Run([&] { m_usb->NotifyReloadSettings(); });
        const Texts records = Records();
        EXPECT_EQ(records, row.records) << row.preference << row.present << row.openFails;
        EXPECT_EQ(UI(), row.ui) << row.preference << row.present << row.openFails;
        EXPECT_EQ(m_usb->HasDriverForTest(), row.bound);
    }
}

TEST_F(USBHostTest, MappedDevicesBecomeOverridesUntilUnloaded) {
    g_script.lMapOffset = 10;
    StartWithA();
    EXPECT_EQ(Override(0), "9");
    EXPECT_EQ(Override(1), "9");
    EXPECT_EQ(Override(2), "8");
    Run([&] { m_usb->Stop(); });
    for (int role = 0; role < 3; ++role)
        EXPECT_EQ(Override(role), "<none>") << role;
}

TEST_F(USBHostTest, DeviceEventsCycleSpeakerMicrophoneRing) {
    StartWithA();
    DovSetSetting(kOverrides[2], "5", false);
    Send({Event(1000, 2), Event(1000, 3), Event(1000, -1)});
    EXPECT_EQ(Override(0), "2");
    EXPECT_EQ(Override(1), "3");
    EXPECT_EQ(Override(2), "<none>");
    // A fourth starts again at the speaker; one without data counts for nothing.
    Send({Event(1000, 0, false), Event(1000, 6)});
    EXPECT_EQ(Override(0), "6");
    EXPECT_EQ(Override(1), "3");
    EXPECT_EQ(Records(), (Texts{"A:Poll", "A:FreeEventData(1000)", "A:FreeEventData(1000)",
                                "A:FreeEventData(1000)", "A:Poll", "A:FreeEventData(1000)"}));
    EXPECT_EQ(g_script.nAllocated, 4);
    EXPECT_EQ(g_script.nFreed, 4);
    EXPECT_EQ(g_script.nForeign, 0);
}

TEST_F(USBHostTest, HandsetEventsBecomeUICalls) {
    struct {
        TStandInAction action;
        Texts ui;
    } rows[] = {
        {Event(1001, 1), {"NotifyUIEvent(18, 1)"}},
        {Event(1001, 0), {"NotifyUIEvent(18, 0)"}},
        {Event(1002, 0, false), {"NotifyUIEvent(24, 1)", "NotifyUIEvent(24, 0)"}},
        {Event(1003, 0, false), {"NotifyUIEvent(23, 1)", "NotifyUIEvent(23, 0)"}},
        {Event(1004, 1),
         {"NotifyActivateMenuIfNotActive()", "NotifyVirtualKeyDown(40, 0, 1)",
          "NotifyVirtualKeyUp(40, 0, 1)"}},
        {Event(1004, 2),
         {"NotifyActivateMenuIfNotActive()", "NotifyVirtualKeyDown(27, 0, 1)",
          "NotifyVirtualKeyUp(27, 0, 1)"}},
        {Event(1004, 9), {"NotifyActivateMenuIfNotActive()"}},
        {Event(1005, 0, false), {"NotifyAllowTones(1)"}},
        {Event(1006, 0, false), {}},
        {Event(1007, 0, false), {}},
        {Event(1008, 0x10041), {"NotifyVirtualKeyDown(65, 0, 0)"}},
        {Event(1008, 0x00041), {"NotifyVirtualKeyUp(65, 0, 1)"}},
        {Event(1009, 0, false), {"NotifyUIEvent(25, 1)", "NotifyUIEvent(25, 0)"}},
        {Event(1234, 0, false), {}},
        {Hook(false), {"NotifyOffHook()"}},
        {Hook(false), {}},
        {Hook(true), {"NotifyOnHook()"}},
        {Hook(true), {}},
        {Key('*'), {"NotifyUIEvent(10, 1)", "NotifyUIEvent(10, 0)"}},
        {Key('7'), {"NotifyUIEvent(7, 1)", "NotifyUIEvent(7, 0)"}},
        {Key('A'), {}},
    };
    StartWithA();
    for (const auto& row : rows) {
        Send({row.action});
        EXPECT_EQ(UI(), row.ui) << row.action.dwCode << "/" << row.action.lValue;
    }
    EXPECT_EQ(g_script.nAllocated, g_script.nFreed);
    EXPECT_EQ(g_script.nForeign, 0);
}

TEST_F(USBHostTest, MuteFromTheHandsetIsNotEchoedBack) {
    StartWithA();
    Send({Event(1001, 1)});
    Records();
    Run([&] { m_usb->NotifyUpdateMute(1); });
    EXPECT_EQ(Records(), Texts{});
    Run([&] { m_usb->NotifyUpdateMute(0); });
    Run([&] { m_usb->NotifyUpdateMute(0); });
    EXPECT_EQ(Records(), Texts{"A:SendCommand(2000,0)"});
}

TEST_F(USBHostTest, HashDialsAtOnceAndSilenceDialsAfterFourSeconds) {
    StartWithA();
    Send({Key('#')});
    EXPECT_EQ(UI(), Texts{"NotifyDialIfCanDial(1)"});
    // '5' at t; the tick at t + 4000 leaves it, the next one dials.
    Send({Key('5')});
    const uint64_t keyTime = g_now;
    EXPECT_EQ(UI(), (Texts{"NotifyUIEvent(5, 1)", "NotifyUIEvent(5, 0)"}));
    TimerAt(keyTime + 4000);
    EXPECT_EQ(UI(), Texts{});
    TimerAt(keyTime + 4001);
    EXPECT_EQ(UI(), Texts{"NotifyDialIfCanDial(0)"});
    TimerAt(keyTime + 9000);
    EXPECT_EQ(UI(), Texts{});
    // Lifting the handset in between cancels the dial.
    Send({Key('5'), Hook(false)});
    TimerAt(g_now + 5000);
    EXPECT_EQ(UI(), (Texts{"NotifyUIEvent(5, 1)", "NotifyUIEvent(5, 0)", "NotifyOffHook()"}));
}

TEST_F(USBHostTest, KeySettingsTurnDialingOff) {
    DovSetSettingInt("settings:USBHashDials", 0, false);
    DovSetSettingInt("settings:USBAutoDialIfNotActive", 0, false);
    StartWithA();
    Send({Key('#'), Key('3')});
    TimerAt(g_now + 5000);
    EXPECT_EQ(UI(), (Texts{"NotifyUIEvent(11, 1)", "NotifyUIEvent(11, 0)", "NotifyUIEvent(3, 1)",
                           "NotifyUIEvent(3, 0)"}));
}

TEST_F(USBHostTest, AnOffHookHandsetDoesNotRing) {
    StartWithA();
    Run([&] { m_usb->NotifyRing(1); });
    EXPECT_EQ(Records(), Texts{"A:SetRinging(1)"});
    Send({Hook(false)});
    EXPECT_EQ(Records(), (Texts{"A:Poll"}));
    // The next timer tick, one poll interval on, stops the ring and polls; a new request
    // while off hook does nothing.
    Tick(50);
    EXPECT_EQ(Records(), (Texts{"A:SetRinging(0)", "A:Poll"}));
    Run([&] { m_usb->NotifyRing(1); });
    EXPECT_EQ(Records(), Texts{});
    // Back on hook while the call still rings: ringing resumes at the next tick.
    Send({Hook(true)});
    EXPECT_EQ(Records(), Texts{"A:Poll"});
    Tick(50);
    EXPECT_EQ(Records(), (Texts{"A:SetRinging(1)", "A:Poll"}));
    Run([&] { m_usb->NotifyRing(0); });
    EXPECT_EQ(Records(), Texts{"A:SetRinging(0)"});
}

// The poll runs on a timer of its own every 50 ms, whether or not anything else (a sound
// device) has the shared timer served.
TEST_F(USBHostTest, ThePollRunsOnItsOwnTimer) {
    m_usb->SetTimerForTest(nullptr);
    m_usb->SetClockForTest(KoGetTickCount64);
    StartWithA();
    int polls = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(test_support::PollUntil(
        [&] {
            for (const std::string& record : Records())
                polls += record == "A:Poll";
            return polls >= 10;
        },
        30000, 10));
    // Ten polls take 450 ms at least: they come at the plug-in's interval, not faster.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(450));
}

TEST_F(USBHostTest, UnloadClosesWithTheWindowAliveThenShutsDownThenFrees) {
    StartWithA();
    Run([&] { m_usb->NotifyReloadSettings(); });
    const Texts expected = {"A:Close(window live)",
                            "A:Shutdown",
                            "A:unloaded",
                            "A:factory",
                            "A:IsPresent",
                            "A:Open",
                            "A:SendCommand(2001,0)",
                            "A:MapAudioDeviceID(-1)",
                            "A:MapAudioDeviceID(-1)",
                            "A:MapAudioDeviceID(-2)"};
    EXPECT_EQ(Records(), expected);
    EXPECT_EQ(UI(), Texts{"NotifyAllowTones(0)"});
    g_window = m_usb->GetWindowForTest();
    Run([&] { m_usb->Stop(); });
    EXPECT_EQ(Records(), (Texts{"A:Close(window live)", "A:Shutdown", "A:unloaded"}));
    EXPECT_FALSE(platform::IsLiveWindow(g_window));
    // Shut down: a reload loads nothing and handset calls do nothing.
    Run([&] {
        m_usb->NotifyReloadSettings();
        m_usb->NotifyOffHook();
        m_usb->NotifyKey('1', 1);
    });
    EXPECT_EQ(Records(), Texts{});
    EXPECT_EQ(UI(), Texts{});
}

} // namespace
