// The handset plug-in's driver against the scripted handset device, in-process: opening and
// synchronising, the handset's events towards the host, ring and mute towards the handset,
// closing, and that every block goes back to the side that allocated it.
#include "DovHandsetControl.h"
#include "DovHandsetDevice.h"
#include "DovUSBPhoneDriver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Texts = std::vector<std::string>;

// The host side: records each call and hands every event block straight back.
class CRecordingHost final : public IDovUSBPhone {
public:
    void NotifyOnHook() override { m_calls.push_back("OnHook"); }
    void NotifyOffHook() override { m_calls.push_back("OffHook"); }
    void NotifyKey(BYTE key, BYTE flag) override {
        m_calls.push_back(std::string("Key(") + char(key) + "," + std::to_string(flag) + ")");
    }
    void NotifyEvent(DWORD code, void* data) override {
        std::string text = "Event(" + std::to_string(code);
        if (data != nullptr) {
            int32_t value = 0;
            std::memcpy(&value, data, code == kUSBPhoneEventMute ? 1 : 4);
            text.append(",").append(std::to_string(value));
        }
        m_calls.push_back(text + ")");
        m_pDriver->FreeEventData(code, data);
    }
    void FreeCommandData(DWORD code, void* data) override {
        m_calls.push_back("FreeCommandData(" + std::to_string(code) + ")");
        delete[] static_cast<BYTE*>(data);
    }
    Texts Take() {
        Texts calls;
        calls.swap(m_calls);
        return calls;
    }
    IDovUSBPhoneDriver* m_pDriver = nullptr;

private:
    Texts m_calls;
};

class USBPhoneDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        Device().Reset();
        m_host.m_pDriver = &m_driver;
    }
    void TearDown() override { m_driver.Close(); }

    static CDovHandsetDevice& Device() { return CDovHandsetDevice::Instance(); }
    // Opens the driver and runs its first poll: the handset is then active.
    void OpenAndSynchronise() {
        ASSERT_TRUE(m_driver.Open(nullptr, nullptr));
        m_driver.Poll();
        ASSERT_TRUE(m_driver.IsActive());
        m_host.Take();
        Device().TakeCalls();
    }
    // A host window message: the handset's queued events are delivered inside it.
    void Pump() {
        TDovUSBHostMessage message;
        bool passOn = true;
        EXPECT_EQ(m_driver.OnHostMessage(&message, &passOn), 0);
        EXPECT_TRUE(passOn);
    }
    void Command(DWORD code, BYTE value) {
        BYTE* block = new BYTE[1];
        *block = value;
        m_driver.SendCommand(code, block);
    }

    CRecordingHost m_host;
    CDovUSBPhoneDriver m_driver{&m_host};
};

TEST_F(USBPhoneDriverTest, OpenRegistersAndTheFirstPollSynchronises) {
    EXPECT_TRUE(m_driver.IsPresent());
    EXPECT_EQ(m_driver.GetPollInterval(), 50u);
    EXPECT_EQ(m_driver.MapAudioDeviceID(-2), -2);
    Device().SetAudioDevices(5, 6);
    Device().SetHandsetMute(true);
    ASSERT_TRUE(m_driver.Open(nullptr, nullptr));
    EXPECT_EQ(Device().TakeCalls(), (Texts{"Create", "Advise", "SetWindow",
                                           "Register(Qcd4U789RW3QN759er34U486LQ7X1BN17DK,1)"}));
    EXPECT_FALSE(m_driver.IsActive());
    m_driver.Poll();
    EXPECT_EQ(m_host.Take(), (Texts{"OnHook", "Event(1000,5)", "Event(1000,6)", "Event(1000,-1)",
                                    "Event(1001,1)", "Event(1005)"}));
    EXPECT_EQ(Device().TakeCalls(), Texts{"Synchronise(1)"});
    EXPECT_TRUE(m_driver.IsActive());
    m_driver.Poll();
    EXPECT_EQ(m_host.Take(), Texts{});
}

TEST_F(USBPhoneDriverTest, OpenFailsWithoutAHandsetOrWithAConnectionInPlace) {
    Device().SetPlugged(false);
    EXPECT_FALSE(m_driver.Open(nullptr, nullptr));
    Device().SetPlugged(true);
    ASSERT_TRUE(m_driver.Open(nullptr, nullptr));
    EXPECT_FALSE(m_driver.Open(nullptr, nullptr));
}

TEST_F(USBPhoneDriverTest, ARegistrationThatNeedsNoSynchronisingNeverBecomesActive) {
    Device().SetRegistrationStatus(0);
    ASSERT_TRUE(m_driver.Open(nullptr, nullptr));
    m_driver.Poll();
    EXPECT_FALSE(m_driver.IsActive());
    EXPECT_EQ(m_host.Take(), Texts{});
    EXPECT_EQ(m_driver.OnMute(0, 1), E_FAIL);
    EXPECT_EQ(m_driver.OnKey(0, 5, 0), E_FAIL);
    // The hook itself is always passed on.
    EXPECT_EQ(m_driver.OnHookState(0, 0), S_OK);
    EXPECT_EQ(m_host.Take(), Texts{"OffHook"});
}

