// Tones heard and sent: the key tables by frequency, call-progress tones and their cadences
// by line state with frame-exact timing on an injected clock, local and in-band key tones,
// the call-waiting beep, the secure-call sounds and the microphone blanking after a key.
#include "AudioManagerFixture.h"
#include "DovBuffers.h"
#include "SignalAnalysis.h"

#include <algorithm>

namespace {

class Tones : public AudioManagerFixture {
protected:
    // Line 1 started and focused in the state given; the open's noise already played.
    void Line(DWORD state, const char* settings = "") {
        Create(settings);
        Audio()->Start(1);
        Audio()->Focus(1);
        Audio()->SetState(1, state);
        Drain();
        ASSERT_TRUE(SpeakerOpen());
        HearQueued();
    }
    // The tone runs of what the speaker plays over frames × 20 ms, after the leading noise
    // (the open's and the ticks' padding before the first tone).
    std::vector<std::pair<bool, int>> ToneRuns(int frames) {
        std::vector<std::pair<bool, int>> runs = Runs(RunFrames(frames));
        if (!runs.empty() && !runs.front().first) runs.erase(runs.begin());
        return runs;
    }
};

constexpr double kRows[] = {697, 770, 852, 941};
constexpr double kColumns[] = {1209, 1336, 1477};

TEST_F(Tones, EveryKeySoundsItsRowAndColumnAndNoOtherPair) {
    Create();
    struct Row {
        DWORD tone;
        double row, column;
    };
    const Row rows[] = {{1, 697, 1209},  {2, 697, 1336},         {3, 697, 1477}, {4, 770, 1209},
                        {5, 770, 1336},  {6, 770, 1477},         {7, 852, 1209}, {8, 852, 1336},
                        {9, 852, 1477},  {10, 941, 1209},        {0, 941, 1336}, {11, 941, 1477},
                        {12, 697, 1209}, {0xFFFFFFFF, 697, 1209}}; // unknown tones sound as 1
    for (const Row& row : rows) {
        const DWORD key = CDovAudioManager::KeyIndexOf(row.tone);
        std::vector<int16_t> samples;
        for (DWORD f = 0; f < 10; ++f) {
            const short* frame = m_pAudio->GetKeyToneFrame(key, f);
            samples.insert(samples.end(), frame, frame + 160);
        }
        for (double f : kRows)
            EXPECT_EQ(Goertzel(samples, f) > 0.005, f == row.row) << row.tone << " " << f;
        for (double f : kColumns)
            EXPECT_EQ(Goertzel(samples, f) > 0.005, f == row.column) << row.tone << " " << f;
        // 0.25 and 0.198 of full scale: a² / 4.
        EXPECT_NEAR(Goertzel(samples, row.column), 0.25 * 0.25 / 4, 0.002) << row.tone;
        EXPECT_NEAR(Goertzel(samples, row.row), 0.198 * 0.198 / 4, 0.002) << row.tone;
    }
}

// Each state's tone by its two frequencies and its cadence in 20 ms frames ("T" tone, "-"
// noise), counted from the first tone frame.
TEST_F(Tones, LineStatesPlayTheirToneAndCadence) {
    struct Row {
        DWORD state;
        double high, low; // [Hz]; 0: no tone at all
        int frames;
        const char* cadence;
    };
    const Row rows[] = {
        // The speaker starts empty, so the first frame is silence and the cadence begins
        // with the second.
        {1, 440, 350, 400, "T399"}, // dial tone, steady
        {11, 480, 440, 700, "T100 -200 T100 -200 T99"},
        {20, 620, 480, 120, "T25 -25 T25 -25 T19"},
        {22, 620, 480, 60, "T25 -25 T9"},
        {21, 620, 480, 60, "T12 -12 T12 -12 T11"},
        {17, 480, 440, 200, "T7 -4 T7 -79 T7 -4 T7 -79 T5"},
        {5, 480, 440, 120, "T100 -19"}, // ringing, no ring tone: the ringback cadence
        {16, 0, 0, 100, ""},            // connected, nothing received: comfort noise only
        {0, 0, 0, 100, ""},
    };
    for (const Row& row : rows) {
        Line(row.state);
        std::vector<int16_t> heard = RunFrames(row.frames);
        std::vector<std::pair<bool, int>> runs = Runs(heard);
        if (!runs.empty() && !runs.front().first) runs.erase(runs.begin());
        EXPECT_EQ(RunsText(runs), row.cadence) << row.state;
        if (row.high == 0) continue;
        // The tone frames, without the noise between them.
        std::vector<int16_t> tone;
        for (size_t at = 0; at + 160 <= heard.size(); at += 160)
            if (Peak(&heard[at]) > 100) tone.insert(tone.end(), &heard[at], &heard[at] + 160);
        for (double f : {350.0, 440.0, 480.0, 620.0}) {
            const bool expected = f == row.high || f == row.low;
            EXPECT_EQ(Goertzel(tone, f) > 0.005, expected) << row.state << " " << f;
        }
    }
}

TEST_F(Tones, ALocalKeyToneLastsTheSetLengthAndDropsWhatArrivesUnderIt) {
    Line(16, "[settings]\nDTMFToneLengthInSamples=2800\n");
    RunFrames(20); // the open's padding is played
    Audio()->PlayTone(1, 5, 0);
    auto* received = static_cast<short*>(KoAlloc(320 * sizeof(short)));
    std::fill(received, received + 320, short{1000});
    Audio()->Play(1, received, 320);
    std::vector<int16_t> heard = RunFrames(40);
    // Behind what the speaker already held (the playout target and the frame being
    // written), 2800 / 320 = 8 frames of tone (160 ms), then the comfort noise.
    EXPECT_EQ(RunsText(Runs(heard)), "-5 T8 -27");
    std::vector<int16_t> tone(heard.begin() + 5 * 160, heard.begin() + 13 * 160);
    EXPECT_GT(Goertzel(tone, 770), 0.005);
    EXPECT_GT(Goertzel(tone, 1336), 0.005);
    EXPECT_EQ(std::count(heard.begin(), heard.end(), 1000), 0);
}

TEST_F(Tones, InBandKeyTonesReplaceTheMicrophone) {
    Line(16, "[settings]\nThresholdSilenceUntilStopTransmitting=0\n");
    Audio()->RequestSilenceDetectionLevel(75);
    Audio()->RecordTone(1, 11);
    Audio()->RecordTone(1, 0);
    std::vector<int16_t> quiet(160, 0);
    RunFrames(12, &quiet);
    // Each key: two frames of tone (800 / 320), then three of noise that are not sent.
    const std::vector<std::vector<short>> sent = Codec().TakeFrames();
    ASSERT_EQ(sent.size(), 4u);
    const double keys[][2] = {{941, 1477}, {941, 1477}, {941, 1336}, {941, 1336}};
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_GT(Goertzel(sent[i].data(), 160, keys[i][0]), 0.005) << i;
        EXPECT_GT(Goertzel(sent[i].data(), 160, keys[i][1]), 0.005) << i;
    }
}

