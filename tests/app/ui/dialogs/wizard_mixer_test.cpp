// The tuning wizard's mixer on hand-built mixer devices: which device opens, the controls it
// finds, the unmuting and the recording source, the knob fallback, and the track bars
// following the mixer.
#include "../../../support/MixerTestCard.h"
#include "DovWizardMixer.h"
#include "PlatformMixerModel.h"
#include "PlatformQueue.h"
#include "PlatformWindow.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

using namespace platform;

namespace {

using Card = MixerTestCard;

// Devices are built by hand in system, and the hooks lead the mixer's calls back into this
// fixture: knobs answers its reads, while knobsSet and positions record what it wrote and showed.
// In each pair true means the speaker and false the microphone. The hooks hold this fixture's
// pointer, so a mixer made with them must not outlive it.
struct WizardMixerTest : ::testing::Test {
    ManualMixerSystem system;
    std::map<bool, DWORD> knobs{{true, 100}, {false, 50}};
    std::vector<std::pair<bool, DWORD>> knobsSet;
    std::vector<std::pair<bool, DWORD>> positions;

    STDovWizardMixerHooks Hooks(WindowHandle window = nullptr) {
        STDovWizardMixerHooks hooks;
        hooks.getKnob = [this](bool speaker) { return knobs[speaker]; };
        // Records the value without changing knobs, so a later getKnob still gives the starting
        // value.
        hooks.setKnob = [this](bool speaker, DWORD value) {
            knobsSet.emplace_back(speaker, value);
        };
        hooks.showPosition = [this](bool speaker, DWORD position) {
            positions.emplace_back(speaker, position);
        };
        // Without a window a test calls OnControlChanged itself; with one, the notices arrive as
        // window messages.
        hooks.noticeWindow = window;
        return hooks;
    }
};

using Moves = std::vector<std::pair<bool, DWORD>>;

} // namespace

TEST(WizardMixerConversions, TrackBarAndMixerValues) {
    struct Row {
        // The value is position * 65535 / 100 rounded down: 1 gives 655.35, so 655, and 50 gives
        // 32767.5, so 32767. Positions above 100 count as 100, and the largest DWORD must not wrap
        // on the way.
        DWORD position, value;
    } toValue[] = {{0, 0}, {1, 655}, {50, 32767}, {100, 65535}, {101, 65535}, {0xFFFFFFFF, 65535}};
    for (const Row& row : toValue)
        EXPECT_EQ(CDovWizardMixer::ValueOfPosition(row.position), row.value) << row.position;
    // Here too the first number is the position, now the expected result. The way back also rounds
    // down: 655 * 100 / 65535 is just under 1 and gives 0, while 656 gives 1. A position can
    // therefore lose one on a round trip: 1 becomes 655, which reads back as 0.
    Row toPosition[] = {{0, 0},       {0, 655},     {1, 656},         {50, 32768},
                        {100, 65535}, {100, 65536}, {100, 0xFFFFFFFF}};
    for (const Row& row : toPosition)
        EXPECT_EQ(CDovWizardMixer::PositionOfValue(row.value), row.position) << row.value;
}

TEST_F(WizardMixerTest, WithoutAPlaybackVolumeTheSpeakerKnobTakesOver) {
    // A card with only a recording path, then no card at all.
    const uint32_t device = system.AddDevice("Recorder");
    MixerModel& model = system.Model(device);
    // The card does have a volume, but below a recording destination. It must not be taken for the
    // speaker's.
    const uint32_t recording = model.AddDestination(
        MixerTarget::kWaveIn, MixerComponent::kDestinationWaveIn, 1, "Capture");
    model.AddControl(recording, MixerControlType::kVolume, true, {}, "Volume");
    ManualMixerSystem empty;
    // Both systems must behave alike, so a card without playback counts the same as no card.
    for (ManualMixerSystem* mixers : {&system, &empty}) {
        knobsSet.clear();
        positions.clear();
        CDovWizardMixer mixer(Hooks(), mixers);
        // Half of the range is 32767 after rounding down, and 32767 * 100 / 65535 is just under
        // 50, so the bar shows 49.
        mixer.OpenSpeakerMixer(0);
        EXPECT_EQ(mixer.SpeakerVolume().id, -1);
        EXPECT_EQ(mixer.WaveOutVolume().id, -1);
        // Knob 100 of 200: half the mixer's range, rounded down on the way.
        EXPECT_EQ(positions, (Moves{{true, 49}}));
        // The knob runs from 0 to 200: 65535 gives 200, and 32768 * 200 / 65535 gives 100 after
        // rounding down.
        mixer.SetSpeakerVolume(65535);
        mixer.SetSpeakerVolume(32768);
        mixer.SetSpeakerVolume(70000); // above the range: the knob's end
        EXPECT_EQ(knobsSet, (Moves{{true, 200}, {true, 100}, {true, 200}}));
        mixer.CloseSpeakerMixer();
    }
    EXPECT_EQ(system.OpenMixers(), 0u);
}

