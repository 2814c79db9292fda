// The tuning wizard's audio tests: the test sound, the microphone record-and-playback test
// switching every 5000 ms on an injected clock, the level calibration and the ring-tone
// preview that ends itself.
#include "AudioManagerFixture.h"
#include "DovBuffers.h"
#include "KoNumeric.h"
#include "SignalAnalysis.h"

#include <algorithm>
#include <fstream>

namespace {

class Tuning : public AudioManagerFixture {
protected:
    DWORD Test() {
        DWORD test = 0;
        OnThread([&](CDovAudioManager* a) { test = a->GetAudioTest(); });
        return test;
    }
};

TEST_F(Tuning, TheTestSoundPlaysFromTheResourceThenPauses) {
    DWORD bytes = 0;
    BYTE* sound = DovLoadINIResource(391, &bytes);
    ASSERT_NE(sound, nullptr);
    std::unique_ptr<BYTE, void (*)(BYTE*)> guard(sound, [](BYTE* p) { KoFree(&p); });
    const DWORD frames = (bytes - 44) / 320;
    Create();
    Audio()->RequestAudioTest(2);
    Drain();
    ASSERT_TRUE(SpeakerOpen());
    EXPECT_EQ(SIPCalls(), (std::vector<std::string>{"NotifyAudioState(0)", "NotifyAudioState(0)"}));
    // The first frame of the cadence is noise; frames 1 on are the sound's own samples.
    const std::vector<int16_t> heard = HearQueued();
    ASSERT_GE(heard.size(), 4u * 160); // the playout target, 80 ms
    EXPECT_LE(Peak(heard.data()), 4);
    const auto* samples = reinterpret_cast<const int16_t*>(sound + 44);
    EXPECT_TRUE(std::equal(heard.begin() + 160, heard.end(), samples + 160));
    // After the sound, 75 frames of noise (a few more where the sound itself ends quietly),
    // then it plays again.
    const std::vector<std::pair<bool, int>> runs = Runs(RunFrames(static_cast<int>(frames + 85)));
    const auto pause = std::find_if(runs.begin(), runs.end(),
                                    [](const auto& run) { return !run.first && run.second >= 75; });
    ASSERT_NE(pause, runs.end()) << RunsText(runs);
    EXPECT_LE(pause->second, 78) << RunsText(runs);
    EXPECT_NE(pause + 1, runs.end()) << RunsText(runs);
    // Stopping closes the devices again.
    Audio()->RequestAudioTest(0);
    Drain();
    EXPECT_FALSE(SpeakerOpen());
    EXPECT_EQ(Test(), 0u);
}

TEST_F(Tuning, TheMicrophoneTestRecordsFiveSecondsThenPlaysThemBack) {
    Create();
    Audio()->RequestAudioTest(3);
    Drain();
    EXPECT_EQ(UICalls(), std::vector<std::string>{"NotifyMicrophoneTestState(1)"});
    // 250 frames recorded, each numbered by its value.
    for (int i = 0; i < 250; ++i) {
        std::vector<int16_t> frame(160, static_cast<int16_t>(1000 + i));
        Microphone()->Capture(frame.data(), 160);
        Tick(i == 249 ? 0 : 20);
    }
    OnThread([](CDovAudioManager* a) { EXPECT_EQ(a->GetMicrophoneTestFrames(), 250u); });
    HearQueued();
    Tick(20); // 5000 ms since the start: playback
    EXPECT_EQ(UICalls().back(), "NotifyMicrophoneTestState(0)");
    std::vector<int16_t> heard = HearQueued();
    for (int i = 0; i < 30; ++i) {
        const std::vector<int16_t> more = RunFrames(1);
        heard.insert(heard.end(), more.begin(), more.end());
    }
    // Played back in the order recorded.
    std::vector<int> played;
    for (size_t at = 0; at + 160 <= heard.size(); at += 160)
        if (heard[at] >= 1000) played.push_back(heard[at]);
    ASSERT_GE(played.size(), 20u);
    for (size_t i = 0; i < played.size(); ++i)
        EXPECT_EQ(played[i], 1000 + static_cast<int>(i));
    // Another 5000 ms on, it records again and the rest of the old frames go.
    Tick(5000);
    EXPECT_EQ(UICalls().back(), "NotifyMicrophoneTestState(1)");
    OnThread([](CDovAudioManager* a) { EXPECT_EQ(a->GetMicrophoneTestFrames(), 0u); });
}

TEST_F(Tuning, CalibrationMeasuresTheVoiceLevelAndIgnoresKnocks) {
    struct Row {
        const char* what;
        std::vector<int16_t> levels; // one per measured frame, repeated to 250 frames
        DWORD result;
    };
    const Row rows[] = {
        {"a steady voice", {1000}, 1000},
        {"a quiet rise is taken with 5 % headroom", {1000, 1100}, 1155},
        {"a loud knock is ignored", {1000, 20000}, 1000},
        {"below 500 a rise of up to three times counts", {100, 250}, 262},
    };
    for (const Row& row : rows) {
        Create("[settings]\nSilenceDetectionLevel=10\n");
        Audio()->RequestMute(1); // calibration hears the microphone even when muted
        Audio()->RequestAudioTest(5);
        Drain();
        // 60 frames only feed the meter, whatever their level.
        std::vector<int16_t> loud(160, 30000);
        for (int i = 0; i < 60; ++i) {
            Microphone()->Capture(loud.data(), 160);
            Tick(20);
        }
        for (int i = 0; i < 250; ++i) {
            const int16_t level = row.levels[std::min<size_t>(i, row.levels.size() - 1)];
            std::vector<int16_t> frame(160);
            for (int s = 0; s < 160; ++s)
                frame[s] = static_cast<int16_t>(s % 2 ? level : -level);
            Microphone()->Capture(frame.data(), 160);
            Tick(20);
        }
        std::vector<std::string> ui = UICalls();
        const auto done = std::find_if(ui.begin(), ui.end(), [](const std::string& c) {
            return c.rfind("NotifyCalibrateAudioComplete", 0) == 0;
        });
        ASSERT_NE(done, ui.end()) << row.what;
        EXPECT_EQ(*done, "NotifyCalibrateAudioComplete(" + std::to_string(row.result) + ")")
            << row.what;
        EXPECT_EQ(Test(), 4u) << row.what;
    }
}

// The wizard calibrates during a call with the microphone muted: the level is measured, but
// the call hears nothing of it.
TEST_F(Tuning, CalibrationDuringAMutedCallSendsNothing) {
    Create("[settings]\nThresholdSilenceUntilStopTransmitting=0\n");
    Audio()->Start(1);
    Audio()->Focus(1);
    Audio()->SetState(1, 16);
    Audio()->RequestMute(1);
    Audio()->RequestAudioTest(5);
    Drain();
    Codec().TakeFrames();
    std::vector<int16_t> voice(160);
    for (int s = 0; s < 160; ++s)
        voice[s] = static_cast<int16_t>(s % 2 ? 3000 : -3000);
    for (int i = 0; i < 100; ++i) {
        Microphone()->Capture(voice.data(), 160);
        Tick(20);
    }
    for (const std::vector<short>& frame : Codec().TakeFrames())
        EXPECT_EQ(std::count(frame.begin(), frame.end(), 0), 160);
    // The level was measured all the same.
    OnThread([](CDovAudioManager* a) { EXPECT_EQ(a->GetAudioTest(), 5u); });
}

TEST_F(Tuning, TheRingTonePreviewPlaysOnceAndStopsItself) {
    const char guidText[] = "{11111111-2222-3333-4444-555555555555}";
    const std::string path = (m_folder / "ring.raw").string();
    {
        std::ofstream out(path, std::ios::binary);
        for (int i = 0; i < 3 * 160; ++i)
            out.put(static_cast<char>(0xE8)).put(0x03); // 1000
    }
    GUID guid;
    ASSERT_TRUE(CKoNumeric(guidText).GetGUID(&guid));
    // Without a ring tone there is nothing to preview.
    Create();
    Audio()->RequestAudioTest(6);
    Drain();
    EXPECT_EQ(Test(), 0u);
    EXPECT_FALSE(SpeakerOpen());
    Create((std::string("[murmur]\nRingTone=") + guidText + "\n").c_str());
    Audio()->NotifyAudioVoxAvailable(guid, 2, 0, 0, 0, 0, path.c_str());
    Audio()->RequestAudioTest(6);
    Drain();
    // The tone was written once and the preview stopped; the speaker stays open until it
    // has played it.
    EXPECT_EQ(Test(), 0u);
    ASSERT_TRUE(SpeakerOpen());
    const std::vector<int16_t> heard = RunFrames(12);
    EXPECT_EQ(std::count(heard.begin(), heard.end(), 1000), 3 * 160);
    EXPECT_FALSE(SpeakerOpen());
}

} // namespace