TEST_F(Tones, AKeyHeardLocallyBlanksTheMicrophoneFor1800Ms) {
    Line(16, "[settings]\nThresholdSilenceUntilStopTransmitting=0\n");
    Audio()->RequestSilenceDetectionLevel(75);
    Audio()->PlayTone(1, 1, 1);
    std::vector<int16_t> voice(160, 1000);
    RunFrames(95, &voice);
    // 14400 samples: the first 90 frames are withheld, then the voice goes again.
    const std::vector<std::string> sent = Codec().Take();
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[0], "1:1000/14400");
}

TEST_F(Tones, KeyTonesAreRefusedInConferenceAndForOtherLines) {
    Line(16);
    Audio()->Start(2);
    Audio()->PlayTone(2, 1, 0);
    Audio()->RecordTone(2, 1);
    Drain();
    OnThread([](CDovAudioManager* a) {
        EXPECT_TRUE(a->FindLine(2)->m_listPlayTones.IsEmpty());
        EXPECT_TRUE(a->FindLine(2)->m_listRecordTones.IsEmpty());
    });
    Audio()->RequestEnableConferencing(1);
    Audio()->RequestEnableConferencingForLine(1, 1);
    Audio()->PlayTone(1, 1, 0);
    Drain();
    OnThread([](CDovAudioManager* a) { EXPECT_TRUE(a->FindLine(1)->m_listPlayTones.IsEmpty()); });
}

TEST_F(Tones, AWaitingCallBeepsIntoTheReceivedAudio) {
    Line(16);
    Audio()->Start(2);
    Audio()->SetState(2, 5);
    Drain();
    std::vector<int16_t> heard;
    for (int i = 0; i < 20; ++i) {
        auto* received = static_cast<short*>(KoAlloc(160 * sizeof(short)));
        std::fill(received, received + 160, short{1000});
        Audio()->Play(1, received, 160);
        std::vector<int16_t> frame = RunFrames(1);
        heard.insert(heard.end(), frame.begin(), frame.end());
    }
    // Some lines ring, not all: the double beep on top of the call's audio (the frames
    // around 1000), and between them as the padding.
    int beeps = 0;
    for (size_t at = 0; at + 160 <= heard.size(); at += 160) {
        long sum = 0;
        for (size_t i = at; i < at + 160; ++i)
            sum += heard[i];
        if (std::abs(sum / 160 - 1000) > 50) continue;
        std::vector<int16_t> beep(heard.begin() + at, heard.begin() + at + 160);
        for (int16_t& s : beep)
            s = static_cast<int16_t>(s - 1000);
        if (Peak(beep.data()) > 100 && Goertzel(beep, 480) > 0.005 && Goertzel(beep, 440) > 0.005)
            ++beeps;
    }
    EXPECT_GT(beeps, 0);
}

TEST_F(Tones, TheSecureCallSoundPlaysItsFramesThenSeventyFiveOfNoise) {
    DWORD bytes = 0;
    BYTE* sound = DovLoadINIResource(393, &bytes);
    ASSERT_NE(sound, nullptr);
    std::unique_ptr<BYTE, void (*)(BYTE*)> guard(sound, [](BYTE* p) { KoFree(&p); });
    ASSERT_TRUE(CDovAudioManager::IsPlayableWave(sound, bytes));
    const DWORD frames = (bytes - 44) / 320;
    Line(16);
    Audio()->NotifySealwireAudioMode(1, 1);
    std::vector<int16_t> heard = RunFrames(static_cast<int>(frames + 75 + 5));
    // The cadence starts with a noise frame; find the sound's frame 1.
    const auto* first = reinterpret_cast<const int16_t*>(sound + 44 + 320);
    const auto at = std::search(heard.begin(), heard.end(), first, first + 160);
    ASSERT_NE(at, heard.end());
    const size_t start = static_cast<size_t>(at - heard.begin());
    ASSERT_EQ(start % 160, 0u);
    ASSERT_GE(heard.size(), start + (frames + 74) * 160);
    EXPECT_TRUE(
        std::equal(heard.begin() + start, heard.begin() + start + (frames - 1) * 160, first));
    EXPECT_LE(Peak(&heard[start + (frames - 1) * 160], 75 * 160), 4);
    // Mode 0 (nothing engaged) plays no sound: only comfort noise.
    Line(16);
    Audio()->NotifySealwireAudioMode(1, 0);
    EXPECT_LE(Peak(RunFrames(60).data(), 60 * 160), 4);
}

} // namespace