TEST_F(WizardMixerTest, PreferredMixerElseTheFirstThatOpens) {
    Card broken(system, "Broken");
    Card usable(system, "Usable");
    Card third(system, "Third");
    // Device 0 exists but refuses to open, so a search from the start has to go on to device 1.
    system.SetOpenFailure(broken.device, true);
    // The preferred device is tried first, then the devices from 0 up until one opens. The search
    // does not skip a device that has just failed, hence 0 twice when 0 is preferred, and it stops
    // at 1 without reaching 2.
    struct Row {
        int32_t preferred;
        std::vector<uint32_t> attempts;
    } rows[] = {
        {2, {2}},       // the preferred one opens
        {7, {7, 0, 1}}, // no longer exists
        {0, {0, 0, 1}}, // does not open
        {-1, {0, 1}},   // none chosen
    };
    // OpenAttempts keeps growing over the rows; seen marks where the current row's attempts begin.
    size_t seen = 0;
    for (const Row& row : rows) {
        CDovWizardMixer mixer(Hooks(), &system);
        // Which device opened shows in the mute it cleared.
        system.SetValuesByHand(usable.device, usable.mute, {1});
        system.SetValuesByHand(third.device, third.mute, {1});
        mixer.OpenSpeakerMixer(row.preferred);
        EXPECT_NE(mixer.OpenMixerHandle(), 0u);
        std::vector<uint32_t> attempts = system.OpenAttempts();
        EXPECT_EQ(std::vector<uint32_t>(attempts.begin() + long(seen), attempts.end()),
                  row.attempts)
            << row.preferred;
        seen = attempts.size();
        const Card& opened = row.preferred == 2 ? third : usable;
        const Card& other = row.preferred == 2 ? usable : third;
        EXPECT_EQ(system.Values(opened.device, opened.mute), (std::vector<uint32_t>{0}));
        EXPECT_EQ(system.Values(other.device, other.mute), (std::vector<uint32_t>{1}));
        // The names cover the device that cannot be opened as well, whichever one is in use.
        EXPECT_EQ(mixer.DeviceNames().size(), 3u);
    }
    EXPECT_EQ(system.OpenMixers(), 0u); // each mixer closed its device when it went
}

TEST_F(WizardMixerTest, SpeakerPageUnmutesAndShowsTheAverageVolume) {
    Card card(system, "Card");
    // Both mutes start on, so the zeros found later can only come from opening the page.
    system.SetValuesByHand(card.device, card.mute, {1});
    system.SetValuesByHand(card.device, card.waveMute, {1});
    // The channels are averaged within their control first, to 30000, and the result is then
    // averaged with the wave volume. Treating the three channels alike would give 41845 and
    // position 63 instead of 72.
    system.SetValuesByHand(card.device, card.volume, {40000, 20000});
    system.SetValuesByHand(card.device, card.waveVolume, {65535});
    CDovWizardMixer mixer(Hooks(), &system);
    mixer.OpenSpeakerMixer(0);
    EXPECT_EQ(system.Values(card.device, card.mute), (std::vector<uint32_t>{0}));
    EXPECT_EQ(system.Values(card.device, card.waveMute), (std::vector<uint32_t>{0}));
    EXPECT_EQ(mixer.SpeakerVolume().id, int64_t(card.volume));
    EXPECT_EQ(mixer.SpeakerVolume().channels, 2u);
    EXPECT_EQ(mixer.SpeakerVolume().lineId, card.speakers);
    EXPECT_EQ(mixer.WaveOutVolume().id, int64_t(card.waveVolume));
    EXPECT_EQ(mixer.WaveOutVolume().channels, 1u);
    // (30000 + 65535) / 2 = 47767 -> 72
    EXPECT_EQ(positions, (Moves{{true, 72}}));
    // The volume goes to both controls and to each of their channels, so the uneven 40000 and
    // 20000 become equal. The knob stays untouched while the mixer has a volume.
    mixer.SetSpeakerVolume(13107);
    EXPECT_EQ(system.Values(card.device, card.volume), (std::vector<uint32_t>{13107, 13107}));
    EXPECT_EQ(system.Values(card.device, card.waveVolume), (std::vector<uint32_t>{13107}));
    EXPECT_TRUE(knobsSet.empty());
    mixer.CloseSpeakerMixer();
    // Closing forgets the handle and the controls found, so that later calls cannot reach the
    // closed device.
    EXPECT_EQ(mixer.OpenMixerHandle(), 0u);
    EXPECT_EQ(mixer.SpeakerVolume().id, -1);
    EXPECT_EQ(mixer.WaveOutVolume().channels, 0u);
    EXPECT_EQ(system.OpenMixers(), 0u);
}

