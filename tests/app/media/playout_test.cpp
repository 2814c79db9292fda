// The playout: received audio reaches the speaker whole and in order, in 160-sample frames,
// with comfort noise where nothing arrived; the fill levels and the panic fill on an injected
// clock; conferenced lines mixed for the speaker and for each other, never a party's own.
#include "AudioManagerFixture.h"
#include "SignalAnalysis.h"

#include <algorithm>

using platform::AudioDirection;

namespace {

class Playout : public AudioManagerFixture {
protected:
    // Line 1 started, focused and connected.
    void Connected(const char* settings = "") {
        Create(settings);
        Audio()->Start(1);
        Audio()->Focus(1);
        Audio()->SetState(1, 16);
        Drain();
        ASSERT_TRUE(SpeakerOpen());
    }
    void Send(DWORD line, DWORD count, short value) {
        auto* samples = static_cast<short*>(KoAlloc(count * sizeof(short)));
        std::fill(samples, samples + count, value);
        Audio()->Play(line, samples, count);
        Drain();
    }
    DWORD Stored(DWORD line) {
        DWORD total = 0;
        OnThread([&](CDovAudioManager* a) {
            for (const auto& node : a->FindLine(line)->m_mapPlayout)
                total += node.value2;
        });
        return total;
    }
    DWORD PanicFill() {
        DWORD fill = 0;
        OnThread([&](CDovAudioManager* a) { fill = a->GetSpeakerDevice().m_dwPanicFillMs; });
        return fill;
    }
    static size_t CountOf(const std::vector<int16_t>& samples, int16_t value) {
        return static_cast<size_t>(std::count(samples.begin(), samples.end(), value));
    }
    void Conference(std::initializer_list<DWORD> lines) {
        for (DWORD line : lines) {
            Audio()->Start(line);
            Audio()->SetState(line, 16);
        }
        Audio()->RequestEnableConferencing(1);
        for (DWORD line : lines)
            Audio()->RequestEnableConferencingForLine(line, 1);
        Drain();
    }
};

TEST_F(Playout, ReceivedAudioIsPlayedInWholeFramesAndInOrder) {
    Connected();
    // At the open the speaker is padded to the playout target (80 ms) with comfort noise.
    std::vector<int16_t> heard = HearQueued();
    EXPECT_EQ(heard.size(), 80u * 8);
    EXPECT_LE(Peak(heard.data(), heard.size()), 4);
    // 100 samples wait until at least 60 more arrive.
    Send(1, 100, 1000);
    EXPECT_EQ(CountOf(RunFrames(3), 1000), 0u);
    EXPECT_EQ(Stored(1), 100u);
    Send(1, 60, 2000);
    heard = RunFrames(20);
    EXPECT_EQ(CountOf(heard, 1000), 100u);
    EXPECT_EQ(CountOf(heard, 2000), 60u);
    const auto first = std::find(heard.begin(), heard.end(), 1000);
    ASSERT_NE(first, heard.end());
    EXPECT_EQ((first - heard.begin()) % 160, 0); // a frame of its own, 1000s then 2000s
    EXPECT_TRUE(std::equal(first + 100, first + 160, std::vector<int16_t>(60, 2000).begin()));
    // 480 samples are three frames, one after the other.
    Send(1, 480, 3000);
    heard = RunFrames(20);
    const auto start = std::find(heard.begin(), heard.end(), 3000);
    ASSERT_NE(start, heard.end());
    EXPECT_EQ(std::count(start, start + 480, 3000), 480);
    EXPECT_EQ(CountOf(heard, 3000), 480u);
}

TEST_F(Playout, AudioOfALineWithoutTheFocusIsDroppedOnArrival) {
    Connected();
    Audio()->Start(2);
    Drain();
    Send(2, 480, 1000);
    EXPECT_EQ(Stored(2), 0u);
    EXPECT_EQ(CountOf(RunFrames(20), 1000), 0u);
}

TEST_F(Playout, ALineThatLagsFourThousandSamplesIsFlushed) {
    // The speaker holds its ideal fill already, so nothing is taken while the queue grows.
    Connected("[settings]\nPlayIdealBufferSamplesFill=80\n");
    for (int i = 0; i < 12; ++i)
        Send(1, 320, 1000);
    EXPECT_EQ(Stored(1), 320u * 12);
    Send(1, 320, 1000);
    EXPECT_EQ(Stored(1), 0u);
}

TEST_F(Playout, PanicFillRisesWhenTheSpeakerRunsDryAndShrinksWhenQuiet) {
    Connected();
    EXPECT_EQ(PanicFill(), 80u);
    HearQueued();
    Tick(20); // the queue ran empty: 10 ms more, and the speaker is filled to the new level
    EXPECT_EQ(PanicFill(), 90u);
    EXPECT_EQ(Speaker()->QueuedSamples(), (90u * 8 + 159) / 160 * 160);
    Tick(3000); // 3000 ms since the last change is not yet more than 3000
    EXPECT_EQ(PanicFill(), 90u);
    Tick(1);
    EXPECT_EQ(PanicFill(), 80u);
    Tick(3000); // never below the configured floor
    EXPECT_EQ(PanicFill(), 80u);
}

// The stream's lateness raises the target: a stretch that comes 60 ms after the 20 ms one
// before it was 40 ms late, so the speaker is kept 40 ms further ahead; stretches that come
// on time, or after a pause long enough to be the sender's silence, leave it alone. Clean
// for the shorten time, it comes back down in 10 ms steps a quarter of a second apart.
TEST_F(Playout, LateArrivalsRaiseTheTargetWhichComesBackOnceThePathIsClean) {
    Connected();
    const DWORD floor = PanicFill();
    Send(1, 160, 1000);
    Tick(20);
    Send(1, 160, 1000);
    EXPECT_EQ(PanicFill(), floor);
    Tick(60);
    Send(1, 160, 1000);
    EXPECT_EQ(PanicFill(), floor + 40);
    Tick(20);
    Send(1, 160, 1000);
    Tick(500); // a pause of the sender, not jitter
    Send(1, 160, 1000);
    EXPECT_EQ(PanicFill(), floor + 40);
    // The speaker played everything and ran dry: 10 ms more, and it is filled that far.
    HearQueued();
    Tick(20);
    EXPECT_EQ(PanicFill(), floor + 50);
    EXPECT_GE(Speaker()->QueuedSamples(), (floor + 50) * 8);
    Tick(3000);
    EXPECT_EQ(PanicFill(), floor + 50);
    for (int step = 1; step <= 5; ++step) {
        Tick(step == 1 ? 1 : 260);
        EXPECT_EQ(PanicFill(), floor + 50 - 10 * step) << step;
    }
    Tick(260);
    EXPECT_EQ(PanicFill(), floor);
}

TEST_F(Playout, ASpeakerAtAnotherRateGetsConvertedFrames) {
    m_backend.SetRates(AudioDirection::kOutput, {16000});
    Connected();
    EXPECT_EQ(Speaker()->GetFormat().rate, 16000u);
    HearQueued();
    Send(1, 480, 1000);
    Tick(20);
    std::vector<int16_t> heard = HearQueued();
    // 480 samples at 8000 Hz are 960 at 16000 Hz; the first few blend in from the noise.
    EXPECT_GE(CountOf(heard, 1000), 950u);
    EXPECT_LE(CountOf(heard, 1000), 960u);
}

TEST_F(Playout, VolumeScalesThePlayedAudio) {
    Connected();
    Audio()->RequestSpeakerVolumeLevel(50);
    HearQueued();
    Send(1, 160, 1000);
    EXPECT_EQ(CountOf(HearQueued(), 500), 160u);
}

TEST_F(Playout, ConferenceMixesEveryoneForTheSpeakerAndTheOthersForEachParty) {
    Create("[settings]\nThresholdSilenceUntilStopTransmitting=0\n");
    Conference({1, 2, 3});
    // Each party's received audio is a power of two: every sum tells who is in it. The
    // speaker is full, so the mix waits for all three.
    Send(1, 160, 100);
    Send(2, 160, 200);
    EXPECT_EQ(Stored(1), 160u);
    Send(3, 160, 400);
    EXPECT_EQ(Stored(1), 0u);
    EXPECT_EQ(CountOf(HearQueued(), 700), 160u);
    // A captured frame goes to each party with the others' audio added, never its own.
    std::vector<int16_t> voice(160, 1000);
    Microphone()->Capture(voice.data(), 160);
    Tick(20);
    std::vector<std::string> sent = Codec().Take();
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, (std::vector<std::string>{"1:1600/0", "2:1500/0", "3:1300/0"}));
}

