// The audio-message client's session against the test server: the login in order, a whole
// session that ends by itself once every clip is cached, the server's goodbye reasons, hostile
// frames and traffic in the wrong state, keep-alives, silence and host changes.
#include "MurmurFixture.h"

#include <cstring>

namespace murmur_test {
namespace {

const GUID kClip = GuidOf("{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}");
const GUID kGroup = GuidOf("{99999999-8888-7777-6666-555555555555}");

std::vector<uint32_t> Types(const std::vector<Seen>& seen) {
    std::vector<uint32_t> types;
    for (const Seen& s : seen)
        types.push_back(s.type);
    return types;
}

class Session : public MurmurFixture {
protected:
    // Holds the connection in state 3: an empty play list leaves nothing to download.
    void StartReady(MurmurTestServer& server, const std::string& more = "") {
        Start(server, more);
        ASSERT_TRUE(h.Until([&] { return h.murmur->IsPlayListReceived(); }));
        ASSERT_EQ(h.State(), eMurmurReady);
    }
    // Waits until the client has said goodbye and closed.
    bool UntilBye(MurmurTestServer& server) {
        return server.WaitFor([&] { return server.CountOf(eMurmurDisconnect) == 1; }) &&
               server.WaitFor([&] { return !server.Connected(); }) &&
               h.Until([&] { return h.murmur->GetState() == eMurmurIdle; });
    }
};

TEST_F(Session, AWholeSessionLogsInDownloadsAndSaysGoodbye) {
    Clip clip;
    clip.group = kGroup;
    clip.file = kClip;
    clip.data = ULawClip(1000, {0x80});
    ServerOptions options;
    options.playList = {clip};
    MurmurTestServer server(options);
    Start(server);
    ASSERT_TRUE(UntilSessionDone()) << ::testing::PrintToString(Types(server.Messages()))
                                    << h.State() << " " << h.Order().size();
    ASSERT_TRUE(server.WaitFor([&] { return server.CountOf(eMurmurDisconnect) == 1; }));

    const std::vector<Seen> seen = server.Messages();
    EXPECT_EQ(Types(seen), (std::vector<uint32_t>{2, 200, 201, 400, 401, 101}));
    // The first frame carries sequence number 2, and each one after the next number.
    for (size_t i = 0; i < seen.size(); ++i)
        EXPECT_EQ(seen[i].sequence, 2 + i);
    EXPECT_EQ(seen[1].text, server.HostText()); // the Hello names the configured host
    EXPECT_EQ(seen[4].offset, 0u);
    EXPECT_EQ(seen[4].bytes, 1000u);
    EXPECT_EQ(seen[5].reason, 200u);
    EXPECT_EQ(seen[5].text, "BYE");
    EXPECT_EQ(h.murmur->timerPeriod.load(), 1900u);

    const std::string path = ClipFile(kClip).string();
    EXPECT_EQ(h.AudioCalls("NotifyVoxSettings"),
              std::vector<std::string>{"NotifyVoxSettings(3, 4, 30, 60)"});
    EXPECT_EQ(h.AudioCalls("NotifyAudioVoxAvailable"),
              std::vector<std::string>{"NotifyAudioVoxAvailable(" + KoRecordGuidText(kClip) +
                                       ", 1, 0, 1, 1, 1, " + KoRecordTextOf(path.c_str()) + ")"});
    EXPECT_EQ(ReadAll(path).size(), 1920u); // six whole frames; the last 40 bytes make none
    // The client does not come back by itself before an hour has passed.
    h.Tick(3600000);
    EXPECT_EQ(server.Accepted(), 1);
    h.Tick(1);
    EXPECT_TRUE(server.WaitFor([&] { return server.Accepted() == 2; }));
}

TEST_F(Session, TheServersGoodbyeIsShownByItsReason) {
    struct Row {
        uint32_t reason;
        const char* phrase;
        const char* diagnostic; // "" for none
        bool pause;
    } rows[] = {
        {150, "Unknown user", "Murmur login failure: Unknown user\r\n\r\n", false},
        {101, "Ignored", "", false},
        {200, "BYE", "", false},
        {300, "Server busy", "Murmur disconnect failure: Server busy\r\n\r\n", false},
        {0x80000000u | 300, "Go away", "Murmur disconnect failure: Go away\r\n\r\n", true},
        {0x80000000u | 150, "Locked", "Murmur login failure: Locked\r\n\r\n", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.phrase);
        MurmurTestServer server;
        StartReady(server);
        server.Post([&] {
            CDovMarshal_Murmur_Disconnect bye;
            bye.m_dwReason = row.reason;
            bye.m_cReasonPhrease = row.phrase;
            server.Send(&bye);
        });
        ASSERT_TRUE(UntilBye(server));
        const std::vector<std::string> shown = h.UICalls("NotifyAddDiagnosticInformation");
        if (*row.diagnostic != '\0')
            EXPECT_EQ(shown, std::vector<std::string>{"NotifyAddDiagnosticInformation(" +
                                                      KoRecordTextOf(row.diagnostic) + ")"});
        else
            EXPECT_TRUE(shown.empty());
        EXPECT_EQ(h.murmur->Pauses(), row.pause ? std::vector<DWORD>{5000} : std::vector<DWORD>{});
        h.Stop();
    }
}

// Frame bytes: type, length, check word, sequence and fields, all big-endian.
Bytes Frame(uint32_t type, uint32_t sequence, const Bytes& fields, uint32_t check = 0x4B6F4672u,
            int64_t length = -1) {
    Bytes b;
    auto put = [&](uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            b.push_back(uint8_t(v >> shift));
    };
    put(type);
    put(length >= 0 ? uint32_t(length) : uint32_t(8 + fields.size()));
    put(check);
    put(sequence);
    b.insert(b.end(), fields.begin(), fields.end());
    return b;
}

TEST_F(Session, HostileOrMisplacedFramesEndTheSession) {
    Bytes entry; // a play-list entry whose name claims 65535 bytes that are not there
    entry.resize(32, 0);
    entry.push_back(0xFF);
    entry.push_back(0xFF);
    entry.push_back('x');
    Bytes blob(16 + 4, 0); // data whose blob claims 4 GB
    for (int i = 0; i < 4; ++i)
        blob.push_back(0xFF);
    struct Row {
        const char* what;
        Bytes bytes;
    } rows[] = {
        {"a replayed sequence number", Frame(1, 2, {})},
        {"a wrong check word", Frame(1, 90, {}, 0x12345678u)},
        {"an unknown type", Frame(999, 90, {})},
        {"the client's own type", Frame(400, 90, {})},
        {"a frame over the receive limit", Frame(1, 90, {}, 0x4B6F4672u, 200000)},
        {"a Version in state 3", Frame(2, 90, {1, 0, 0, 0})},
        {"a Ready in state 3", Frame(301, 90, Bytes(27, 0))},
        {"a text longer than its frame", Frame(501, 90, entry)},
        {"a blob longer than its frame", Frame(503, 90, blob)},
        {"a field missing", Frame(500, 90, {0, 0, 0, 1})},
        {"an encrypted frame", Bytes{0x80, 0, 0, 1, 0, 0, 0, 8, 0, 0, 0, 2, 0, 0, 0, 8}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        MurmurTestServer server;
        StartReady(server);
        server.Post([&] { server.SendRaw(row.bytes); });
        ASSERT_TRUE(UntilBye(server));
        EXPECT_EQ(server.Of(eMurmurDisconnect)[0].text, "BYE");
        EXPECT_TRUE(h.UICalls("NotifyAddDiagnosticInformation").empty());
        h.Stop();
    }
}

TEST_F(Session, AReadyBeforeTheVersionEndsTheLogin) {
    ServerOptions options;
    options.readyBeforeVersion = true;
    MurmurTestServer server(options);
    Start(server);
    ASSERT_TRUE(UntilBye(server));
    EXPECT_EQ(server.CountOf(eMurmurClientReady), 0u);
    EXPECT_EQ(server.CountOf(eMurmurClientRequestPlayList), 0u);
}

TEST_F(Session, PingsKeepTheSessionAndSilenceEndsIt) {
    MurmurTestServer server;
    StartReady(server);
    const size_t sent = server.Messages().size();
    h.Tick(29999);
    h.Tick(1); // 30000 ms since the last frame sent: a ping
    ASSERT_TRUE(server.WaitFor([&] { return server.CountOf(eMurmurPing) == 1; }));
    h.Tick(1000);
    EXPECT_EQ(server.Messages().size(), sent + 1);
    // The server said nothing since the play list: after 45000 ms the client leaves.
    h.Tick(14000);
    EXPECT_EQ(h.State(), eMurmurReady);
    h.Tick(1);
    ASSERT_TRUE(UntilBye(server));
}

TEST_F(Session, AHostChangeDisconnectsAndTheNextConnectionWaits) {
    MurmurTestServer server, other;
    StartReady(server);
    Load(("[murmur]\nMurmurHost=" + other.HostText() + "\n").c_str());
    h.Run([&] { h.murmur->NotifyReloadSettings(); });
    ASSERT_TRUE(UntilBye(server));
    // The next connection, to the new host, waits an hour.
    h.Tick(3600000);
    EXPECT_EQ(other.Accepted(), 0);
    h.Tick(1);
    ASSERT_TRUE(other.WaitFor([&] { return other.Accepted() == 1; }));
    ASSERT_TRUE(h.Until([&] { return h.murmur->IsPlayListReceived(); }));
    // Reading the same host again changes nothing.
    h.Run([&] { h.murmur->NotifyReloadSettings(); });
    EXPECT_EQ(h.State(), eMurmurReady);
    // Switching the service off says goodbye and stays away.
    Load("[murmur]\nUseMurmur=0\n");
    h.Run([&] { h.murmur->NotifyReloadSettings(); });
    ASSERT_TRUE(UntilBye(other));
    h.Tick(3600001);
    EXPECT_EQ(other.Accepted(), 1);
    EXPECT_EQ(server.Accepted(), 1);
}

TEST_F(Session, WithoutAHostNothingConnects) {
    Load("[murmur]\nMurmurHost=\n");
    h.Start((m_folder / "data").string());
    h.Tick(3600001);
    EXPECT_EQ(h.State(), eMurmurIdle);
    EXPECT_EQ(h.murmur->GetServerCount(), 0u);
}

} // namespace
} // namespace murmur_test