TEST_F(WizardMixerTest, MicrophoneBecomesTheRecordingSource) {
    // The source is switched only when the microphone line has a volume of its own and the
    // selector has an item for it. Otherwise the selector stays as it was, and without a
    // microphone volume the destination's is used.
    struct Row {
        const char* what;
        bool mixerSelector;    // the selector is a mixer instead of a mux
        bool microphoneItem;   // the selector has an item for the microphone line
        bool microphoneVolume; // the microphone line has a volume
        // One value per selector item, in the order Line, Mic, CD. Selecting the microphone also
        // clears the others: {1, 0, 1} becomes {0, 1, 0}.
        std::vector<uint32_t> before, after;
    } rows[] = {
        {"mux", false, true, true, {1, 0, 1}, {0, 1, 0}},
        {"mixer", true, true, true, {1, 0, 1}, {0, 1, 0}},
        {"no microphone item", false, false, true, {1, 0, 0}, {1, 0, 0}},
        {"volume of the destination only", false, true, false, {1, 0, 0}, {1, 0, 0}},
    };
    for (const Row& row : rows) {
        ManualMixerSystem mixers;
        const uint32_t device = mixers.AddDevice("Card");
        MixerModel& model = mixers.Model(device);
        const uint32_t recording = model.AddDestination(
            MixerTarget::kWaveIn, MixerComponent::kDestinationWaveIn, 2, "Capture");
        const uint32_t line = model.AddSource(recording, MixerComponent::kSourceLine, 2, "Line");
        const uint32_t mic =
            model.AddSource(recording, MixerComponent::kSourceMicrophone, 1, "Mic");
        const uint32_t captureVolume =
            model.AddControl(recording, MixerControlType::kVolume, true, {}, "Volume");
        const uint32_t selector = model.AddControl(
            recording, row.mixerSelector ? MixerControlType::kMixer : MixerControlType::kMux, true,
            {{"Line", line}, {"Mic", row.microphoneItem ? mic : 0}, {"CD", 0}}, "Source");
        // The 0 is never used as a control: the same flag picks captureVolume wherever the id is
        // needed.
        const uint32_t micVolume =
            row.microphoneVolume
                ? model.AddControl(mic, MixerControlType::kVolume, true, {}, "Volume")
                : 0;
        mixers.SetValuesByHand(device, selector, row.before);
        // 26214 is exactly 40 percent of 65535, so whichever control is found, the bar must show
        // 40.
        mixers.SetValuesByHand(device, row.microphoneVolume ? micVolume : captureVolume, {26214});
        positions.clear();
        CDovWizardMixer mixer(Hooks(), &mixers);
        mixer.OpenMicrophoneMixer(-1);
        EXPECT_EQ(mixers.Values(device, selector), row.after) << row.what;
        EXPECT_EQ(mixer.MicrophoneVolume().id,
                  int64_t(row.microphoneVolume ? micVolume : captureVolume))
            << row.what;
        EXPECT_EQ(mixer.MicrophoneVolume().lineId, row.microphoneVolume ? mic : recording)
            << row.what;
        EXPECT_EQ(positions, (Moves{{false, 40}})) << row.what;
    }
}

