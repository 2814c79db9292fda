// A clip from the test server, downloaded by the audio-message client into its cache, announced
// to a real audio manager and played at the start of a call on hand-driven devices; the play
// the audio manager reports goes back to the server.
#include "../../app/media/AudioManagerFixture.h"
#include "KoCodec.h"
#include "MurmurFixture.h"
#include "PlatformResolver.h"

#include <algorithm>

namespace murmur_test {
namespace {

const GUID kClip = GuidOf("{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}");

class ClipPlayback : public AudioManagerFixture {
protected:
    void SetUp() override {
        AudioManagerFixture::SetUp();
        // No name server is asked: the server's address is given as a literal.
        const std::filesystem::path resolv = m_folder / "resolv.conf";
        std::ofstream(resolv, std::ios::binary) << "";
        platform::SetResolverConfigPath(resolv.c_str());
    }
    void TearDown() override {
        h.Stop();
        platform::SetResolverConfigPath(nullptr);
        AudioManagerFixture::TearDown();
    }
    // Frames of the speaker's output whose samples are all the same, above the noise.
    static std::vector<int> ClipFrames(const std::vector<int16_t>& heard) {
        std::vector<int> frames;
        for (size_t at = 0; at + 160 <= heard.size(); at += 160)
            if (heard[at] >= 100 && std::all_of(&heard[at], &heard[at] + 160,
                                                [&](int16_t s) { return s == heard[at]; }))
                frames.push_back(heard[at]);
        return frames;
    }

    MurmurHarness h;
};

TEST_F(ClipPlayback, ADownloadedClipIsPlayedAtTheStartOfACallAndReported) {
    const std::vector<uint8_t> codes = {0x80, 0x90, 0xA0};
    Clip clip;
    clip.file = kClip;
    clip.data = ULawClip(480, codes);
    clip.plays[0] = 1;
    ServerOptions options;
    options.playList = {clip};
    options.schedule[0] = 1; // a beginning clip on every call
    MurmurTestServer server(options);
    Create(("[settings]\nThresholdSilenceUntilStopTransmitting=0\nBandwidth=20\n"
            "[murmur]\nMurmurHost=" +
            server.HostText() + "\n")
               .c_str());
    h.Start((m_folder / "data").string(), Audio());
    ASSERT_TRUE(h.Until(
        [&] { return h.murmur->GetState() == eMurmurIdle && h.murmur->GetIdleSince() != 0; }));
    Drain();

    Audio()->Start(1);
    Audio()->Focus(1);
    Drain();
    Audio()->SetState(1, 7);
    Drain();
    std::vector<int16_t> quiet(160, 0);
    const std::vector<int16_t> heard = RunFrames(15, &quiet);
    std::vector<int> expected;
    for (uint8_t code : codes)
        expected.push_back(KoULawToLinear(code));
    EXPECT_EQ(ClipFrames(heard), expected);
    const std::string guid = KoRecordGuidText(kClip);
    EXPECT_EQ(MurmurCalls(),
              (std::vector<std::string>{"NotifyDisplayTextAd(" + guid + ")",
                                        "NotifyReportPlayed(" + guid + ", 1, 0, 0)"}));

    // The report, handed to the client, brings it back to the server at once.
    h.Run([&] { h.murmur->NotifyReportPlayed(kClip, 1, 0, 0); });
    ASSERT_TRUE(
        server.WaitFor([&] { return server.CountOf(eMurmurClientRequestReportPlayedFile) == 1; }));
    const Seen report = server.Of(eMurmurClientRequestReportPlayedFile)[0];
    EXPECT_EQ(report.file, kClip);
    EXPECT_EQ(std::vector<uint32_t>(report.counts, report.counts + 3),
              (std::vector<uint32_t>{1, 0, 0}));
    EXPECT_EQ(server.Accepted(), 2);
}

} // namespace
} // namespace murmur_test