TEST_F(USBPhoneDriverTest, HandsetEventsReachTheHostOnItsThread) {
    OpenAndSynchronise();
    struct {
        void (*script)(CDovHandsetDevice&);
        Texts host;
        Texts device;
    } rows[] = {
        {[](CDovHandsetDevice& d) { d.Lift(); }, {"OffHook"}, {}},
        {[](CDovHandsetDevice& d) { d.PressOffHookButton(); }, {}, {}}, // lifted already
        {[](CDovHandsetDevice& d) { d.PressKey(5); }, {"Key(5,1)"}, {}},
        {[](CDovHandsetDevice& d) { d.PressKey(10); }, {"Key(*,1)"}, {}},
        {[](CDovHandsetDevice& d) { d.PressKey(11); }, {"Key(#,1)"}, {}},
        {[](CDovHandsetDevice& d) { d.PressKey(12); }, {}, {}},
        {[](CDovHandsetDevice& d) { d.PressDialButton(); }, {"Event(1003)"}, {}},
        {[](CDovHandsetDevice& d) { d.SetHandsetMute(true); }, {"Event(1001,1)"}, {}},
        {[](CDovHandsetDevice& d) { d.PressMenuKey(0); }, {"Event(1004,2)"}, {}},
        {[](CDovHandsetDevice& d) { d.PressMenuKey(1); }, {"Event(1004,0)"}, {}},
        {[](CDovHandsetDevice& d) { d.PressMenuKey(2); }, {"Event(1004,3)"}, {}},
        {[](CDovHandsetDevice& d) { d.PressMenuKey(3); }, {"Event(1004,1)"}, {}},
        {[](CDovHandsetDevice& d) { d.PressMenuKey(7); }, {"Event(1004,-1)"}, {}},
        {[](CDovHandsetDevice& d) { d.PressHangUpButton(); },
         {"Event(1002)", "OnHook"},
         {"SetOffHookByButton(0)"}},
        {[](CDovHandsetDevice& d) { d.PutDown(); }, {"OnHook"}, {}},
        {[](CDovHandsetDevice& d) { d.PressOffHookButton(); },
         {"OffHook"},
         {"SetOffHookByButton(1)"}},
    };
    int row = 0;
    for (const auto& r : rows) {
        r.script(Device());
        EXPECT_EQ(m_host.Take(), Texts{}) << row; // nothing before the host's thread pumps
        Pump();
        EXPECT_EQ(m_host.Take(), r.host) << row;
        EXPECT_EQ(Device().TakeCalls(), r.device) << row;
        ++row;
    }
    EXPECT_TRUE(Device().IsOffHook());
}

TEST_F(USBPhoneDriverTest, RingAndMuteReachTheHandsetOnceActive) {
    ASSERT_TRUE(m_driver.Open(nullptr, nullptr));
    Device().TakeCalls();
    // Before synchronising: the ring is not remembered, the mute command only goes back.
    m_driver.SetRinging(true);
    Command(kUSBPhoneCommandMute, 1);
    EXPECT_EQ(m_host.Take(), Texts{"FreeCommandData(2000)"});
    m_driver.Poll();
    m_host.Take();
    Device().TakeCalls();
    EXPECT_EQ(Device().GetRingPattern(), 0u);
    m_driver.SetRinging(true);
    m_driver.SetRinging(true);
    EXPECT_EQ(Device().GetRingPattern(), 115u);
    m_driver.SetRinging(false);
    Command(kUSBPhoneCommandMute, 1);
    Command(kUSBPhoneCommandClickAfterOffHook, 1);
    Command(4711, 0);
    EXPECT_EQ(Device().TakeCalls(), (Texts{"StartRinging(115)", "StopRinging", "SetMute(1)"}));
    EXPECT_EQ(m_host.Take(),
              (Texts{"FreeCommandData(2000)", "FreeCommandData(2001)", "FreeCommandData(4711)"}));
    EXPECT_TRUE(Device().IsMuted());
}

TEST_F(USBPhoneDriverTest, CloseCutsTheConnectionAndUnregistersAnActiveHandset) {
    ASSERT_TRUE(m_driver.Open(nullptr, nullptr));
    Device().TakeCalls();
    m_driver.Close();
    EXPECT_EQ(Device().TakeCalls(), (Texts{"Unadvise", "Release"}));
    EXPECT_FALSE(Device().HasReceiver());
    OpenAndSynchronise();
    m_driver.Close();
    EXPECT_EQ(Device().TakeCalls(), (Texts{"Unregister", "Unadvise", "Release"}));
    EXPECT_FALSE(m_driver.IsActive());
    // Events queued now reach nobody.
    Device().Lift();
    Pump();
    EXPECT_EQ(m_host.Take(), Texts{});
}

} // namespace

namespace {

// The control socket's commands, as its thread runs them.
TEST_F(USBPhoneDriverTest, ControlCommandsWorkTheHandset) {
    OpenAndSynchronise();
    const struct {
        const char* command;
        const char* answer;
    } rows[] = {
        {"hook", "hook on"},   {"lift", "ok"},           {"hook", "hook off"},
        {"key 7", "ok"},       {"key 12", "error"},      {"key", "error"},
        {"key 5x", "error"},   {"key -1", "error"},      {"mute 1", "ok"},
        {"muted", "muted 1"},  {"mute 2", "error"},      {"menu 3", "ok"},
        {"menu 256", "error"}, {"ring", "ring 0"},       {"lift now", "error"},
        {"", "error"},         {"dial", "ok"},           {"hangup", "ok"},
        {"down", "ok"},        {"offhook-button", "ok"},
    };
    for (const auto& row : rows) {
        char answer[64];
        EXPECT_STREQ(DovRunHandsetCommand(row.command, answer, sizeof answer), row.answer)
            << row.command;
    }
    Pump();
    EXPECT_EQ(m_host.Take(), (Texts{"OffHook", "Key(7,1)", "Event(1001,1)", "Event(1004,1)",
                                    "Event(1003)", "Event(1002)", "OnHook", "OnHook", "OffHook"}));
    m_driver.SetRinging(true);
    char answer[64];
    EXPECT_STREQ(DovRunHandsetCommand("ring", answer, sizeof answer), "ring 115");
}

} // namespace