TEST_F(WizardMixerTest, MicrophoneVolumeGoesToTheMixerElseTheKnob) {
    Card card(system, "Card");
    CDovWizardMixer mixer(Hooks(), &system);
    mixer.OpenMicrophoneMixer(0);
    // This value does not appear in knobsSet at the end, which shows that the knob is left alone
    // while the mixer is open.
    mixer.SetMicrophoneVolume(52428);
    EXPECT_EQ(system.Values(card.device, card.micVolume), (std::vector<uint32_t>{52428}));
    mixer.CloseMicrophoneMixer();
    EXPECT_EQ(mixer.MicrophoneVolume().id, -1);
    // Closed: the volume is the knob's again.
    mixer.SetMicrophoneVolume(65535);
    EXPECT_EQ(knobsSet, (Moves{{false, 200}}));
}

TEST_F(WizardMixerTest, ChangesOfTheOpenMixerMoveTheTrackBar) {
    Card card(system, "Card");
    system.SetValuesByHand(card.device, card.volume, {0, 0});
    system.SetValuesByHand(card.device, card.waveVolume, {0});
    CDovWizardMixer mixer(Hooks(), &system);
    mixer.OpenSpeakerMixer(0);
    const uintptr_t handle = mixer.OpenMixerHandle();
    // Drops the position shown on opening, leaving those caused by notices.
    positions.clear();
    // Another program turns the wave output up.
    system.SetValuesByHand(card.device, card.waveVolume, {65535});
    // Changing the values by hand moves nothing by itself; the notice makes the mixer read them
    // again. Both controls are averaged, so 0 and 65535 give 32767, shown as 49. The next three
    // notices have a foreign handle or a control that is not on the page, and must add nothing.
    mixer.OnControlChanged(handle, card.waveVolume);
    mixer.OnControlChanged(handle + 1, card.waveVolume); // another mixer
    mixer.OnControlChanged(handle, 0);
    mixer.OnControlChanged(handle, card.mux); // not a volume of the page
    system.SetValuesByHand(card.device, card.volume, {65535, 65535});
    mixer.OnControlChanged(handle, card.volume);
    EXPECT_EQ(positions, (Moves{{true, 49}, {true, 100}})); // (0 + 65535) / 2, then both full
    mixer.CloseSpeakerMixer();
    // The old handle no longer matches after closing, so a late notice is ignored.
    mixer.OnControlChanged(handle, card.volume);
    EXPECT_EQ(positions.size(), 2u);
}

TEST_F(WizardMixerTest, NoticesTravelThroughTheWindow) {
    // The window stands in for the main window, whose handler calls OnControlChanged.
    static CDovWizardMixer* target = nullptr;
    // The handler captures nothing and reaches the mixer through the static target. While target
    // is null, notices are dropped.
    ASSERT_NE(RegisterWindowClass("WizardMixerNoticeClass",
                                  [](WindowHandle, uint32_t message, uintptr_t w, intptr_t l) {
                                      // The first parameter carries the mixer handle and the
                                      // second the control id, in the order OnControlChanged takes
                                      // them.
                                      if (message == kMessageMixerControlChange && target)
                                          target->OnControlChanged(w, l);
                                      return intptr_t(0);
                                  }),
              0);
    WindowHandle window = CreateWindowOfClass("WizardMixerNoticeClass", "main");
    ASSERT_NE(window, nullptr);
    Card card(system, "Card");
    {
        // The inner block ends the mixer's life while the window still exists, so the check after
        // it tests the closing of the device and not a missing window.
        CDovWizardMixer mixer(Hooks(window), &system);
        target = &mixer;
        mixer.OpenMicrophoneMixer(0);
        positions.clear();
        system.SetValuesByHand(card.device, card.micVolume, {65535});
        // The count is the number of notices posted: one, for the one open mixer.
        EXPECT_EQ(system.FireChange(card.device, card.micVolume), 1u);
        // The notice is posted and not delivered at once, so positions stays empty until this
        // thread takes the message out and dispatches it.
        Message message;
        while (PeekNextMessage(&message))
            DispatchToWindow(message);
        EXPECT_EQ(positions, (Moves{{false, 100}}));
        // Cleared before the mixer goes, so that the handler is not left with a pointer to a
        // destroyed object.
        target = nullptr;
    }
    // The mixer closed its device as it went: nothing more is posted.
    EXPECT_EQ(system.FireChange(card.device, card.micVolume), 0u);
    EXPECT_TRUE(DestroyWindowHandle(window));
    EXPECT_TRUE(UnregisterWindowClass("WizardMixerNoticeClass"));
}