TEST_F(Playout, TheMixWaitsForASilentPartyUntilTheSpeakerRunsLow) {
    Create("[settings]\nThresholdSilenceUntilStopTransmitting=0\n");
    Conference({1, 2});
    Send(1, 480, 100); // line 2 sends nothing (its detector drops silence)
    EXPECT_EQ(Stored(1), 480u);
    // The speaker still holds the panic fill, which is the conference threshold.
    HearQueued();
    Tick(20);
    EXPECT_EQ(Stored(1), 0u);
    EXPECT_EQ(CountOf(HearQueued(), 100), 480u);
    // Line 1's audio reached line 2 three times, and nothing reached line 1.
    OnThread([](CDovAudioManager* a) {
        EXPECT_EQ(a->FindLine(1)->m_listConferenceFrames.GetCount(), 0u);
        EXPECT_EQ(a->FindLine(2)->m_listConferenceFrames.GetCount(), 3u);
    });
}

TEST_F(Playout, AConferenceQueueKeepsOnlyTheNewestFrames) {
    Create("[settings]\nThresholdSilenceUntilStopTransmitting=0\n");
    Conference({1, 2});
    HearQueued();
    Tick(20);
    HearQueued();
    // One mix a round and no capture: the queue of line 1 keeps the newest 25 of 40.
    for (short round = 0; round < 40; ++round) {
        Send(1, 160, 100);
        Send(2, 160, static_cast<short>(1000 + round));
        Hear(160);
    }
    std::vector<short> kept;
    OnThread([&](CDovAudioManager* a) {
        for (short* frame : a->FindLine(1)->m_listConferenceFrames)
            kept.push_back(frame[0]);
    });
    // Line 2's audio of a round is mixed in that round or, when the speaker's request
    // overtakes the posted frame, in the next one: the last mix holds round 38 or 39. Either
    // way the queue holds the newest 25 mixes in order, the older ones dropped.
    ASSERT_EQ(kept.size(), CDovAudioManager::kMaxConferenceFrames);
    EXPECT_TRUE(kept.back() == 1038 || kept.back() == 1039) << kept.back();
    for (size_t i = 1; i < kept.size(); ++i)
        EXPECT_EQ(kept[i], kept[i - 1] + 1) << i;
}

TEST_F(Playout, ALostStretchIsConcealedOnlyWhenConcealmentIsOn) {
    for (int on : {0, 1}) {
        Connected(on ? "[settings]\nPlayIdealBufferSamplesFill=80\nUseConcealment=1\n"
                     : "[settings]\nPlayIdealBufferSamplesFill=80\n");
        Send(1, 320, 1000);
        Audio()->Play(1, nullptr, 160);
        Drain();
        EXPECT_EQ(Stored(1), on ? 480u : 320u) << on;
    }
}

} // namespace
