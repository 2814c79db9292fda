// The audio tuning wizard: its pages and buttons against a stand-in audio manager, the device
// lists and mixer choice, the level meter and status line, the knobs as the mixer of last
// resort, the connection type, and when the request runs it and what follows a run.
#include "../../../support/MixerTestCard.h"
#include "DialogTestSupport.h"
#include "DovAudioWizardDialog.h"
#include "DovHeadless.h"
#include "PlatformAudio.h"

#include <QComboBox>
#include <QLabel>
#include <QSlider>

#include <cstdlib>
#include <string>

namespace {

using CSIPStandIn = CKoReferenced<CKoRecordingIDovSIPProtocol>;
using CAudioStandIn = CKoReferenced<CKoRecordingIDovAudioManager>;
using Kinds = std::vector<DWORD>;

// A UI component that also records the settings reloads it asks of itself.
class CReloadRecordingUI final : public CDovSIPUI {
public:
    // The kind is stored before the base class acts on it, so m_reloads keeps the order of the
    // requests even if the base asks for another reload from inside this call. Forwarding keeps
    // the real reload working.
    HRESULT NotifyReloadSettingsByType(DWORD dwKind) override {
        m_reloads.push_back(dwKind);
        return CDovSIPUI::NotifyReloadSettingsByType(dwKind);
    }
    std::vector<DWORD> m_reloads;

protected:
    // Protected, so a test can neither delete the object nor put it on the stack. It is released
    // through Unreference, as the fixture's TearDown does.
    ~CReloadRecordingUI() override = default;
};

// Two devices a side with names of their own; the second is the default.
class CNamedDevices final : public platform::ManualAudioBackend {
public:
    // Both directions get the ids 0 and 1, which the wizard lists behind its own "(default)"
    // entry.
    CNamedDevices() {
        SetDeviceCount(platform::AudioDirection::kOutput, 2);
        SetDeviceCount(platform::AudioDirection::kInput, 2);
    }
    std::string DeviceName(platform::AudioDirection direction, uint32_t device) override {
        const bool out = direction == platform::AudioDirection::kOutput;
        // The default is resolved to a real id before the name is built, so the default output is
        // called "Speaker 1" and the default input "Mic 1", the same as device 1 itself.
        if (device == platform::kAudioDefaultDevice) device = 1;
        return std::string(out ? "Speaker " : "Mic ") + std::to_string(device);
    }
};

// The cast is unchecked, so call this only for the wizard's own sheet. A script that may be handed
// another dialog, such as the tip with id 395, has to look at the id first.
CDovAudioWizardDialog& Sheet(QDialog& dialog) {
    return static_cast<CDovAudioWizardDialog&>(dialog);
}

// The sheet's button by name: enabled and shown.
bool IsOn(QDialog& dialog, const char* name) {
    // isHidden() asks whether the button itself was hidden, not whether its window is on the
    // screen, so the answer does not depend on the dialog being shown. A null button counts as
    // off.
    auto* button = Control<QPushButton>(dialog, name);
    return button != nullptr && button->isEnabled() && !button->isHidden();
}

class AudioWizard : public DialogFixture {
protected:
    void SetUp() override {
        DialogFixture::SetUp();
        // Points the configuration folder into the test's scratch folder, so that code following
        // XDG_CONFIG_HOME does not reach the user's own files.
        setenv("XDG_CONFIG_HOME", (m_folder / "config").c_str(), 1);
        // The headless mark outlives a single UI object and makes the wizard request be refused,
        // so it is cleared on both sides of a test. One test below sets it.
        DovClearHeadless();
        m_sip = new CSIPStandIn;
        m_audio = new CAudioStandIn;
    }
    void TearDown() override {
        DovClearHeadless();
        if (m_ui != nullptr) m_ui->Unreference();
        m_ui = nullptr;
        m_sip->Unreference();
        m_audio->Unreference();
        unsetenv("XDG_CONFIG_HOME");
        DialogFixture::TearDown();
    }
    void MakeWizardUI() {
        m_recording = new CReloadRecordingUI();
        m_ui = m_recording;
        m_ui->SetClockForTest(DialogTestClock);
        m_ui->SetStatusStreamForTest(nullptr);
        m_ui->SetDialogRunnerForTest(ScriptedDialog);
        m_ui->SetSIPProtocolForTest(m_sip);
        m_ui->SetAudioManagerForTest(m_audio);
        m_ui->SetAudioBackendForTest(&m_devices);
        m_ui->SetMixerSystemForTest(&m_mixers);
        m_ui->CreateSkinnedWindow();
        m_ui->GetSkinnedWindow()->show();
    }
    // The kinds of the audio tests asked for since the last call.
    Kinds TakeKinds() {
        // The kinds seen in these tests are 1 for the device check, 2 on entering the speaker
        // page, 3 on entering the microphone page, 4 on leaving it forwards, 5 for calibration,
        // and 0 to stop when going back from the speaker page or ending the wizard.
        Kinds kinds;
        for (const CKoRecordedCall& call : m_audio->Calls())
            if (std::string(call.pszMethod) == "RequestAudioTest")
                kinds.push_back(static_cast<DWORD>(std::stoul(call.args.at(0))));
        // Drops the whole record, including calls other than RequestAudioTest, so the next
        // expectation covers only what happens after this point.
        m_audio->Clear();
        return kinds;
    }
    // Unlike TakeKinds this leaves the record alone, so the count keeps growing through a test
    // until m_sip->Clear() is called.
    int DoneCount() const {
        int count = 0;
        for (const std::string& text : m_sip->Texts())
            count += text == "NotifyDoneAudioTuningWizard()";
        return count;
    }
    // From the welcome page through a passed device check to the speaker page.
    void ToSpeakerPage(QDialog& dialog) {
        // The first Next reaches the device page and the second starts the check, which the audio
        // state 0 then passes. The requests of kinds 1 and 2 stay in the record, so a caller that
        // checks later kinds has to take them first.
        Click(dialog, "next");
        Click(dialog, "next");
        m_ui->NotifyAudioState(0);
        // A failed ASSERT returns from this helper only; the script that called it carries on.
        ASSERT_EQ(Sheet(dialog).Wizard().CurrentPage(), eDovWizardSpeaker);
    }

