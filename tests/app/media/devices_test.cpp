// Opening, reopening and closing the sound devices: rate probing, device overrides, the
// states reported when they do not open, the retry every 4000 ms and the delayed close, on
// an injected clock.
#include "AudioManagerFixture.h"

#include <chrono>
#include <thread>

using platform::AudioDirection;
using platform::AudioResult;

namespace {

class Devices : public AudioManagerFixture {};

TEST_F(Devices, FirstLineOpensBothDevicesAtTheFirstRateTheyTake) {
    m_backend.SetRates(AudioDirection::kOutput, {16000, 48000});
    m_backend.SetRates(AudioDirection::kInput, {44100});
    Create();
    Audio()->Start(1);
    Drain();
    ASSERT_TRUE(SpeakerOpen());
    ASSERT_EQ(m_backend.Streams(AudioDirection::kOutput).size(), 1u);
    ASSERT_EQ(m_backend.Streams(AudioDirection::kInput).size(), 1u);
    EXPECT_EQ(m_backend.Streams(AudioDirection::kOutput)[0]->GetFormat().rate, 16000u);
    EXPECT_EQ(m_backend.Streams(AudioDirection::kInput)[0]->GetFormat().rate, 44100u);
    // 1800 ms of 160-sample buffers wait in the microphone: 44 × 1800 / 160.
    EXPECT_EQ(m_backend.Streams(AudioDirection::kInput)[0]->QueuedSamples(), 495u * 160u);
    EXPECT_EQ(SIPCalls(), std::vector<std::string>{"NotifyAudioState(0)"});
    EXPECT_EQ(AudioState(), 0u);
    // A second line opens nothing more.
    Audio()->Start(2);
    Drain();
    EXPECT_EQ(m_backend.OpenCount(AudioDirection::kOutput), 1u);
}

TEST_F(Devices, ForcedRatesAndDeviceOverrides) {
    struct Row {
        const char* settings;
        uint32_t speakerDevice;
        uint32_t microphoneDevice;
        uint32_t speakerRate;
    };
    const Row rows[] = {
        {"", 0, 0, 8000},
        {"[settings]\nForceSpeakerHzRate=22050\n", 0, 0, 22050},
        // The handset's override counts only while the configured id is the default.
        {"[settings]\nSpeakerTemporyAudioDeviceIDOverride="
         "2\nMicrophoneTemporyAudioDeviceIDOverride=0x1\n",
         2, 1, 8000},
        {"[settings]\nSpeakerAudioDeviceID=1\nSpeakerTemporyAudioDeviceIDOverride=2\n", 1, 0, 8000},
    };
    for (const Row& row : rows) {
        m_backend.SetDeviceCount(AudioDirection::kOutput, 3);
        m_backend.SetDeviceCount(AudioDirection::kInput, 3);
        Create(row.settings);
        Audio()->Start(1);
        Drain();
        ASSERT_TRUE(SpeakerOpen()) << row.settings;
        EXPECT_EQ(m_backend.StreamDevices(AudioDirection::kOutput)[0], row.speakerDevice)
            << row.settings;
        EXPECT_EQ(m_backend.StreamDevices(AudioDirection::kInput)[0], row.microphoneDevice)
            << row.settings;
        EXPECT_EQ(m_backend.Streams(AudioDirection::kOutput)[0]->GetFormat().rate, row.speakerRate);
    }
}

TEST_F(Devices, NoDeviceIsState3AndARefusedFormatState5) {
    struct Row {
        uint32_t inputs;
        uint32_t outputs;
        AudioResult failure;
        DWORD state;
    };
    const Row rows[] = {
        {0, 1, AudioResult::kOk, 3},          {1, 0, AudioResult::kOk, 3},
        {1, 1, AudioResult::kBadFormat, 5},   {1, 1, AudioResult::kAllocated, 1},
        {1, 1, AudioResult::kBadDeviceId, 2}, {1, 1, AudioResult::kNoMemory, 4},
        {1, 1, AudioResult::kError, 6},
    };
    Create();
    DWORD line = 1;
    for (const Row& row : rows) {
        ClearSIPCalls();
        m_backend.SetDeviceCount(AudioDirection::kInput, row.inputs);
        m_backend.SetDeviceCount(AudioDirection::kOutput, row.outputs);
        m_backend.SetOpenFailure(AudioDirection::kOutput, row.failure);
        Audio()->Start(line);
        Drain();
        EXPECT_FALSE(SpeakerOpen());
        EXPECT_EQ(AudioState(), row.state);
        EXPECT_EQ(SIPCalls(),
                  std::vector<std::string>{"NotifyAudioState(" + std::to_string(row.state) + ")"});
        // Nothing stays open when only one side would.
        EXPECT_TRUE(m_backend.Streams(AudioDirection::kInput).empty());
        Audio()->Stop(line++);
        Drain();
    }
}

TEST_F(Devices, AFailedOpenIsRetriedEvery4000Ms) {
    m_backend.SetOpenFailure(AudioDirection::kInput, AudioResult::kAllocated);
    Create();
    Audio()->Start(1); // first attempt, at once
    Drain();
    std::vector<uint64_t> attempts;
    size_t seen = SIPCalls().size();
    for (uint64_t t = 1000; t <= 14000; t += 1000) {
        if (t == 12000) m_backend.SetOpenFailure(AudioDirection::kInput, AudioResult::kOk);
        Tick(1000);
        if (SIPCalls().size() != seen) attempts.push_back(t);
        seen = SIPCalls().size();
    }
    // The tick retries when more than 4000 ms passed since its last attempt; the first
    // tick has made none yet.
    EXPECT_EQ(attempts, (std::vector<uint64_t>{1000, 6000, 11000}));
    EXPECT_EQ(SIPCalls().back(), "NotifyAudioState(1)");
    EXPECT_FALSE(SpeakerOpen());
    Tick(2000); // 16000: the device is free now
    EXPECT_TRUE(SpeakerOpen());
    EXPECT_EQ(SIPCalls().back(), "NotifyAudioState(0)");
    EXPECT_EQ(AudioState(), 0u);
}

TEST_F(Devices, DevicesCloseTwoSecondsAfterTheLastLine) {
    Create("[settings]\nDelayStopAudioInMilliseconds=2000\n");
    Audio()->Start(1);
    Audio()->Start(2);
    Drain();
    ASSERT_TRUE(SpeakerOpen());
    Audio()->Stop(1);
    Tick(500);
    EXPECT_TRUE(SpeakerOpen());
    Tick(500);
    Audio()->Stop(2); // the last line: idle from now (t = 1000)
    Drain();
    Tick(1000);
    Tick(999);
    EXPECT_TRUE(SpeakerOpen());
    bool timer = false;
    OnThread([&](CDovAudioManager* a) { timer = a->HasDeviceTimer(); });
    EXPECT_TRUE(timer);
    Tick(1);
    EXPECT_FALSE(SpeakerOpen());
    EXPECT_TRUE(m_backend.Streams(AudioDirection::kInput).empty());
    EXPECT_TRUE(m_backend.Streams(AudioDirection::kOutput).empty());
    OnThread([&](CDovAudioManager* a) { timer = a->HasDeviceTimer(); });
    EXPECT_FALSE(timer);
}

TEST_F(Devices, WithoutADelayTheLastStopClosesAtOnceAndANewLineWaitsTheWholeDelayAgain) {
    Create();
    Audio()->Start(1);
    Audio()->Stop(1);
    Drain();
    EXPECT_FALSE(SpeakerOpen());
    // With a delay, a line that comes back in time keeps the devices, and the next idle
    // spell waits the full delay.
    Load("[settings]\nDelayStopAudioInMilliseconds=2000\n");
    Audio()->NotifyReloadSettings();
    Audio()->Start(1);
    Audio()->Stop(1);
    Tick(1500);
    Audio()->Start(2);
    Tick(1000);
    Audio()->Stop(2);
    Tick(1000);
    EXPECT_TRUE(SpeakerOpen());
    Tick(1000);
    EXPECT_FALSE(SpeakerOpen());
}

TEST_F(Devices, TheRingDeviceFollowsState5) {
    // Configured, or the default with the override the handset host writes.
    for (const char* settings :
         {"[settings]\nRingAudioDeviceID=1\n",
          "[settings]\nRingAudioDeviceID=4294967295\nSpeakerAudioDeviceID=0\n"
          "RingTemporyAudioDeviceIDOverride=1\n"}) {
        m_backend.SetDeviceCount(AudioDirection::kOutput, 2);
        Create(settings);
        Audio()->Start(1);
        Audio()->SetState(1, 5);
        Tick(20);
        ASSERT_EQ(m_backend.StreamDevices(AudioDirection::kOutput), (std::vector<uint32_t>{0, 1}))
            << settings;
        Audio()->SetState(1, 16);
        Tick(20);
        EXPECT_EQ(m_backend.StreamDevices(AudioDirection::kOutput), (std::vector<uint32_t>{0}));
    }
}

TEST_F(Devices, ARingDeviceThatIsTheSpeakerStaysClosed) {
    for (const char* settings : {"", "[settings]\nRingAudioDeviceID=0\nSpeakerAudioDeviceID=0\n"}) {
        m_backend.SetDeviceCount(AudioDirection::kOutput, 2);
        Load(settings);
        Create(settings);
        Audio()->Start(1);
        Audio()->SetState(1, 5);
        Tick(20);
        EXPECT_EQ(m_backend.Streams(AudioDirection::kOutput).size(), 1u) << settings;
        Audio()->Stop(1);
        Drain();
    }
}

// A handset plug-in may map the devices to ids of its own system that this backend does not
// list: the speaker and microphone then stay on the default devices instead of going silent,
// and the speaker rings as it does without a ring device of its own.
TEST_F(Devices, HandsetDeviceIdsThatAreNotListedLeaveTheDefaultsPlaying) {
    m_backend.SetDeviceCount(AudioDirection::kOutput, 2);
    m_backend.SetDeviceCount(AudioDirection::kInput, 1);
    Create("[settings]\nSpeakerTemporyAudioDeviceIDOverride=7\n"
           "MicrophoneTemporyAudioDeviceIDOverride=8\nRingAudioDeviceID=4294967295\n"
           "RingTemporyAudioDeviceIDOverride=9\n");
    Audio()->Start(1);
    Audio()->SetState(1, 5);
    Tick(20);
    ASSERT_TRUE(SpeakerOpen());
    // One speaker stream and one microphone stream, both on devices the backend lists.
    const std::vector<uint32_t> outputs = m_backend.StreamDevices(AudioDirection::kOutput);
    const std::vector<uint32_t> inputs = m_backend.StreamDevices(AudioDirection::kInput);
    ASSERT_EQ(outputs.size(), 1u);
    ASSERT_EQ(inputs.size(), 1u);
    EXPECT_TRUE(outputs[0] == platform::kAudioDefaultDevice || outputs[0] < 2) << outputs[0];
    EXPECT_TRUE(inputs[0] == platform::kAudioDefaultDevice || inputs[0] < 1) << inputs[0];
    // The speaker, on its default device, carries the ring of the incoming line.
    Tick(200);
    EXPECT_GT(m_backend.Streams(AudioDirection::kOutput)[0]->QueuedSamples(), 0u);
    Audio()->Stop(1);
    Drain();
}

// A WAV file microphone opens at its own rate and its samples reach the encoder as
// 8000 Hz frames.
TEST_F(Devices, WavMicrophonesAreProbedAtTheirOwnRate) {
    for (uint32_t rate : {8000u, 16000u, 44100u}) {
        TempFolder folder;
        const std::string mic = folder.File("mic.wav");
        WriteWavFile(mic, rate, 1, 16, std::vector<int16_t>(rate, 1000)); // one second
        setenv("SOFTDIAL_AUDIO_IN", mic.c_str(), 1);
        unsetenv("SOFTDIAL_AUDIO_OUT");
        unsetenv("SOFTDIAL_AUDIO");
        Create("[settings]\nThresholdSilenceUntilStopTransmitting=0\n",
               platform::GetAudioBackend("wav"));
        Audio()->Start(1);
        Audio()->Focus(1);
        Audio()->SetState(1, 16);
        Drain();
        ASSERT_TRUE(SpeakerOpen()) << rate;
        DWORD opened = 0;
        OnThread(
            [&](CDovAudioManager* a) { opened = a->GetSpeakerDevice().m_tInConverter.m_dwRate; });
        EXPECT_EQ(opened, rate);
        // Real time: poll the device until three frames went out (at most thirty seconds).
        std::vector<std::string> frames;
        for (int i = 0; i < 3000 && frames.size() < 3; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            Tick();
            for (std::string& e : Codec().Take())
                frames.push_back(e);
        }
        ASSERT_GE(frames.size(), 3u) << rate;
        EXPECT_EQ(frames[2], "1:1000/0") << rate;
        Audio()->Stop(1);
        Drain();
        EXPECT_FALSE(SpeakerOpen());
        unsetenv("SOFTDIAL_AUDIO_IN");
    }
}

TEST_F(Devices, AWavMicrophoneThatIsNotMono16BitIsState5) {
    TempFolder folder;
    const std::string mic = folder.File("stereo.wav");
    WriteWavFile(mic, 8000, 2, 16, std::vector<int16_t>(1600, 1000));
    setenv("SOFTDIAL_AUDIO_IN", mic.c_str(), 1);
    Create("", platform::GetAudioBackend("wav"));
    Audio()->Start(1);
    Drain();
    EXPECT_FALSE(SpeakerOpen());
    EXPECT_EQ(AudioState(), 5u);
    unsetenv("SOFTDIAL_AUDIO_IN");
}

// A headset pulled out mid-call: the user is told, the call goes on on the default device
// at the next tick, and the headset is taken again once it is back.
TEST_F(Devices, ADeviceThatGoesAwayMidCallGivesWayToTheDefaultUntilItReturns) {
    m_backend.SetDeviceCount(AudioDirection::kOutput, 2);
    m_backend.SetDeviceCount(AudioDirection::kInput, 2);
    Create("[settings]\nSpeakerAudioDeviceID=1\nMicrophoneAudioDeviceID=1\n");
    Audio()->Start(1);
    Audio()->SetState(1, 16);
    Drain();
    ASSERT_EQ(m_backend.StreamDevices(AudioDirection::kOutput), std::vector<uint32_t>{1});
    ClearSIPCalls();
    m_backend.SetDeviceCount(AudioDirection::kOutput, 1);
    m_backend.SetDeviceCount(AudioDirection::kInput, 1);
    m_backend.LoseStreams(AudioDirection::kOutput);
    m_backend.LoseStreams(AudioDirection::kInput);
    Tick(20);
    EXPECT_EQ(SIPCalls(), (std::vector<std::string>{"NotifyAudioState(3)", "NotifyAudioState(0)"}));
    EXPECT_TRUE(SpeakerOpen());
    EXPECT_EQ(m_backend.StreamDevices(AudioDirection::kOutput), std::vector<uint32_t>{0});
    EXPECT_EQ(m_backend.StreamDevices(AudioDirection::kInput), std::vector<uint32_t>{0});
    // Back: within a second the configured devices carry the call again.
    m_backend.SetDeviceCount(AudioDirection::kOutput, 2);
    m_backend.SetDeviceCount(AudioDirection::kInput, 2);
    for (int i = 0; i < 50; ++i)
        Tick(20);
    EXPECT_EQ(m_backend.StreamDevices(AudioDirection::kOutput), std::vector<uint32_t>{1});
    EXPECT_EQ(m_backend.StreamDevices(AudioDirection::kInput), std::vector<uint32_t>{1});
    EXPECT_EQ(AudioState(), 0u);
}

// The only devices go away: the state stays shown, nothing is opened on the 20 ms path, and
// the devices are taken again within a second of their return.
TEST_F(Devices, WithNoDeviceLeftTheCallWaitsForOneToReturn) {
    Create();
    Audio()->Start(1);
    Audio()->SetState(1, 16);
    Drain();
    ASSERT_TRUE(SpeakerOpen());
    ClearSIPCalls();
    m_backend.SetDeviceCount(AudioDirection::kOutput, 0);
    m_backend.SetDeviceCount(AudioDirection::kInput, 0);
    m_backend.LoseStreams(AudioDirection::kOutput);
    m_backend.LoseStreams(AudioDirection::kInput);
    for (int i = 0; i < 100; ++i)
        Tick(20);
    EXPECT_FALSE(SpeakerOpen());
    EXPECT_EQ(AudioState(), 3u);
    EXPECT_EQ(SIPCalls().front(), "NotifyAudioState(3)");
    m_backend.SetDeviceCount(AudioDirection::kOutput, 1);
    m_backend.SetDeviceCount(AudioDirection::kInput, 1);
    int ticks = 0;
    while (!SpeakerOpen() && ticks < 100) {
        Tick(20);
        ++ticks;
    }
    EXPECT_LE(ticks, 50);
    EXPECT_EQ(SIPCalls().back(), "NotifyAudioState(0)");
    // The call ends: nothing is kept running for the devices.
    Audio()->Stop(1);
    Tick(20);
    bool timer = true;
    OnThread([&](CDovAudioManager* a) { timer = a->HasDeviceTimer(); });
    EXPECT_FALSE(timer);
}

// A ring device that will not open is tried after 1 s, 2 s, 4 s ..., and its failures do
// not cost the conferenced lines their waiting frames.
TEST_F(Devices, AFailingRingDeviceBacksOffAndLeavesTheConferenceAlone) {
    m_backend.SetDeviceCount(AudioDirection::kOutput, 2);
    Create("[settings]\nRingAudioDeviceID=1\n");
    Audio()->Start(1);
    Audio()->Start(2);
    Audio()->SetState(1, 16);
    Audio()->SetState(2, 16);
    Audio()->RequestEnableConferencing(1);
    Audio()->RequestEnableConferencingForLine(1, 1);
    Audio()->RequestEnableConferencingForLine(2, 1);
    Drain();
    ASSERT_TRUE(SpeakerOpen());
    OnThread([](CDovAudioManager* a) {
        auto* mix = static_cast<short*>(KoAlloc(320));
        std::fill(mix, mix + 160, short{7});
        a->FindLine(2)->m_listConferenceFrames.AddHead(mix);
    });
    m_backend.SetOpenFailure(AudioDirection::kOutput, AudioResult::kAllocated);
    Audio()->Start(3);
    Audio()->SetState(3, 5);
    const uint32_t before = m_backend.AttemptCount(AudioDirection::kOutput);
    std::vector<uint64_t> attempts;
    uint32_t seen = before;
    for (uint64_t t = 20; t <= 8000; t += 20) {
        Tick(20);
        const uint32_t now = m_backend.AttemptCount(AudioDirection::kOutput);
        if (now != seen) attempts.push_back(t);
        seen = now;
    }
    EXPECT_EQ(attempts, (std::vector<uint64_t>{20, 1020, 3020, 7020}));
    OnThread([](CDovAudioManager* a) {
        const auto& frames = a->FindLine(2)->m_listConferenceFrames;
        ASSERT_FALSE(frames.IsEmpty());
        EXPECT_EQ(frames.GetHead()[0], 7);
    });
    // Once the device opens, the ring plays on it.
    m_backend.SetOpenFailure(AudioDirection::kOutput, AudioResult::kOk);
    for (int i = 0; i < 400 && m_backend.StreamDevices(AudioDirection::kOutput).size() < 2; ++i)
        Tick(20);
    EXPECT_EQ(m_backend.StreamDevices(AudioDirection::kOutput), (std::vector<uint32_t>{0, 1}));
}

} // namespace
