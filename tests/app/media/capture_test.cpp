// The capture path: what each captured frame becomes for the codec manager under mute,
// push-to-talk, volume, silence detection, line states, focus and conferencing, with the
// skipped-sample counts that carry the gaps; and microphones at other rates.
#include "AudioManagerFixture.h"

#include <numeric>

using platform::AudioDirection;

namespace {

class Capture : public AudioManagerFixture {
protected:
    // Line 1 (and 2) started, line 1 focused in the state given, and the detectors' start-up
    // voice forcing used up, so every frame is judged on its own.
    void Begin(const char* settings, DWORD state, bool secondLine = false) {
        Create(settings);
        Audio()->Start(1);
        if (secondLine) Audio()->Start(2);
        Audio()->Focus(1);
        Audio()->SetState(1, state);
        Audio()->RequestSilenceDetectionLevel(75);
        Drain();
        ASSERT_TRUE(SpeakerOpen());
    }

    // Plays a script: 'v' a voice frame (all 1000), 's' a silent frame, 'w' a loud frame
    // (all 20000); 'M'/'m' mute on/off, 'P'/'p' push-to-talk key pushed/let go, 'h' volume
    // 50 %, 'H' volume 400 %, 'C' line 1 connected (16), 'n' no focus, 'f' focus line 1.
    // Returns the codec manager's events.
    std::string Run(const char* script) {
        platform::AudioStream* in = m_backend.Streams(AudioDirection::kInput).at(0);
        for (const char* c = script; *c != '\0'; ++c) {
            switch (*c) {
            case 'v':
                Frame(in, 1000);
                break;
            case 's':
                Frame(in, 0);
                break;
            case 'w':
                Frame(in, 20000);
                break;
            case 'M':
                Audio()->RequestMute(1);
                break;
            case 'm':
                Audio()->RequestMute(0);
                break;
            case 'P':
                Audio()->RequestTalkPushed(1);
                break;
            case 'p':
                Audio()->RequestTalkPushed(0);
                break;
            case 'h':
                Audio()->RequestMicrophoneVolumeLevel(50);
                break;
            case 'H':
                Audio()->RequestMicrophoneVolumeLevel(400);
                break;
            case 'C':
                Audio()->SetState(1, 16);
                break;
            case 'n':
                Audio()->Focus(0xFFFFFFFF);
                break;
            case 'f':
                Audio()->Focus(1);
                break;
            default:
                ADD_FAILURE() << "script " << *c;
            }
        }
        Drain();
        std::string events;
        for (const std::string& e : Codec().Take())
            events += (events.empty() ? "" : " ") + e;
        return events;
    }

