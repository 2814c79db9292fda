// The playout through the WAV-file sound device in real time: what a line receives is
// written to the speaker file sample for sample and without gaps, and a key tone heard
// locally is there by its frequencies.
#include "AudioManagerFixture.h"
#include "SignalAnalysis.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

namespace {

class WavPlayout : public AudioManagerFixture {
protected:
    void TearDown() override {
        unsetenv("SOFTDIAL_AUDIO_IN");
        unsetenv("SOFTDIAL_AUDIO_OUT");
        AudioManagerFixture::TearDown();
    }
    // A connected line on the WAV devices: a silent microphone file, the speaker into the
    // folder. received runs once the line is focused, before the call connects and the
    // devices open.
    void Connected(const TempFolder& folder, const std::function<void()>& received = {}) {
        const std::string mic = folder.File("mic.wav");
        WriteWavFile(mic, 8000, 1, 16, std::vector<int16_t>(8000, 0));
        setenv("SOFTDIAL_AUDIO_IN", mic.c_str(), 1);
        setenv("SOFTDIAL_AUDIO_OUT", folder.Path().c_str(), 1);
        unsetenv("SOFTDIAL_AUDIO");
        Create("", platform::GetAudioBackend("wav"));
        Audio()->Start(1);
        Audio()->Focus(1);
        if (received) received();
        Audio()->SetState(1, 16);
        Drain();
        ASSERT_TRUE(SpeakerOpen());
    }
    // Ticks as the 20 ms timer would for about ms of real time, then stops the line, which
    // closes the devices and completes the speaker file.
    std::vector<int16_t> PlayFor(const TempFolder& folder, int ms) {
        for (int waited = 0; waited < ms; waited += 10) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            Tick();
        }
        Audio()->Stop(1);
        Drain();
        EXPECT_FALSE(SpeakerOpen());
        return ReadWavSamples(folder.File("speaker.wav"));
    }
};

TEST_F(WavPlayout, ReceivedAudioIsWrittenSampleForSample) {
    TempFolder folder;
    std::vector<int16_t> tone(960);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 1000 * i / 8000.0) + (i % 7));
    // Six 20 ms packets, as the codec manager hands them on, all waiting when the speaker
    // opens: handed on while it plays, the first one could find the speaker drained below
    // its padding floor by a loaded machine, and a frame of comfort noise would rightly
    // follow it.
    Connected(folder, [&] {
        for (size_t at = 0; at < tone.size(); at += 160) {
            auto* packet = static_cast<short*>(KoAlloc(160 * sizeof(short)));
            std::copy(tone.begin() + at, tone.begin() + at + 160, packet);
            Audio()->Play(1, packet, 160);
        }
    });
    const std::vector<int16_t> heard = PlayFor(folder, 600);
    EXPECT_NE(std::search(heard.begin(), heard.end(), tone.begin(), tone.end()), heard.end());
}

TEST_F(WavPlayout, AKeyToneIsHeardByItsFrequencies) {
    TempFolder folder;
    Connected(folder);
    Audio()->PlayTone(1, 9, 0); // 852 Hz and 1477 Hz
    const std::vector<int16_t> heard = PlayFor(folder, 600);
    // The loud samples, around the comfort noise: two frames' worth (800 samples set).
    std::vector<int16_t> loud;
    for (int16_t s : heard)
        if (std::abs(s) > 8) loud.push_back(s);
    ASSERT_GE(loud.size(), 250u);
    ASSERT_LE(loud.size(), 320u);
    auto first =
        std::find_if(heard.begin(), heard.end(), [](int16_t s) { return std::abs(s) > 8; });
    const std::vector<int16_t> tone(first, first + 320);
    EXPECT_GT(Goertzel(tone, 852), 0.005);
    EXPECT_GT(Goertzel(tone, 1477), 0.005);
    EXPECT_LT(Goertzel(tone, 697), 0.0005);
}

} // namespace