    // A second pointer to the object in m_ui, for reading m_reloads. It holds no reference of its
    // own and is not released separately.
    CReloadRecordingUI* m_recording = nullptr;
    CSIPStandIn* m_sip = nullptr;
    CAudioStandIn* m_audio = nullptr;
    // The UI receives the addresses of these two members, so they have to outlive it. They do,
    // because TearDown releases the UI before the fixture is destroyed.
    CNamedDevices m_devices;
    platform::ManualMixerSystem m_mixers; // none unless a test adds one
};

TEST_F(AudioWizard, TheDeviceCheckHoldsTheButtonsUntilTheAudioStateArrives) {
    MakeWizardUI();
    // Only the speaker has a stored device, so the page must preselect "Speaker 1" on one side and
    // stay on "(default)" on the other.
    m_store->SetSetting("settings:SpeakerAudioDeviceID", "1", true);
    g_dialogScript = [this](QDialog& dialog, DWORD) {
        CDovAudioWizard& wizard = Sheet(dialog).Wizard();
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Audio Tuning Wizard"));
        EXPECT_EQ(wizard.CurrentPage(), eDovWizardWelcome);
        EXPECT_FALSE(IsOn(dialog, "back"));
        EXPECT_TRUE(IsOn(dialog, "next"));
        EXPECT_FALSE(IsOn(dialog, "finish"));
        Click(dialog, "next");
        auto* speakers = Control<QComboBox>(dialog, "1079");
        auto* microphones = Control<QComboBox>(dialog, "1080");
        // No label shows a bare "&": it marks the key of the list beside it.
        for (QLabel* label : dialog.findChildren<QLabel*>()) {
            if (label->text().contains(QLatin1Char('&'))) {
                EXPECT_NE(label->buddy(), nullptr) << label->text().toStdString();
            }
        }
        // "(default)" plus the two devices. The entry index is therefore one more than the device
        // id: index 1 is device 0, which is what gets written for the microphone below.
        EXPECT_EQ(speakers->count(), 3);
        EXPECT_EQ(speakers->currentText(), QStringLiteral("Speaker 1"));
        EXPECT_EQ(microphones->currentText(), QStringLiteral("(default)"));
        microphones->setCurrentIndex(1); // "Mic 0"
        EXPECT_TRUE(IsOn(dialog, "back") && IsOn(dialog, "next"));

        // Next writes the devices, asks for the check and stays with every button off.
        Click(dialog, "next");
        // The fallback -9 is neither a device id nor the -1 that stands for the default device, so
        // a setting that was not written cannot pass for a valid result.
        EXPECT_EQ(DovGetSettingInt("settings:SpeakerAudioDeviceID", -9), 1);
        EXPECT_EQ(DovGetSettingInt("settings:MicrophoneAudioDeviceID", -9), 0);
        EXPECT_EQ(TakeKinds(), Kinds{1});
        EXPECT_EQ(wizard.CurrentPage(), eDovWizardDevices);
        EXPECT_EQ(wizard.TestState(), 1u);
        EXPECT_EQ(wizard.StatusKey(eDovWizardDevices), CKoString("p2_status_checking"));
        EXPECT_FALSE(IsOn(dialog, "back") || IsOn(dialog, "next") || IsOn(dialog, "cancel"));
        dialog.reject(); // the close box too waits for the check
        EXPECT_FALSE(wizard.IsEnded());

        // A problem: the problem page with Back only, Cancel back on.
        m_ui->NotifyAudioState(2);
        EXPECT_EQ(wizard.CurrentPage(), eDovWizardProblem);
        EXPECT_EQ(wizard.TestState(), 2u);
        EXPECT_TRUE(IsOn(dialog, "back") && IsOn(dialog, "cancel"));
        EXPECT_FALSE(IsOn(dialog, "next"));
        auto* status = Sheet(dialog).StatusLine(eDovWizardProblem);
        EXPECT_TRUE(status->Text().isEmpty());
        m_ui->NotifyAudioState(3);
        // TestState is not a copy of the reported value: reports 2 and 3 both leave it at 2, and
        // the report 0 brings it back to 0.
        EXPECT_EQ(wizard.TestState(), 2u) << "still a problem";
        // Corrected: highlighted, and the user may go on.
        m_ui->NotifyAudioState(0);
        EXPECT_EQ(wizard.TestState(), 0u);
        EXPECT_EQ(status->Text(), QStringLiteral("The problem has been corrected. Click Next."));
        EXPECT_TRUE(status->IsHighlighted());
        EXPECT_TRUE(IsOn(dialog, "back") && IsOn(dialog, "next"));
        Click(dialog, "next");
        EXPECT_EQ(wizard.CurrentPage(), eDovWizardSpeaker);
        EXPECT_EQ(TakeKinds(), Kinds{2});

        // Back from the speaker page stops the sound and skips the problem page.
        Click(dialog, "back");
        EXPECT_EQ(wizard.CurrentPage(), eDovWizardDevices);
        EXPECT_EQ(TakeKinds(), Kinds{0});
        // A passed check goes straight to the speaker page.
        Click(dialog, "next");
        m_ui->NotifyAudioState(0);
        EXPECT_EQ(wizard.CurrentPage(), eDovWizardSpeaker);
        EXPECT_TRUE(IsOn(dialog, "cancel"));
        // One record shows the order: the check is asked for first, and the speaker sound only
        // once the check has passed.
        EXPECT_EQ(TakeKinds(), (Kinds{1, 2}));
        return Click(dialog, "cancel");
    };
    m_ui->RunAudioTuningWizard();
    // The expectations inside a script count only if the script runs. This line proves that the
    // wizard sheet came up, and that it did so once.
    EXPECT_EQ(g_dialogsShown, std::vector<DWORD>{kDovWizardSheet});
    EXPECT_EQ(TakeKinds(), Kinds{0}) << "a cancel stops the tests";
    EXPECT_EQ(DoneCount(), 0) << "run directly, the SIP protocol does not hear of it";
}

TEST_F(AudioWizard, MicrophoneAndCalibrationPagesLeadToFinish) {
    MakeWizardUI();
    g_dialogScript = [this](QDialog& dialog, DWORD) {
        CDovAudioWizard& wizard = Sheet(dialog).Wizard();
        ToSpeakerPage(dialog);
        // Discards the kinds 1 and 2 left by ToSpeakerPage, so that the next check sees the
        // microphone request alone.
        TakeKinds();
        Click(dialog, "next");
        EXPECT_EQ(wizard.CurrentPage(), eDovWizardMicrophone);
        EXPECT_EQ(TakeKinds(), Kinds{3});
        m_ui->NotifyMicrophoneTestState(1);
        // The reported value and the wizard's state use different numbers: a report of 1
        // (recording) gives state 3, and a report of 0 (playing back) gives state 4.
        EXPECT_EQ(wizard.TestState(), 3u);
        EXPECT_EQ(wizard.StatusKey(eDovWizardMicrophone), CKoString("p5_status_recording"));
        EXPECT_TRUE(wizard.IsStatusHighlighted());
        m_ui->NotifyMicrophoneTestState(0);
        EXPECT_EQ(wizard.TestState(), 4u);
        EXPECT_EQ(wizard.StatusKey(eDovWizardMicrophone), CKoString("p5_status_playing_back"));
        EXPECT_FALSE(wizard.IsStatusHighlighted());

        // Leaving the microphone page ends its test.
        Click(dialog, "next");
        EXPECT_EQ(TakeKinds(), Kinds{4});
        EXPECT_EQ(wizard.TestState(), 0u);
        EXPECT_EQ(wizard.CurrentPage(), eDovWizardCalibration);
        EXPECT_EQ(wizard.StatusKey(eDovWizardCalibration), CKoString("p6_status_waiting_to_begin"));
        EXPECT_TRUE(IsOn(dialog, "back"));
        EXPECT_FALSE(IsOn(dialog, "next")) << "not calibrated yet";
        // Next is off at this point, so pressing it must leave the wizard on the calibration page.
        Click(dialog, "next");
        EXPECT_EQ(wizard.CurrentPage(), eDovWizardCalibration);

        Click(dialog, "1077");
        EXPECT_EQ(TakeKinds(), Kinds{5});
        // As in the device check, the three buttons stay off until the result arrives, so the user
        // cannot leave the page in the middle of a calibration.
        EXPECT_FALSE(IsOn(dialog, "back") || IsOn(dialog, "next") || IsOn(dialog, "cancel"));
        EXPECT_EQ(wizard.StatusKey(eDovWizardCalibration), CKoString("p6_status_do_not_talk"));
        EXPECT_TRUE(wizard.IsStatusHighlighted());
        m_ui->NotifyCalibrateAudioComplete(20);
        EXPECT_TRUE(wizard.IsCalibrated());
        EXPECT_EQ(wizard.StatusKey(eDovWizardCalibration), CKoString("p6_status_complete"));
        EXPECT_TRUE(IsOn(dialog, "back") && IsOn(dialog, "next") && IsOn(dialog, "cancel"));

        // Calibrated, the page keeps the buttons it finds.
        Click(dialog, "next");
        Click(dialog, "back");
        EXPECT_EQ(wizard.CurrentPage(), eDovWizardCalibration);
        EXPECT_TRUE(IsOn(dialog, "next"));
        // Two presses are needed because the connection page lies between calibration and the
        // finished page.
        Click(dialog, "next");
        Click(dialog, "next");
        EXPECT_EQ(wizard.CurrentPage(), eDovWizardFinished);
        EXPECT_TRUE(IsOn(dialog, "back") && IsOn(dialog, "finish"));
        EXPECT_FALSE(IsOn(dialog, "next"));
        // Moving between calibration, connection and finished asks for no audio test. Only the end
        // of the run adds the stop request checked below.
        EXPECT_TRUE(TakeKinds().empty());
        return Click(dialog, "finish");
    };
    m_ui->RunAudioTuningWizard();
    EXPECT_EQ(TakeKinds(), Kinds{0});
    EXPECT_EQ(m_ui->GetView().m_skin.Meter(0)->GetValue(), 20u) << "the calibrated level";
}

TEST_F(AudioWizard, TheMeterFollowsTheTestStateAndCountsWildLevelsAsFull) {
    // Recording shows the microphone value and playing back the speaker value, with 3000 as full
    // scale: 900 gives 900 * 100 / 3000 = 30, and 1500 gives 50. Larger values are held at 100.
    // 0x80000000 and 0xFFFFFFFF must count as large numbers, not as negative ones.
    const struct {
        int state; // 1 recording, 0 playing back, -1 no test state reported
        DWORD speaker, microphone;
        unsigned level;
    } cases[] = {
        {-1, 3000, 3000, 0}, // the page's test has not reported yet
        {1, 300, 900, 30},       {1, 3000, 0, 0},     {1, 0, 3001, 100},
        {1, 0, 0xFFFFFFFF, 100}, {0, 1500, 2999, 50}, {0, 0x80000000, 0, 100},
    };
    MakeWizardUI();
    g_dialogScript = [&](QDialog& dialog, DWORD) {
        CDovAudioWizard& wizard = Sheet(dialog).Wizard();
        auto* meter = Sheet(dialog).Meter();
        ToSpeakerPage(dialog);
        m_ui->NotifyLevels(3000, 3000);
        EXPECT_EQ(wizard.MeterLevel(), 0u) << "only the microphone page shows levels";
        Click(dialog, "next");
        for (const auto& c : cases) {
            // The state carries over from row to row, since all rows share one wizard run. The -1
            // row therefore has to come first, before any test state has been reported.
            if (c.state >= 0) m_ui->NotifyMicrophoneTestState(static_cast<BYTE>(c.state));
            m_ui->NotifyLevels(c.speaker, c.microphone);
            EXPECT_EQ(wizard.MeterLevel(), c.level) << c.speaker << " " << c.microphone;
            EXPECT_EQ(meter->Level(), c.level);
        }
        return Click(dialog, "cancel");
    };
    m_ui->RunAudioTuningWizard();
}

TEST_F(AudioWizard, LevelMeterSegments) {
    // The rows fit one rule: width / 10 segments, of which half are green and a fifth red, both
    // rounded down, and the rest yellow. A width of 155 gives 15 segments: 7 green, 3 red and 5
    // yellow.
    const struct {
        int width;
        int green, yellow, red;
    } cases[] = {
        {0, 0, 0, 0},   {9, 0, 0, 0},   {10, 0, 1, 0},  {29, 1, 1, 0},   {40, 2, 2, 0},
        {100, 5, 3, 2}, {120, 6, 4, 2}, {155, 7, 5, 3}, {200, 10, 6, 4},
    };
    for (const auto& c : cases) {
        const STDovMeterSegments s = DovWizardMeterSegments(c.width);
        EXPECT_EQ(s.green, c.green) << c.width;
        EXPECT_EQ(s.yellow, c.yellow) << c.width;
        EXPECT_EQ(s.red, c.red) << c.width;
    }
    // Lit segments are count * level / 100 rounded down, so 99 percent of 10 segments lights 9,
    // and the last one needs the full 100.
    EXPECT_EQ(DovWizardLitSegments(10, 50), 5);
    EXPECT_EQ(DovWizardLitSegments(10, 99), 9);
    EXPECT_EQ(DovWizardLitSegments(15, 100), 15);
    EXPECT_EQ(DovWizardLitSegments(0, 100), 0);

    // Drawn: a framed grey bar of 10 x 10 + 1 pixels, segments on a 10-pixel pitch.
    TestApplication();
    CDovWizardLevelMeter meter(nullptr);
    // 105 pixels hold ten whole segments, so the frame ends at x = 100 and the last four pixels
    // are not part of the bar. The ten are 5 green, 3 yellow and 2 red.
    meter.resize(105, 12);
    meter.SetLevel(50);
    const QImage image = meter.grab().toImage();
    EXPECT_EQ(image.pixelColor(0, 5), QColor(Qt::black));
    EXPECT_EQ(image.pixelColor(100, 5), QColor(Qt::black));
    EXPECT_EQ(image.pixelColor(10, 5), QColor(192, 192, 192)) << "the gap between segments";
    EXPECT_EQ(image.pixelColor(45, 5), QColor(0, 255, 0)) << "fifth segment, lit green";
    EXPECT_EQ(image.pixelColor(55, 5), QColor(255, 255, 208)) << "sixth, pale yellow";
    EXPECT_EQ(image.pixelColor(95, 5), QColor(255, 208, 208)) << "last, pale red";
    meter.SetLevel(100);
    // On the 10-pixel pitch x = 75 lies in the eighth segment, the last yellow one, and x = 95 in
    // the tenth, the last red one.
    EXPECT_EQ(meter.grab().toImage().pixelColor(75, 5), QColor(255, 240, 0));
    EXPECT_EQ(meter.grab().toImage().pixelColor(95, 5), QColor(255, 0, 0));
}

TEST_F(AudioWizard, StatusLineIsASunkenFrameInTheConfiguredColours) {
    const STDovWizardColours colours = DovLoadWizardColours();
    CDovWizardStatusLine line(colours, nullptr);
    line.resize(120, 20);
    QImage image = line.grab().toImage();
    EXPECT_NE(image.pixelColor(5, 5), QColor(255, 255, 255)) << "an empty text draws nothing";
    line.SetText(QStringLiteral("x"), false);
    image = line.grab().toImage();
    // Dark grey at the top left and light grey at the bottom right make the frame look sunken. The
    // pixel at (3, 3) lies inside it and shows the background, white normally and red when
    // highlighted.
    EXPECT_EQ(image.pixelColor(0, 0), QColor(128, 128, 128));
    EXPECT_EQ(image.pixelColor(119, 19), QColor(192, 192, 192));
    EXPECT_EQ(image.pixelColor(3, 3), QColor(255, 255, 255));
    line.SetText(QStringLiteral("x"), true);
    EXPECT_EQ(line.grab().toImage().pixelColor(3, 3), QColor(255, 0, 0));

    // Changes a single channel. The colour keeps red in its lowest byte and green in the next, so
    // green 128 (0x80) with red still at 255 (0xFF) gives 0x000080FF.
    m_store->SetSetting("audio_tuning_wizard_status_recording_background_colour:g", "128", true);
    EXPECT_EQ(DovLoadWizardColours().recordingBackground, 0x000080FFu);
}

TEST_F(AudioWizard, DeviceListsPreselectAndChooseTheirMixers) {
    // 4294967295 is -1 as a 32-bit signed number and means the default device; only then does the
    // override count, so "1" gives 1. A real id wins over it: "0" with the override "3" stays 0.
    const struct {
        const char* id;
        const char* override_;
        int32_t preselected;
    } preselections[] = {
        {"", "", -1}, {"2", "", 2}, {"4294967295", "1", 1}, {"0", "3", 0}, {"4294967295", "", -1},
    };
    for (const auto& p : preselections) {
        // An empty id leaves the stored setting as it is. That row has to stay first, because the
        // later rows write ids that remain in the store.
        if (*p.id != '\0') m_store->SetSetting("settings:SpeakerAudioDeviceID", p.id, true);
        m_store->SetSetting("settings:SpeakerTemporyAudioDeviceIDOverride", p.override_, true);
        EXPECT_EQ(DovWizardPreselection("settings:SpeakerAudioDeviceID",
                                        "settings:SpeakerTemporyAudioDeviceIDOverride"),
                  p.preselected)
            << p.id << "/" << p.override_;
    }

    // The second microphone has id 2, so ids and list positions differ: speaker id 1 and
    // microphone id 2 are both entry 2 behind "(default)".
    const std::vector<STDovAudioDevice> speakers{{0, "Front"}, {1, "USB Headset"}};
    const std::vector<STDovAudioDevice> microphones{{0, "Line In"}, {2, "USB Headset"}};
    // Names are compared without regard to case. A mixer id is its position in the full name list,
    // so leaving out an unnamed mixer does not shift the others: with {"", "Card", "USB HEADSET"}
    // the speaker gets 2, and "Line In", which matches none, gets the first one listed, 1.
    const struct {
        int32_t speakerId, microphoneId;
        const char* defaultSpeaker;
        std::vector<CKoString> mixers;
        int32_t chosenSpeaker, chosenMicrophone; // before the fill
        int speakerEntry, microphoneEntry;
        int32_t speakerMixer, microphoneMixer;
    } cases[] = {
        // The selected devices' names pick their mixers.
        {1, 2, "Front", {"Card", "usb headset"}, -1, -1, 2, 2, 1, 1},
        // Default selected: the default device's (trimmed) name picks; an unnamed mixer is left
        // out; the first mixer for the other side.
        {-1, 0, " USB Headset\t", {"", "Card", "USB HEADSET"}, -1, -1, 0, 1, 2, 1},
        // An id not present selects "(default)".
        {7, -1, "Front", {"Front"}, -1, -1, 0, 0, 0, 0},
        // No mixers.
        {0, 0, "", {}, -1, -1, 1, 1, -1, -1},
        // A mixer chosen earlier stays.
        {1, 2, "", {"Card", "USB Headset"}, 0, -1, 2, 2, 0, 1},
    };
    for (const auto& c : cases) {
        STDovWizardDeviceInput input;
        input.speakers = speakers;
        input.microphones = microphones;
        input.speakerId = c.speakerId;
        input.microphoneId = c.microphoneId;
        input.defaultSpeakerName = c.defaultSpeaker;
        input.mixerNames = c.mixers;
        input.speakerMixerId = c.chosenSpeaker;
        input.microphoneMixerId = c.chosenMicrophone;
        const STDovWizardDeviceLists lists = DovBuildWizardDeviceLists(input);
        SCOPED_TRACE(c.defaultSpeaker);
        EXPECT_EQ(lists.speakers.items.at(0).sText, CKoString("(default)"));
        EXPECT_EQ(lists.speakers.items.at(0).lData, -1);
        EXPECT_EQ(lists.speakers.selected, c.speakerEntry);
        EXPECT_EQ(lists.microphones.selected, c.microphoneEntry);
        EXPECT_EQ(lists.speakerMixerId, c.speakerMixer);
        EXPECT_EQ(lists.microphoneMixerId, c.microphoneMixer);
        // The selection in the mixer list and the returned id must agree. Without mixers the list
        // is empty and both are -1.
        EXPECT_EQ(lists.speakerMixers.SelectedData(-1), c.speakerMixer);
        EXPECT_EQ(lists.microphoneMixers.SelectedData(-1), c.microphoneMixer);
    }
}

TEST_F(AudioWizard, WithoutAMixerTheTrackBarsDriveTheVolumeSliders) {
    MakeWizardUI();
    // The volume sliders (101 speaker, 100 microphone), not the level meters.
    CDovScrollBar* speakerKnob = m_ui->GetView().m_skin.Slider(1);
    CDovScrollBar* microphoneKnob = m_ui->GetView().m_skin.Slider(0);
    // Kept so that the end of the script can show that moving the track bars left the level meters
    // alone.
    const DWORD meterLevels[] = {m_ui->GetView().m_skin.Meter(0)->GetValue(),
                                 m_ui->GetView().m_skin.Meter(1)->GetValue()};
    speakerKnob->SetValue(150, false);
    microphoneKnob->SetValue(40, false);
    g_dialogScript = [&](QDialog& dialog, DWORD) {
        auto* speakerBar = Control<QSlider>(dialog, "1086");
        auto* microphoneBar = Control<QSlider>(dialog, "1087");
        EXPECT_EQ(speakerBar->maximum(), 100);
        EXPECT_EQ(speakerBar->tickInterval(), 10);
        ToSpeakerPage(dialog);
        // The knob runs to 200 and the bar to 100. The odd values fit a conversion through a 0 to
        // 65535 scale that rounds down each time: 150 becomes 49151 and then 74, and the bar's 50
        // becomes 32767 and then 99 on the knob. Ends are exact: 100 gives 200.
        EXPECT_EQ(speakerBar->value(), 74) << "150 of 200";
        speakerBar->setValue(50);
        EXPECT_EQ(speakerKnob->GetValue(), 99u);
        EXPECT_EQ(microphoneKnob->GetValue(), 40u);
        Click(dialog, "next");
        EXPECT_EQ(microphoneBar->value(), 20);
        microphoneBar->setValue(100);
        EXPECT_EQ(microphoneKnob->GetValue(), 200u);
        EXPECT_EQ(speakerKnob->GetValue(), 99u);
        EXPECT_EQ(m_ui->GetView().m_skin.Meter(0)->GetValue(), meterLevels[0]);
        EXPECT_EQ(m_ui->GetView().m_skin.Meter(1)->GetValue(), meterLevels[1]);
        return Click(dialog, "cancel");
    };
    m_ui->RunAudioTuningWizard();
}

TEST_F(AudioWizard, TheMixerNamedAsTheDeviceIsChosenAndFollowsTheTrackBars) {
    // Added first, so this card is mixer 0 and the one named "Speaker 1" is mixer 1. A choice by
    // name can then be told from falling back to the first mixer.
    m_mixers.AddDevice("Other card");
    const MixerTestCard card(m_mixers, "Speaker 1");
    MakeWizardUI();
    m_store->SetSetting("settings:SpeakerAudioDeviceID", "1", true);
    CDovMeterBar* speakerKnob = m_ui->GetView().m_skin.Meter(1);
    speakerKnob->SetValue(150, false);
    g_dialogScript = [&](QDialog& dialog, DWORD) {
        CDovAudioWizard& wizard = Sheet(dialog).Wizard();
        Click(dialog, "next");
        auto* speakerMixers = Control<QComboBox>(dialog, "1081");
        auto* microphoneMixers = Control<QComboBox>(dialog, "1082");
        EXPECT_EQ(speakerMixers->count(), 2);
        EXPECT_EQ(speakerMixers->currentText(), QStringLiteral("Speaker 1"));
        EXPECT_EQ(microphoneMixers->currentText(), QStringLiteral("Other card"))
            << "no mixer is named as the microphone: the first";
        // Picks the second mixer by hand, so both sides now use mixer 1 and both track bars act on
        // the same test card.
        microphoneMixers->setCurrentIndex(1);
        Click(dialog, "next");
        EXPECT_EQ(wizard.SpeakerMixerId(), 1);
        EXPECT_EQ(wizard.MicrophoneMixerId(), 1);
        m_ui->NotifyAudioState(0);
        Control<QSlider>(dialog, "1086")->setValue(50);
        // Half of 65535 rounded down, written to both channels of the speaker volume. The
        // microphone volume below has a single value.
        EXPECT_EQ(m_mixers.Values(card.device, card.volume), (std::vector<uint32_t>{32767, 32767}));
        EXPECT_EQ(speakerKnob->GetValue(), 150u) << "the mixer, not the knob";
        Click(dialog, "next");
        Control<QSlider>(dialog, "1087")->setValue(100);
        EXPECT_EQ(m_mixers.Values(card.device, card.micVolume), std::vector<uint32_t>{65535});
        return Click(dialog, "cancel");
    };
    m_ui->RunAudioTuningWizard();
}

TEST_F(AudioWizard, TheConnectionTypeAppliesItsSettingsAndOpensItsPage) {
    // Static, so that the opener lambda can use it without a capture. It also outlives the test,
    // which is why it is cleared before use.
    static std::vector<std::string> opened;
    opened.clear();
    // A stored 20 ticks broadband, while 0 and 5 both tick dial-up. What is written back is 20 or
    // 0 according to the button, so the 5 left unpicked in the last row becomes 0.
    const struct {
        const char* bandwidth; // before the run
        bool dialUpTicked;
        bool pickBroadband;
        int32_t written;
        const char* page;
    } cases[] = {
        {"0", true, true, 20, "https://example.test/broadband"},
        {"20", false, false, 20, "https://example.test/broadband"},
        {"20", false, true, 20, "https://example.test/broadband"},
        {"5", true, false, 0, "https://example.test/dialup"},
    };
    MakeWizardUI();
    m_ui->SetURLOpenerForTest([](const CKoString& url) { opened.emplace_back(url.GetString()); });
    m_store->SetSetting("audio_tuning_wizard:ATWizDialupURL", "https://example.test/dialup", true);
    m_store->SetSetting("audio_tuning_wizard:ATWizBroadbandURL", "https://example.test/broadband",
                        true);
    // The part after the prefix names the setting to fill: with broadband chosen, g729:Enabled
    // receives this 1, and with dial-up the 0 of the next entry.
    m_store->SetSetting("apply_broadband_settings_g729:memory:dword:Enabled", "1", true);
    m_store->SetSetting("apply_dialup_settings_g729:memory:dword:Enabled", "0", true);
    for (const auto& c : cases) {
        m_store->SetSetting("settings:Bandwidth", c.bandwidth, true);
        // 7 is neither of the values the wizard can apply, so the 1 or 0 read after the run must
        // have been written by it.
        m_store->SetSetting("g729:Enabled", "7", true);
        opened.clear();
        g_dialogScript = [&](QDialog& dialog, DWORD) {
            CDovAudioWizard& wizard = Sheet(dialog).Wizard();
            ToSpeakerPage(dialog);
            Click(dialog, "next");
            Click(dialog, "next");
            Click(dialog, "1077");
            // A calibrated level of 0 still completes the calibration, so Next leads on to the
            // connection page.
            m_ui->NotifyCalibrateAudioComplete(0);
            Click(dialog, "next");
            EXPECT_EQ(wizard.CurrentPage(), eDovWizardConnection);
            EXPECT_EQ(Control<QRadioButton>(dialog, "1059")->isChecked(), c.dialUpTicked);
            EXPECT_EQ(Control<QRadioButton>(dialog, "1060")->isChecked(), !c.dialUpTicked);
            if (c.pickBroadband) Control<QRadioButton>(dialog, "1060")->click();
            // Choosing a button opens nothing yet. The page opens when Next leaves the connection
            // page.
            EXPECT_TRUE(opened.empty());
            Click(dialog, "next");
            EXPECT_EQ(opened, std::vector<std::string>{c.page});
            return Click(dialog, "finish");
        };
        m_ui->RunAudioTuningWizard();
        EXPECT_EQ(DovGetSettingInt("settings:Bandwidth", -1), c.written) << c.bandwidth;
        EXPECT_EQ(DovGetSettingInt("g729:Enabled", -1), c.written == 20 ? 1 : 0);
    }
}

TEST_F(AudioWizard, TheRequestAlwaysTellsTheProtocolAndARunEndsWithReloads) {
    MakeWizardUI();
    // Headless, over another dialog, and shutting down: refused, but told.
    DovSetHeadless();
    m_ui->NotifyRequestAudioTuningWizard();
    DovClearHeadless();
    EXPECT_EQ(DoneCount(), 1);
    g_dialogScript = [this](QDialog&, DWORD id) {
        // The request arrives while the tip with id 395 is still running, so the wizard must not
        // open on top of it, but the protocol must still be told.
        if (id == 395) m_ui->NotifyRequestAudioTuningWizard();
        return 0;
    };
    m_ui->ShowMinimizeTip();
    EXPECT_EQ(DoneCount(), 2);
    EXPECT_EQ(g_dialogsShown, std::vector<DWORD>{395});
    EXPECT_TRUE(m_recording->m_reloads.empty());

    // A run: the settings are reloaded and the dialog guards start afresh.
    g_dialogsShown.clear();
    // Both ticks start above zero, so the zeros read after the run show that it has reset them.
    m_ui->SetLastSettingsDialogTick(99000);
    m_ui->GetCustomLogin().m_qwCustomLoginClosedTick = 98000;
    g_dialogScript = [this](QDialog& dialog, DWORD) {
        EXPECT_TRUE(m_ui->IsDialogOpen());
        EXPECT_NE(m_ui->GetAudioWizard(), nullptr);
        m_ui->NotifyRequestAudioTuningWizard(); // one at a time
        return Click(dialog, "cancel");
    };
    m_ui->NotifyRequestAudioTuningWizard();
    EXPECT_EQ(g_dialogsShown, std::vector<DWORD>{kDovWizardSheet});
    // Two more than before: one for the request refused inside the running wizard, and one for the
    // outer request when its run ended.
    EXPECT_EQ(DoneCount(), 4);
    // Exactly one pair, so the refused request and the earlier ones caused no reload.
    EXPECT_EQ(m_recording->m_reloads, (std::vector<DWORD>{0, 3}));
    EXPECT_EQ(m_ui->GetLastSettingsDialogTick(), 0u);
    EXPECT_EQ(m_ui->GetCustomLogin().m_qwCustomLoginClosedTick, 0u);
    EXPECT_FALSE(m_ui->IsDialogOpen());
    EXPECT_EQ(m_ui->GetAudioWizard(), nullptr);

    // The audio_device element runs it without telling the protocol.
    m_sip->Clear();
    g_dialogScript = [](QDialog& dialog, DWORD) { return Click(dialog, "cancel"); };
    m_ui->NotifyElementState(34, 1);
    EXPECT_EQ(g_dialogsShown.size(), 2u);
    EXPECT_EQ(DoneCount(), 0);

    // Shutting down (the peers are the test's: they are not released by the component).
    m_ui->SetSIPProtocolForTest(nullptr);
    m_ui->SetAudioManagerForTest(nullptr);
    m_ui->Done(5);
    m_ui->SetSIPProtocolForTest(m_sip);
    m_ui->NotifyRequestAudioTuningWizard();
    EXPECT_EQ(g_dialogsShown.size(), 2u) << "not while shutting down";
    EXPECT_EQ(DoneCount(), 1);
}

} // namespace
