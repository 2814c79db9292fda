// The audio-message client's play list against the test server: which entries are taken, the
// order they are kept in, unreported plays across a new play list, remaining plays kept in
// the settings, play reports, and the exact text of a clip's text message.
#include "MurmurFixture.h"

namespace murmur_test {
namespace {

GUID Id(int n) {
    GUID g{};
    g.Data1 = uint32_t(n);
    g.Data4[7] = uint8_t(n);
    return g;
}

Clip Entry(int n, uint32_t type, uint32_t format, uint32_t weight = 0,
           std::vector<uint32_t> plays = {1, 1, 1}) {
    Clip c;
    c.group = Id(100 + n);
    c.file = Id(n);
    c.name = "clip " + std::to_string(n);
    c.type = type;
    c.format = format;
    c.data = Bytes(format == 3 ? 330 : 1600, 0xFF);
    c.weight = weight;
    for (int i = 0; i < 3; ++i)
        c.plays[i] = plays[size_t(i)];
    return c;
}

class PlayList : public MurmurFixture {
protected:
    // Starts a session whose data requests stay unanswered, so the list stays as it came.
    void StartWithList(MurmurTestServer& server, const std::string& more = "") {
        Start(server, more);
        ASSERT_TRUE(h.Until([&] { return h.murmur->IsPlayListReceived(); }));
    }
    static ServerOptions Quiet(std::vector<Clip> list) {
        ServerOptions o;
        o.playList = std::move(list);
        o.answerData = false;
        return o;
    }
};

TEST_F(PlayList, EntriesAreTakenByTypeAndByTheFormatTheLinkCalls) {
    struct Row {
        const char* what;
        const char* bandwidth;
        uint32_t type, format;
        bool taken;
    } rows[] = {
        {"mu-law on a fast link", "20", 1, 0, true},
        {"GSM on a fast link", "20", 1, 3, false},
        {"GSM on a slow link", "0", 1, 3, true},
        {"mu-law on a slow link", "0", 1, 0, false},
        {"a ring tone", "20", 2, 0, true},
        {"an announcement", "20", 3, 0, true},
        {"type 0", "20", 0, 0, false},
        {"type 4", "20", 4, 0, false},
        {"format 1", "20", 1, 1, false},
        {"format 7 on a slow link", "0", 1, 7, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        MurmurTestServer server(Quiet({Entry(1, row.type, row.format)}));
        StartWithList(server, std::string("[settings]\nBandwidth=") + row.bandwidth + "\n");
        EXPECT_EQ(h.Order().size(), row.taken ? 1u : 0u);
        h.Stop();
    }
}

TEST_F(PlayList, AClipTooLongToPlayIsNotTaken) {
    struct Row {
        uint32_t format, size;
        bool taken;
    } rows[] = {
        {0, 13107 * 160 + 159, true}, // 13107 whole frames: the most under 4 MiB
        {0, 13108 * 160, false},
        {0, 0xFFFFFFFFu, false},
        {3, 0xFFFFFFFFu, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.size);
        Clip c = Entry(1, 1, row.format);
        c.sizeField = row.size;
        MurmurTestServer server(Quiet({c}));
        StartWithList(server, row.format == 3 ? "[settings]\nBandwidth=0\n" : "");
        EXPECT_EQ(h.Order().size(), row.taken ? 1u : 0u);
        h.Stop();
    }
}

TEST_F(PlayList, TheOrderIsTypeThenWeightThenPlaysLeft) {
    // Arrival: A, B, C, D, E; type 3 first, then higher weights, then entries with plays left
    // everywhere before one with none left at the beginning.
    MurmurTestServer server(Quiet({
        Entry(1, 1, 0, 10),            // A
        Entry(2, 1, 0, 20),            // B
        Entry(3, 3, 0, 1),             // C
        Entry(4, 1, 0, 10, {0, 1, 1}), // D
        Entry(5, 1, 0, 10),            // E
        Entry(6, 2, 0, 99),            // a ring tone goes last whatever its weight
    }));
    StartWithList(server);
    EXPECT_EQ(h.Order(), (std::vector<std::string>{Text(Id(3)), Text(Id(2)), Text(Id(1)),
                                                   Text(Id(5)), Text(Id(4)), Text(Id(6))}));
    // The first entry is the one downloaded first.
    ASSERT_TRUE(
        server.WaitFor([&] { return server.CountOf(eMurmurClientRequestVOXFileData) == 1; }));
    EXPECT_EQ(server.Of(eMurmurClientRequestVOXFileData)[0].file, Id(3));
}

TEST_F(PlayList, UnreportedPlaysSurviveANewPlayListButNotTheClipsRemoval) {
    for (bool removed : {false, true}) {
        SCOPED_TRACE(removed ? "removed" : "announced again");
        MurmurTestServer server(Quiet({Entry(1, 1, 0), Entry(2, 1, 0)}));
        StartWithList(server);
        // Plays reported while the client is away wait for the next session.
        server.Post([&] { server.DropClient(); });
        ASSERT_TRUE(h.Until([&] { return h.murmur->GetState() == eMurmurIdle; }));
        ServerOptions next = Quiet({Entry(1, 1, 0), Entry(2, 1, 0)});
        next.playList[0].announceZero = removed;
        server.SetOptions(next);
        h.Run([&] { h.murmur->NotifyReportPlayed(Id(1), 2, 1, 0); });
        ASSERT_TRUE(server.WaitFor([&] { return server.Accepted() == 2; }));
        ASSERT_TRUE(h.Until([&] { return h.murmur->IsPlayListReceived(); }));
        ASSERT_TRUE(
            server.WaitFor([&] { return server.CountOf(eMurmurClientRequestVOXFileData) > 0; }));
        // The first session's downloads already count above: a kept clip's report is waited
        // for itself.
        if (!removed) {
            ASSERT_TRUE(server.WaitFor(
                [&] { return server.CountOf(eMurmurClientRequestReportPlayedFile) > 0; }));
        }
        const std::vector<Seen> reports = server.Of(eMurmurClientRequestReportPlayedFile);
        if (removed) {
            EXPECT_TRUE(reports.empty());
            EXPECT_EQ(h.Order(), std::vector<std::string>{Text(Id(2))});
        } else {
            ASSERT_EQ(reports.size(), 1u);
            EXPECT_EQ(reports[0].group, Id(101));
            EXPECT_EQ(reports[0].file, Id(1));
            EXPECT_EQ(std::vector<uint32_t>(reports[0].counts, reports[0].counts + 3),
                      (std::vector<uint32_t>{2, 1, 0}));
        }
        h.Stop();
    }
}

TEST_F(PlayList, AnEntryLeftOutOfTheNextListIsRemovedAtItsEnd) {
    MurmurTestServer server(Quiet({Entry(1, 1, 0), Entry(2, 1, 0)}));
    StartWithList(server);
    // The second list drops entry 1 and brings entry 2 in a format this link does not take.
    server.SetOptions(Quiet({Entry(2, 1, 3), Entry(3, 4, 0)}));
    server.Post([&] { server.SendPlayList(); });
    ASSERT_TRUE(h.Until([&] { return h.murmur->GetPlayList().IsEmpty(); }));
}

TEST_F(PlayList, PlaysAreReportedAtOnceAndRemainingAnnouncementPlaysPersist) {
    const GUID file = Id(7);
    const std::string key = "murmur-announce:00000007000000000000000000000007";
    Clip announcement = Entry(7, 3, 0, 0, {9, 9, 9});
    MurmurTestServer server(Quiet({announcement, Entry(8, 1, 0)}));
    // Stored counts win over the server's: 2 at the beginning, none during, 1 at the end.
    StartWithList(server, "[murmur-announce]\n00000007000000000000000000000007=2,0,1\n");
    h.Run([&] {
        CDovMurmur::STPlayListEntry* e = nullptr;
        h.murmur->GetPlayList().Lookup(file, e);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(std::vector<DWORD>(e->m_dwPlaysRemaining, e->m_dwPlaysRemaining + 3),
                  (std::vector<DWORD>{2, 0, 1}));
    });
    h.Run([&] { h.murmur->NotifyReportPlayed(file, 5, 0, 0); });
    h.Run([&] { h.murmur->NotifyReportPlayed(Id(8), 0, 0, 1); });
    h.Run([&] { h.murmur->NotifyReportPlayed(Id(99), 1, 1, 1); }); // unknown: ignored
    ASSERT_TRUE(
        server.WaitFor([&] { return server.CountOf(eMurmurClientRequestReportPlayedFile) == 2; }));
    const std::vector<Seen> reports = server.Of(eMurmurClientRequestReportPlayedFile);
    EXPECT_EQ(reports[0].file, file);
    EXPECT_EQ(reports[0].counts[0], 5u);
    EXPECT_EQ(reports[1].file, Id(8));
    EXPECT_EQ(reports[1].counts[2], 1u);
    // Never below 0; written to the registry, not only kept in memory.
    EXPECT_EQ(std::string(DovGetSetting(key.c_str(), "").GetString()), "0,0,1");
    EXPECT_EQ(HiveValue(key.c_str()), "0,0,1");
    // Other types keep no count in the settings.
    EXPECT_EQ(HiveValue("murmur-announce:00000008000000000000000000000008"), "<none>");
}

TEST_F(PlayList, MalformedStoredCountsReadAsZero) {
    struct Row {
        const char* stored;
        std::vector<DWORD> counts;
    } rows[] = {
        {"3", {3, 0, 0}},      {"1,,2", {1, 0, 2}},    {"x,4,5", {0, 4, 5}},
        {"-1,2,3", {0, 2, 3}}, {"1,2,3,4", {1, 2, 3}}, {"99999999999,1,1", {0, 1, 1}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.stored);
        MurmurTestServer server(Quiet({Entry(7, 3, 0, 0, {9, 9, 9})}));
        StartWithList(server, std::string("[murmur-announce]\n00000007000000000000000000000007=") +
                                  row.stored + "\n");
        h.Run([&] {
            CDovMurmur::STPlayListEntry* e = nullptr;
            h.murmur->GetPlayList().Lookup(Id(7), e);
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(std::vector<DWORD>(e->m_dwPlaysRemaining, e->m_dwPlaysRemaining + 3),
                      row.counts);
        });
        h.Stop();
    }
}

TEST_F(PlayList, ATextMessageBecomesServerMessageText) {
    struct Row {
        const char* what;
        std::string text, url;
        uint32_t seconds, flags;
        std::string expected; // "" for nothing shown
    } rows[] = {
        {"plain, default time", "Hear this", "http://x.test/a", 0, 0,
         "MessageID1=\"VoiceAd4935A772FA3B4699920907C2DB70AD92\"\r\n"
         "MessageIgnorePreviouslyShown1=1\r\n"
         "MessageText1=\"Hear this\"\r\n"
         "MessageURL1=\"http://x.test/a\"\r\n"
         "MessageDisplayInSeconds1=\"10\"\r\n"},
        {"time and style", "Hi", "u", 25, 3,
         "MessageID1=\"VoiceAd4935A772FA3B4699920907C2DB70AD92\"\r\n"
         "MessageIgnorePreviouslyShown1=1\r\n"
         "MessageText1=\"Hi\"\r\n"
         "MessageURL1=\"u\"\r\n"
         "MessageDisplayInSeconds1=\"25\"\r\n"
         "MessageDrawStyle1=\"3\"\r\n"},
        // Quotes and backslashes are escaped: the text cannot close its value early and add
        // records of its own.
        {"escapes", "say \"hi\" \\\"\r\n[settings]\r\nx=1", "a\\b", 0, 0,
         "MessageID1=\"VoiceAd4935A772FA3B4699920907C2DB70AD92\"\r\n"
         "MessageIgnorePreviouslyShown1=1\r\n"
         "MessageText1=\"say \\\"hi\\\" \\\\\\\"\r\n[settings]\r\nx=1\"\r\n"
         "MessageURL1=\"a\\\\b\"\r\n"
         "MessageDisplayInSeconds1=\"10\"\r\n"},
        {"no URL", "Text", "", 5, 0, ""},
        {"no text", "", "http://x.test", 5, 0, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Clip c = Entry(1, 1, 0);
        c.text = row.text;
        c.url = row.url;
        c.seconds = row.seconds;
        c.flags = row.flags;
        MurmurTestServer server(Quiet({c}));
        StartWithList(server);
        h.Run([&] {
            h.murmur->NotifyDisplayTextAd(Id(1));
            h.murmur->NotifyDisplayTextAd(Id(2)); // unknown: nothing
        });
        const std::vector<std::string> shown = h.UICalls("NotifyMessagesAvailable");
        if (row.expected.empty())
            EXPECT_TRUE(shown.empty());
        else
            EXPECT_EQ(shown,
                      std::vector<std::string>{"NotifyMessagesAvailable(" +
                                               KoRecordTextOf(row.expected.c_str()) + ", 1)"});
        h.Stop();
    }
}

} // namespace
} // namespace murmur_test