    void Frame(platform::AudioStream* in, int16_t value) {
        std::vector<int16_t> frame(160, value);
        in->Capture(frame.data(), 160);
        Tick();
    }
};

TEST_F(Capture, Table) {
    struct Row {
        const char* what;
        const char* settings;
        DWORD state;
        const char* script;
        const char* events;
    };
    const char* noHangover = "[settings]\nThresholdSilenceUntilStopTransmitting=0\n";
    const Row rows[] = {
        {"voice goes, silence is withheld and counted", noHangover, 16, "vssv",
         "1:1000/0 1:S 1:1000/320"},
        {"silent frames go as zeros when silence is transmitted",
         "[settings]\nThresholdSilenceUntilStopTransmitting=0\nTransmitSilence=1\n", 16, "vsv",
         "1:1000/0 1:0/0 1:1000/0"},
        {"a muted microphone sends nothing", noHangover, 16, "vMvvmv", "1:1000/0 1:S 1:1000/320"},
        {"mute during the hangover sends zeros until it ends",
         "[settings]\nThresholdSilenceUntilStopTransmitting=40\n", 16, "vMvvvmv",
         "1:1000/0 1:0/0 1:0/0 1:S 1:1000/160"},
        {"six frames still go after push-to-talk is let go",
         "[settings]\nThresholdSilenceUntilStopTransmitting=0\nPushToTalk=1\n", 16,
         "Pvpvvvvvvvvv"
         "Pv",
         "1:1000/0 1:1000/0 1:1000/0 1:1000/0 1:1000/0 1:1000/0 1:1000/0 1:S 1:1000/480"},
        {"push-to-talk off in the settings ignores the key", noHangover, 16, "pvvvvvvvv",
         "1:1000/0 1:1000/0 1:1000/0 1:1000/0 1:1000/0 1:1000/0 1:1000/0 1:1000/0"},
        {"volume scales and saturates", noHangover, 16, "hvHw", "1:500/0 1:32767/0"},
        {"early media sends silence in place of the microphone", noHangover, 10, "vsv",
         "1:0/0 1:S 1:0/160"},
        {"other states send nothing and count it", noHangover, 11, "vvCv", "1:1000/320"},
        {"no focused line: nothing is sent or counted", noHangover, 16, "vnvvfv",
         "1:1000/0 1:1000/0"},
    };
    for (const Row& row : rows) {
        Begin(row.settings, row.state);
        EXPECT_EQ(Run(row.script), row.events) << row.what;
    }
}

TEST_F(Capture, ConferencedLinesEachGetTheFrameAndTheirOwnSilence) {
    Begin("[settings]\nThresholdSilenceUntilStopTransmitting=0\n", 16, true);
    Audio()->SetState(2, 16);
    Audio()->RequestEnableConferencing(1);
    Audio()->RequestEnableConferencingForLine(1, 1);
    Audio()->RequestEnableConferencingForLine(2, 1);
    Audio()->RequestSilenceDetectionLevel(75);
    Drain();
    EXPECT_EQ(Run("vssv"), "1:1000/0 2:1000/0 1:S 2:S 1:1000/320 2:1000/320");
    // A mix of the other party waiting for a line goes out with the frame, silent or not.
    OnThread([](CDovAudioManager* a) {
        auto* mix = static_cast<short*>(KoAlloc(320));
        std::fill(mix, mix + 160, short{7});
        a->FindLine(2)->m_listConferenceFrames.AddTail(mix);
    });
    EXPECT_EQ(Run("s"), "1:S 2:7/0");
}

TEST_F(Capture, TheMicrophoneLevelReachesTheUserInterface) {
    Begin("[settings]\nThresholdSilenceUntilStopTransmitting=0\n", 16);
    Run("v");
    Run("s"); // within the report interval: kept, not sent
    EXPECT_EQ((*m_rig->ui)->Texts(), std::vector<std::string>{"NotifyLevels(0, 1000)"});
}

TEST_F(Capture, NothingIsSentWithoutALine) {
    Begin("", 16);
    Audio()->Stop(1);
    Drain();
    EXPECT_FALSE(SpeakerOpen());
    EXPECT_EQ(Codec().Take().size(), 0u);
}

TEST_F(Capture, MicrophonesAtOtherRatesGiveFramesAt8000Hz) {
    for (uint32_t rate : {16000u, 44100u, 48000u}) {
        m_backend.SetRates(AudioDirection::kInput, {rate});
        Begin("[settings]\nThresholdSilenceUntilStopTransmitting=0\n", 16);
        platform::AudioStream* in = m_backend.Streams(AudioDirection::kInput).at(0);
        // 100 ms of a constant signal in device-sized pieces.
        std::vector<int16_t> block(rate / 50, 1000);
        for (int i = 0; i < 5; ++i) {
            in->Capture(block.data(), static_cast<uint32_t>(block.size()));
            Tick();
        }
        const std::vector<std::string> frames = Codec().Take();
        // Every device sample is converted: 5 × 20 ms give four or five whole frames.
        ASSERT_GE(frames.size(), 4u) << rate;
        for (const std::string& f : frames)
            EXPECT_EQ(f, "1:1000/0") << rate;
    }
}

// The converter on its own: a ramp at 16000 Hz keeps every second sample (after a start of
// two samples), and 4000 Hz up to 8000 Hz puts a sample half-way between each pair.
TEST(RateConverter, InterpolatesBetweenNeighbours) {
    CDovAudioManager::TRateConverter down;
    down.Set(16000, 8000);
    std::vector<short> ramp(40);
    std::iota(ramp.begin(), ramp.end(), short{0});
    EXPECT_EQ(down.Convert(ramp.data(), 40, 10), 21u);
    short* out = down.TakeOutput();
    ASSERT_NE(out, nullptr);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(out[i], 1 + 2 * i) << i;
    KoFree(&out);
    CDovAudioManager::TRateConverter up;
    up.Set(4000, 8000);
    std::vector<short> steps = {0, 100, 200, 300, 400};
    // The output waiting beyond the last input sample comes with the next block.
    EXPECT_EQ(up.Convert(steps.data(), 5, 8), 5u);
    EXPECT_EQ(up.m_dwOutputCount, 7u);
    out = up.TakeOutput();
    ASSERT_NE(out, nullptr);
    const short expected[] = {0, 0, 50, 100, 150, 200, 250};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(out[i], expected[i]) << i;
    KoFree(&out);
    up.Free();
}

} // namespace
