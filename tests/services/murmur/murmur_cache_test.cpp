// The audio-message client's downloads and clip cache against the test server: chunk sizes
// and pacing while calls run, GSM frames split across chunks, free space, late and failed
// answers, clips found in the cache (good, corrupt or left over), ring tones from the
// settings, and names and links that must not lead a write or a delete out of the cache.
#include "KoAudioCodec.h"
#include "KoCodec.h"
#include "MurmurFixture.h"

#include <sys/stat.h>

#include <cmath>

namespace murmur_test {
namespace {

namespace fs = std::filesystem;

const GUID kClip = GuidOf("{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}");
const GUID kRing = GuidOf("{11111111-2222-3333-4444-555555555555}");

Clip ULaw(size_t bytes, const GUID& file = kClip) {
    Clip c;
    c.file = file;
    c.data = ULawClip(bytes, {0x80, 0x9F, 0xC0, 0xFE});
    return c;
}

// The clip file a mu-law server file decodes into.
Bytes DecodedULaw(const Bytes& data) {
    Bytes out;
    for (size_t i = 0; i + 160 <= data.size(); i += 160)
        for (size_t j = 0; j < 160; ++j) {
            const uint16_t s = uint16_t(KoULawToLinear(data[i + j]));
            out.push_back(uint8_t(s & 0xFF));
            out.push_back(uint8_t(s >> 8));
        }
    return out;
}

// frames GSM frames of a tone, and what a fresh decoder makes of them.
void GSMClip(int frames, Bytes* coded, Bytes* decoded) {
    IKoAudioCodec* encoder = KoCreateAudioCodec(KoGetCodecDescriptor(3), true, nullptr);
    IKoAudioCodec* decoder = KoCreateAudioCodec(KoGetCodecDescriptor(3), false, nullptr);
    ASSERT_NE(encoder, nullptr);
    ASSERT_NE(decoder, nullptr);
    for (int f = 0; f < frames; ++f) {
        int16_t pcm[160];
        for (int i = 0; i < 160; ++i)
            pcm[i] = int16_t(8000 * std::sin(2 * M_PI * 440 * (f * 160 + i) / 8000.0));
        uint8_t packet[64];
        ASSERT_EQ(encoder->EncodeSingle(pcm, 160, packet, sizeof packet), 33);
        coded->insert(coded->end(), packet, packet + 33);
        int16_t out[160];
        ASSERT_EQ(decoder->DecodeSingle(false, packet, 33, out, 160), 160);
        for (int16_t s : out) {
            decoded->push_back(uint8_t(uint16_t(s) & 0xFF));
            decoded->push_back(uint8_t(uint16_t(s) >> 8));
        }
    }
    encoder->Release();
    decoder->Release();
}

std::vector<std::pair<uint32_t, uint32_t>> Requests(MurmurTestServer& server) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const Seen& s : server.Of(eMurmurClientRequestVOXFileData))
        out.emplace_back(s.offset, s.bytes);
    return out;
}

using Ranges = std::vector<std::pair<uint32_t, uint32_t>>;

void WriteFile(const fs::path& path, const Bytes& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

class Cache : public MurmurFixture {
protected:
    static ServerOptions List(std::vector<Clip> list) {
        ServerOptions o;
        o.playList = std::move(list);
        return o;
    }
};

TEST_F(Cache, AClipArrivesInLargeChunksBetweenCalls) {
    const Clip clip = ULaw(100000);
    MurmurTestServer server(List({clip}));
    Start(server);
    ASSERT_TRUE(UntilSessionDone());
    EXPECT_EQ(Requests(server), (Ranges{{0, 50000}, {50000, 50000}}));
    EXPECT_EQ(ReadAll(ClipFile(kClip)), DecodedULaw(clip.data));
    EXPECT_FALSE(fs::exists(ClipFile(kClip, ".voxtmp")));
    EXPECT_EQ(h.Order(), std::vector<std::string>{Text(kClip) + "*"});
    // The clip and its folder are the user's alone.
    struct stat st {};
    ASSERT_EQ(stat(ClipFile(kClip).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(m_cache.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(Cache, WhileCallsRunChunksAreSmallAndTwoSecondsApart) {
    const Clip clip = ULaw(100000);
    MurmurTestServer server(List({clip}));
    Load("[settings]\nBandwidth=20\n");
    h.Start((m_folder / "data").string());
    h.Run([&] { h.murmur->NotifyLinesActive(1); });
    Load(("[murmur]\nMurmurHost=" + server.HostText() + "\n").c_str());
    h.Run([&] { h.murmur->NotifyReloadSettings(); });
    ASSERT_TRUE(server.WaitFor([&] { return Requests(server).size() == 1; }));
    // The answer came, but the next request waits 2000 ms after the last.
    ASSERT_TRUE(h.Until([&] {
        return !h.murmur->GetPlayList().IsEmpty() &&
               h.murmur->GetPlayList()
                       .GetValueAt(h.murmur->GetPlayList().GetHeadPosition())
                       ->m_dwBytesDownloaded == 400;
    }));
    h.Tick(1999);
    EXPECT_EQ(Requests(server).size(), 1u);
    h.Tick(1);
    ASSERT_TRUE(server.WaitFor([&] { return Requests(server).size() == 2; }));
    // The calls end: the rest comes in large chunks at once.
    h.Run([&] { h.murmur->NotifyLinesActive(0); });
    h.Tick(1);
    ASSERT_TRUE(UntilSessionDone());
    EXPECT_EQ(Requests(server), (Ranges{{0, 400}, {400, 400}, {800, 50000}, {50800, 49200}}));
    EXPECT_EQ(ReadAll(ClipFile(kClip)), DecodedULaw(clip.data));
}

TEST_F(Cache, AGSMFrameSplitAcrossChunksIsCompletedByTheNext) {
    Clip clip;
    clip.file = kClip;
    clip.format = 3;
    Bytes decoded;
    GSMClip(10, &clip.data, &decoded);
    MurmurTestServer server(List({clip}));
    Load("[settings]\nBandwidth=0\n");
    h.Start((m_folder / "data").string());
    h.Run([&] { h.murmur->NotifyLinesActive(2); });
    Load(("[murmur]\nMurmurHost=" + server.HostText() + "\n").c_str());
    h.Run([&] { h.murmur->NotifyReloadSettings(); });
    ASSERT_TRUE(server.WaitFor([&] { return Requests(server).size() == 1; }));
    ASSERT_TRUE(h.Until([&] {
        auto* e = h.murmur->GetPlayList().GetValueAt(h.murmur->GetPlayList().GetHeadPosition());
        return e != nullptr && e->m_dwBytesDownloaded == 200;
    }));
    // 200 bytes: six frames written, two bytes of the seventh waiting.
    EXPECT_EQ(ReadAll(ClipFile(kClip, ".voxtmp")).size(), 6u * 320);
    h.Tick(2000);
    ASSERT_TRUE(UntilSessionDone());
    EXPECT_EQ(Requests(server), (Ranges{{0, 200}, {200, 130}}));
    EXPECT_EQ(ReadAll(ClipFile(kClip)), decoded);
}

TEST_F(Cache, AClipStartsOnlyWithThirtyTimesItsSizeFree) {
    const Clip clip = ULaw(1600);
    MurmurTestServer server(List({clip}));
    Start(server);
    h.murmur->freeSpace = 1600 * 30 - 1; // set before the play list can arrive
    ASSERT_TRUE(h.Until([&] { return h.murmur->IsPlayListReceived(); }));
    h.Tick(1900);
    EXPECT_TRUE(Requests(server).empty());
    h.murmur->freeSpace = 1600 * 30;
    h.Tick(1900);
    ASSERT_TRUE(UntilSessionDone());
    EXPECT_EQ(ReadAll(ClipFile(kClip)).size(), 3200u);
}

TEST_F(Cache, LateAndFailedAnswersAreNotTaken) {
    struct Row {
        const char* what;
        int late, failed;
        Ranges requests;
    } rows[] = {
        // A late answer is ignored and the request stays outstanding: no second request.
        {"late", 1, 0, {{0, 1600}}},
        // A failed read asks for the same range again at the next tick.
        {"failed", 0, 1, {{0, 1600}, {0, 1600}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const Clip clip = ULaw(1600);
        ServerOptions options = List({clip});
        options.lateAnswers = row.late;
        options.failReads = row.failed;
        MurmurTestServer server(options);
        Start(server);
        ASSERT_TRUE(server.WaitFor([&] { return Requests(server).size() == 1; }));
        if (row.failed != 0) {
            ASSERT_TRUE(h.Until([&] {
                auto* e =
                    h.murmur->GetPlayList().GetValueAt(h.murmur->GetPlayList().GetHeadPosition());
                return !e->m_bRequestOutstanding;
            }));
            h.Tick(1900);
        }
        ASSERT_TRUE(UntilSessionDone());
        EXPECT_EQ(Requests(server), row.requests);
        EXPECT_EQ(ReadAll(ClipFile(kClip)), DecodedULaw(clip.data));
        h.Stop();
        fs::remove_all(m_cache);
    }
}

TEST_F(Cache, ClipsInTheCacheAreUsedWhenWholeAndFetchedAgainOtherwise) {
    const Clip clip = ULaw(1600);
    const Bytes good = DecodedULaw(clip.data);
    struct Row {
        const char* what;
        Bytes file;
        bool downloaded;
    } rows[] = {
        {"hit", good, false},
        {"miss", {}, true},
        {"one byte short", Bytes(good.begin(), good.end() - 1), true},
        {"a frame too long",
         [&] {
             Bytes b = good;
             b.resize(b.size() + 320);
             return b;
         }(),
         true},
        {"empty", Bytes(), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (std::string(row.what) != "miss") WriteFile(ClipFile(kClip), row.file);
        MurmurTestServer server(List({clip}));
        Start(server);
        ASSERT_TRUE(UntilSessionDone());
        EXPECT_EQ(Requests(server).size(), row.downloaded ? 1u : 0u);
        EXPECT_EQ(ReadAll(ClipFile(kClip)), good);
        EXPECT_EQ(h.AudioCalls("NotifyAudioVoxAvailable").size(), 1u);
        h.Stop();
        fs::remove_all(m_cache);
    }
}

TEST_F(Cache, AClipSpoiledInTheCacheIsFetchedAgainInTheNextSession) {
    const Clip clip = ULaw(1600);
    MurmurTestServer server(List({clip}));
    Start(server);
    ASSERT_TRUE(UntilSessionDone());
    WriteFile(ClipFile(kClip), Bytes(100, 1));
    h.Run([&] { h.murmur->NotifyReloadSettings(); });
    EXPECT_FALSE(fs::exists(ClipFile(kClip)));
    EXPECT_EQ(h.Order(), std::vector<std::string>{Text(kClip)});
    h.Tick(3600001);
    ASSERT_TRUE(server.WaitFor([&] { return server.Accepted() == 2; }));
    ASSERT_TRUE(UntilSessionDone());
    EXPECT_EQ(Requests(server).size(), 2u);
    EXPECT_EQ(ReadAll(ClipFile(kClip)), DecodedULaw(clip.data));
}

TEST_F(Cache, LeftoversSurviveStartUpAndGoAtTheEndOfThePlayList) {
    const GUID stranger = GuidOf("{22222222-0000-0000-0000-000000000002}");
    WriteFile(ClipFile(stranger), Bytes(320, 1));
    WriteFile(ClipFile(stranger, ".voxtmp"), Bytes(10, 1));
    WriteFile(m_cache / "notes.txt", Bytes(5, 1)); // not a clip name: never touched
    ServerOptions options = List({ULaw(1600)});
    options.answerData = false;
    MurmurTestServer server(options);
    Load("[settings]\nBandwidth=20\n[murmur]\nMurmurHost=\n");
    h.Start((m_folder / "data").string());
    EXPECT_TRUE(fs::exists(ClipFile(stranger)));
    EXPECT_TRUE(fs::exists(ClipFile(stranger, ".voxtmp")));
    Load(("[murmur]\nMurmurHost=" + server.HostText() + "\n").c_str());
    h.Run([&] { h.murmur->NotifyReloadSettings(); });
    ASSERT_TRUE(h.Until([&] { return h.murmur->IsPlayListReceived(); }));
    EXPECT_FALSE(fs::exists(ClipFile(stranger)));
    EXPECT_FALSE(fs::exists(ClipFile(stranger, ".voxtmp")));
    EXPECT_TRUE(fs::exists(m_cache / "notes.txt"));
}

TEST_F(Cache, TheConfiguredRingToneIsOfferedFromTheCache) {
    struct Row {
        const char* settingId;
        const char* friendlyName;
        const char* shownName;
    } rows[] = {
        {"{11111111-2222-3333-4444-555555555555}", "Bells", "Bells"},
        {"{11111111-2222-3333-4444-555555555555}", "", "(unknown)"},
        {"11111111222233334444555555555555", "Plain", nullptr}, // not the file's name
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.settingId);
        WriteFile(ClipFile(kRing), Bytes(640, 3));
        Load((std::string("[murmur]\nMurmurHost=\nRingTone=") + row.settingId +
              "\nRingToneFriendlyName=" + row.friendlyName + "\n")
                 .c_str());
        h.Start((m_folder / "data").string());
        const std::string path = ClipFile(kRing).string();
        if (row.shownName == nullptr) {
            EXPECT_TRUE(h.AudioCalls("NotifyAudioVoxAvailable").empty());
            EXPECT_TRUE(h.UICalls("NotifyRingTone").empty());
            h.Stop();
            continue;
        }
        EXPECT_EQ(h.AudioCalls("NotifyAudioVoxAvailable"),
                  std::vector<std::string>{"NotifyAudioVoxAvailable(" + KoRecordGuidText(kRing) +
                                           ", 2, 0, 0, 0, 0, " + KoRecordTextOf(path.c_str()) +
                                           ")"});
        EXPECT_EQ(h.UICalls("NotifyRingTone"),
                  std::vector<std::string>{"NotifyRingTone(" + KoRecordGuidText(kRing) + ", " +
                                           KoRecordTextOf(row.shownName) + ")"});
        h.Stop();
    }
}

TEST_F(Cache, NamesAndLinksNeverLeadOutOfTheCache) {
    // Outside the cache: files a hostile setting or a planted link points at.
    const fs::path outside = m_folder / "outside";
    WriteFile(outside / "victim.vox", Bytes(640, 7));
    WriteFile(m_folder / "data" / "victim.vox", Bytes(640, 7));
    fs::create_directories(m_cache);
    // A link planted where the partial file goes, and a second name of an outside file where
    // the second clip's partial file goes.
    const GUID second = GuidOf("{33333333-0000-0000-0000-000000000003}");
    fs::create_symlink(outside / "victim.vox", ClipFile(kClip, ".voxtmp"));
    fs::create_hard_link(m_folder / "data" / "victim.vox", ClipFile(second, ".voxtmp"));
    // A ring-tone setting that climbs out of the cache names no file there.
    Load("[settings]\nBandwidth=20\n[murmur]\nRingTone=../../outside/victim\n");
    const Clip a = ULaw(1600), b = ULaw(1600, second);
    ServerOptions options = List({a, b});
    MurmurTestServer server(options);
    Start(server);
    // The first attempts refuse the planted names and delete them (not what they lead to);
    // the next ticks download both clips into the cache.
    for (int i = 0;
         i < 6 &&
         !h.Until(
             [&] { return h.murmur->GetState() == eMurmurIdle && h.murmur->GetIdleSince() != 0; },
             200);
         ++i)
        h.Tick(1900);
    ASSERT_TRUE(UntilSessionDone());
    EXPECT_EQ(ReadAll(outside / "victim.vox"), Bytes(640, 7));
    EXPECT_EQ(ReadAll(m_folder / "data" / "victim.vox"), Bytes(640, 7));
    EXPECT_EQ(ReadAll(ClipFile(kClip)), DecodedULaw(a.data));
    EXPECT_EQ(ReadAll(ClipFile(second)), DecodedULaw(b.data));
    EXPECT_FALSE(fs::is_symlink(ClipFile(kClip)));
    EXPECT_TRUE(h.UICalls("NotifyRingTone").empty());
    // Every name the client made lies in the cache folder.
    h.Run([&] {
        EXPECT_EQ(std::string(h.murmur->ClipPath(kClip, true).GetString()),
                  (m_cache / (Text(kClip) + ".voxtmp")).string());
    });
}

TEST_F(Cache, AFinishedDownloadNeverReplacesAClipAlreadyThere) {
    const Clip clip = ULaw(1600);
    MurmurTestServer server(List({clip}));
    Load("[settings]\nBandwidth=20\n");
    h.Start((m_folder / "data").string());
    h.Run([&] { h.murmur->NotifyLinesActive(1); });
    Load(("[murmur]\nMurmurHost=" + server.HostText() + "\n").c_str());
    h.Run([&] { h.murmur->NotifyReloadSettings(); });
    ASSERT_TRUE(h.Until([&] {
        auto* e = h.murmur->GetPlayList().GetValueAt(h.murmur->GetPlayList().GetHeadPosition());
        return e != nullptr && e->m_dwBytesDownloaded == 400;
    }));
    // A whole clip file appears while the download runs: the download gives way to it.
    const Bytes there(3200, 9);
    WriteFile(ClipFile(kClip), there);
    h.Run([&] { h.murmur->NotifyLinesActive(0); });
    h.Tick(2000);
    ASSERT_TRUE(UntilSessionDone());
    EXPECT_EQ(ReadAll(ClipFile(kClip)), there);
    EXPECT_FALSE(fs::exists(ClipFile(kClip, ".voxtmp")));
    EXPECT_EQ(h.AudioCalls("NotifyAudioVoxAvailable").size(), 1u);
}

TEST_F(Cache, SomethingElseAtTheClipsNameIsClearedForTheNextAttempt) {
    const Clip clip = ULaw(1600);
    MurmurTestServer server(List({clip}));
    Load("[settings]\nBandwidth=20\n");
    h.Start((m_folder / "data").string());
    h.Run([&] { h.murmur->NotifyLinesActive(1); });
    Load(("[murmur]\nMurmurHost=" + server.HostText() + "\n").c_str());
    h.Run([&] { h.murmur->NotifyReloadSettings(); });
    ASSERT_TRUE(h.Until([&] {
        auto* e = h.murmur->GetPlayList().GetValueAt(h.murmur->GetPlayList().GetHeadPosition());
        return e != nullptr && e->m_dwBytesDownloaded == 400;
    }));
    WriteFile(ClipFile(kClip), Bytes(100, 9)); // not a whole clip
    h.Run([&] { h.murmur->NotifyLinesActive(0); });
    h.Tick(2000);
    // The move failed: the partial file and the stray file are gone, nothing is announced,
    // and no new request goes out before the next tick.
    ASSERT_TRUE(h.Until([&] { return !fs::exists(ClipFile(kClip)); }));
    ASSERT_TRUE(h.Until([&] {
        auto* e = h.murmur->GetPlayList().GetValueAt(h.murmur->GetPlayList().GetHeadPosition());
        return e->m_dwBytesDownloaded == 0 && !e->m_bRequestOutstanding;
    }));
    EXPECT_FALSE(fs::exists(ClipFile(kClip, ".voxtmp")));
    EXPECT_TRUE(h.AudioCalls("NotifyAudioVoxAvailable").empty());
    const size_t requests = Requests(server).size();
    h.Tick(1900);
    ASSERT_TRUE(UntilSessionDone());
    EXPECT_EQ(Requests(server).size(), requests + 1);
    EXPECT_EQ(ReadAll(ClipFile(kClip)), DecodedULaw(clip.data));
}

} // namespace
} // namespace murmur_test
