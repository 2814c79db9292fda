// Server messages on the offscreen platform: the answer lookups, the build and platform filter
// tables, shown-once marks, the queue order, the tick that puts messages up and takes them
// down, the show-again question, the window's elements and placement, and a message fetched
// by the web-calls component from an HTTP server on 127.0.0.1 and put up.
#include "../../../shell/proxies/ProxyTestSupport.h"
#include "../../../shell/services/TestHttpServer.h"
#include "DovHTTPCalls.h"
#include "DovSIPUI.h"
#include "DovServerMessageWindow.h"
#include "DovSettingsLoad.h"
#include "KoProxyRegistrar.h"
#include "UITestSupport.h"

#include <mutex>
#include <string>
#include <vector>

namespace {

// ---- answer lookups and filters

// The answer's map, kept until the next call.
const CDovSettingsMap& Answer(const char* text) {
    // One map serves all calls, so a reference from an earlier call shows the new answer as soon
    // as Answer runs again. Parsing replaces the old content.
    static CDovSettingsMap map{true, 17, 10};
    DovParseAnswerText(text, &map);
    return map;
}

// Fields before the first section are found under "_no_section", so the two Count fields stay
// apart: 7 at the top and 9 under s. Spaces around a number do no harm.
TEST(ServerMessageAnswers, TheLookupsReadTheAnswersOwnFieldsWithoutCase) {
    const CDovSettingsMap& map = Answer("Success=1\r\nCount= 7 \r\nName=x\r\n[s]\r\nCount=9\r\n");
    EXPECT_STREQ(GetMapString(map, "_no_section:success", "d").GetString(), "1");
    EXPECT_STREQ(GetMapString(map, "_no_section:Missing", "d").GetString(), "d");
    EXPECT_EQ(GetMapNumber(map, "_no_section:COUNT", 5), 7u);
    EXPECT_EQ(GetMapNumber(map, "s:Count", 5), 9u);
    EXPECT_EQ(GetMapNumber(map, "_no_section:Missing", 5), 5u);
    EXPECT_EQ(GetMapNumber(map, "_no_section:Name", 5), 0u); // present, not a number
    // Has to come last: it empties the very map that the reference above points to.
    EXPECT_TRUE(Answer(nullptr).IsEmpty());
}

// The filters are written as they stand in an answer, and an empty text means record 1 has none.
struct BuildRow {
    const char* filters; // the filter keys of record 1
    bool passes;
};

// The program's own build is "1103k".
const BuildRow kBuildRows[] = {
    {"", true}, // no filter at all
    {"MessageAllVersionsEqualToPrivateBuild1=1103k\r\n", true},
    {"MessageAllVersionsEqualToPrivateBuild1=1103K\r\n", true}, // letters compare upper-cased
    {"MessageAllVersionsEqualToPrivateBuild1=1103j\r\n", false},
    {"MessageAllVersionsOlderThanPrivateBuild1=1104\r\n", true},
    {"MessageAllVersionsOlderThanPrivateBuild1=1103k\r\n", false},
    {"MessageAllVersionsNewerThanPrivateBuild1=1103\r\n", true}, // a letter comes after none
    {"MessageAllVersionsNewerThanPrivateBuild1=1103k\r\n", false},
    {"MessageAllVersionsNewerThanPrivateBuild1=1200\r\n"
     "MessageAllVersionsOlderThanPrivateBuild1=1000\r\n",
     false},
    {"MessageAllVersionsNewerThanPrivateBuild1=1200\r\n"
     "MessageAllVersionsOlderThanPrivateBuild1=1104\r\n",
     true}, // one value of the set matches
    {"MessageAllVersionsEqualToPrivateBuild1=1000\r\n"
     "MessageAllVersionsEqualToPrivateBuild1-2=1103k\r\n",
     true}, // the second set matches
    {"MessageAllVersionsEqualToPrivateBuild1=1000\r\n"
     "MessageAllVersionsEqualToPrivateBuild1-3=1103k\r\n",
     false}, // the sets end at the first empty one
    {"MessageAllVersionsEqualToPrivateBuild2=1000\r\n", true}, // another record's filter
};

// Within a set one matching value is enough. With newer than 1200 and older than 1104, build 1103k
// fails the first and meets the second, so it passes; with older than 1000 it fails both. A set
// without any value ends the search, so a third set behind a missing second one is not read.
TEST(ServerMessageFilters, BuildFiltersPassWithoutFiltersOrWhenOneValueMatches) {
    const DWORD own = DovParseBuildNumber(kDovBuildNumber);
    for (const BuildRow& row : kBuildRows)
        EXPECT_EQ(DovMessagePassesBuildFilter(Answer(row.filters), 1, own), row.passes)
            << row.filters;
}

// The comparison ignores case but does not trim: "Win32 " with its trailing space is refused.
TEST(ServerMessageFilters, OnlyAllWin32OrNoPlatformPassWithoutCase) {
    const struct {
        const char* platform;
        bool passes;
    } rows[] = {{"", true},        {"All", true},   {"aLL", true},    {"Win32", true},
                {"win32", true},   {"WIN32", true}, {"Linux", false}, {"Win64", false},
                {"Win32 ", false}, {"Mac", false}};
    for (const auto& row : rows)
        EXPECT_EQ(DovMessagePassesPlatformFilter(row.platform), row.passes) << row.platform;
}

// Lines of only spaces and tabs count as empty. When no line is left the title is empty, not a
// default text.
TEST(ServerMessageFilters, TheTitleIsTheFirstNonEmptyLineTrimmed) {
    EXPECT_STREQ(DovMessageTitle("\r\n \t\r\n  Upgrade ready \t\r\nsecond").GetString(),
                 "Upgrade ready");
    EXPECT_STREQ(DovMessageTitle("one").GetString(), "one");
    EXPECT_STREQ(DovMessageTitle("\r\n\r\n").GetString(), "");
}

// ---- the queue, the tick and the window

uint64_t g_now = 100000;
// Time stands still between steps: it moves only where Tick or a test adds to g_now, which makes
// the display times below exact.
uint64_t TestClock() {
    return g_now;
}

using CHTTPStandIn = CKoReferenced<CKoRecordingIDovHTTPCalls>;

// Runs a whole CDovSIPUI with its clock, web calls, URL opener and show-again question replaced.
// Messages go in through NotifyMessagesAvailable, and Tick makes the UI act on them.
class ServerMessages : public BuiltinSettingsFixture {
protected:
    void SetUp() override {
        BuiltinSettingsFixture::SetUp();
        g_now = 100000;
        OpenedURLs().clear();
        m_ui = new CDovSIPUI();
        m_ui->SetClockForTest(TestClock);
        m_ui->SetStatusStreamForTest(nullptr);
        m_ui->SetURLOpenerForTest(RecordOpenedURL);
        // m_bAnswerYes is read when the question is asked, so a test may change it after SetUp.
        m_ui->SetShowAgainAnswerForTest([this](const CKoString& text) {
            m_questions.emplace_back(text.GetString());
            return m_bAnswerYes;
        });
        m_ui->NotifyReloadSettings();
        m_http = new CHTTPStandIn;
        m_ui->SetHTTPCallsForTest(m_http);
        // A fixed desktop size, from which the placement test works out the expected corner.
        Messages().CreateMessageWindow(RECT{0, 0, 1920, 1080});
    }
    void TearDown() override {
        m_ui->SetHTTPCallsForTest(nullptr);
        Messages().DestroyMessageWindow();
        m_ui->Unreference();
        m_http->Unreference();
        BuiltinSettingsFixture::TearDown();
    }
    CDovServerMessages& Messages() { return m_ui->GetServerMessages(); }
    CDovServerMessageWindow* Window() { return Messages().GetWindow(); }
    // The UI's tick, 450 ms after the last one.
    void Tick() {
        // The clock moves before the tick is reported, so the UI sees the new time. Two ticks
        // after a message went up it has been shown for 900 ms, three ticks after for 1350 ms.
        g_now += 450;
        m_ui->NotifyTimeEvent(0, 0);
    }
    // Names a message by its text when it has no ID, so that such messages can be told apart in
    // the expected lists.
    std::vector<std::string> Queue() {
        std::vector<std::string> ids;
        for (const CDovMessageWindowInfo& info : Messages().GetQueue())
            ids.emplace_back(info.m_cID.IsEmpty() ? info.m_cText.GetString()
                                                  : info.m_cID.GetString());
        return ids;
    }
    std::string Head() {
        return Messages().GetQueue().IsEmpty() ? "<none>"
                                               : Messages().GetQueue().GetHead().m_cID.GetString();
    }

    CDovSIPUI* m_ui = nullptr;
    CHTTPStandIn* m_http = nullptr;
    std::vector<std::string> m_questions;
    bool m_bAnswerYes = true;
};

// Record 2 is left out for its platform but does not end the reading. Record 3 counts because it
// has a text. Record 4 has neither ID nor text, so reading stops there and record 5 is not
// reached.
TEST_F(ServerMessages, RecordsAreReadUntilOneHasNeitherIDNorTextAndKeepTheirFields) {
    m_ui->NotifyMessagesAvailable("MessageID1=a\r\nMessageText1=\"Line one\x1b[2J\"\r\n"
                                  "MessageURL1=http://example.org/a\r\n"
                                  "MessageDisplayInSeconds1=30\r\nMessageDrawStlye1=1\r\n"
                                  "MessageOverrideX1=-4\r\nMessageOverrideHeight1=12\r\n"
                                  "MessageID2=b\r\nMessagePlatform2=Linux\r\n"
                                  "MessageText3=\"no id\"\r\n"
                                  "MessageID5=after the end\r\n",
                                  0);
    EXPECT_EQ(Queue(), (std::vector<std::string>{"a", "no id"}));
    // Refers to the entry inside the queue, so the queue must not change while it is in use.
    const CDovMessageWindowInfo& first = Messages().GetQueue().GetHead();
    // Only the escape character is taken out; the printable rest of the sequence stays.
    EXPECT_STREQ(first.m_cText.GetString(), "Line one[2J");
    EXPECT_STREQ(first.m_cURL.GetString(), "http://example.org/a");
    EXPECT_EQ(first.m_nDisplaySeconds, 30u);
    EXPECT_EQ(first.m_nDrawStyle, 1u);
    // Override fields that the record leaves out read as 0, and a negative position is kept.
    EXPECT_EQ(first.m_rcOverride, CDovRectangle(-4, 0, 0, 12));
    const CDovMessageWindowInfo& second = Messages().GetQueue().GetTail();
    // Record 3 gives neither a time nor a style, so these are the defaults.
    EXPECT_EQ(second.m_nDisplaySeconds, 10u);
    EXPECT_EQ(second.m_nDrawStyle, 2069u);
    // A tick of 0 means that the message has not been put up yet.
    EXPECT_EQ(first.m_qwShownTick, 0u);
}

// A block sent in front goes before the whole queue but keeps its own order. After a and b, the
// block c, d gives c d a b; e is added at the end and f goes before everything.
TEST_F(ServerMessages, MessagesSentInFrontKeepTheirOrderAheadOfOlderOnes) {
    m_ui->NotifyMessagesAvailable("MessageID1=a\r\nMessageID2=b\r\n", 0);
    m_ui->NotifyMessagesAvailable("MessageID1=c\r\nMessageID2=d\r\n", 1);
    m_ui->NotifyMessagesAvailable("MessageID1=e\r\n", 0);
    m_ui->NotifyMessagesAvailable("MessageID1=f\r\n", 1);
    EXPECT_EQ(Queue(), (std::vector<std::string>{"f", "c", "d", "a", "b", "e"}));
}

TEST_F(ServerMessages, EachMessageIsPutUpForItsTimeMarkedShownAndNotTakenAgain) {
    Tick(); // the first tick checks for messages at once
    EXPECT_EQ(m_http->Texts(), std::vector<std::string>{"CheckForMessages()"});
    m_ui->NotifyMessagesAvailable(
        "MessageID1=a\r\nMessageText1=First\r\n"
        "MessageDisplayInSeconds1=1\r\n"
        "MessageText2=\"Without an id\"\r\nMessageDisplayInSeconds2=0\r\n",
        0);
    // Arriving does not show a message; the next tick puts it up and notes the time.
    EXPECT_FALSE(Window()->isVisible());
    Tick();
    EXPECT_TRUE(Window()->isVisible());
    EXPECT_EQ(Messages().GetQueue().GetHead().m_qwShownTick, g_now);
    Tick();
    Tick(); // 900 ms up: still shown
    EXPECT_EQ(Head(), "a");
    // One tick does one thing: it takes a down but does not yet put up the next message, so the
    // window is hidden in between.
    Tick(); // 1350 ms: taken down and marked
    EXPECT_FALSE(Window()->isVisible());
    EXPECT_EQ(DovGetSettingInt("displayed_message:a", 0), 1);
    EXPECT_EQ(Queue(), std::vector<std::string>{"Without an id"});
    Tick(); // shown
    EXPECT_TRUE(Window()->isVisible());
    // The shown mark is stored under the message's ID, so a message without one cannot be marked
    // and is accepted again when it comes back below.
    Tick(); // 0 seconds: down at the next tick, never marked
    EXPECT_FALSE(Window()->isVisible());
    EXPECT_TRUE(Queue().empty());

    // Shown once: dropped when it comes again, unless the answer says to forget the mark.
    m_ui->NotifyMessagesAvailable("MessageID1=a\r\nMessageText2=\"Without an id\"\r\n", 0);
    // The marked record 1 is dropped, yet reading goes on to record 2.
    EXPECT_EQ(Queue(), std::vector<std::string>{"Without an id"});
    m_ui->NotifyMessagesAvailable("MessageID1=a\r\nMessageIgnorePreviouslyShown1=1\r\n", 0);
    EXPECT_EQ(Queue(), (std::vector<std::string>{"Without an id", "a"}));

    // The check runs again once the period has passed.
    g_now += uint64_t{21600} * 1000;
    Tick();
    // One check at the first tick and one after 21600 seconds: the ticks in between have asked for
    // nothing.
    EXPECT_EQ(m_http->Texts().size(), 2u);
}

// All three messages share the category tips. The No given for a drops b, while c carries the
// force field and is shown all the same.
TEST_F(ServerMessages, TheShowAgainQuestionIsAskedOnceAndADeclinedCategoryIsSkipped) {
    m_bAnswerYes = false;
    m_ui->NotifyMessagesAvailable("MessageID1=a\r\nMessageShowAgainQuestionCategory1=tips\r\n"
                                  "MessageShowAgainQuestionText1=\"More tips?\"\r\n"
                                  "MessageDisplayInSeconds1=0\r\n"
                                  "MessageID2=b\r\nMessageShowAgainQuestionCategory2=tips\r\n"
                                  "MessageID3=c\r\nMessageShowAgainQuestionCategory3=tips\r\n"
                                  "MessageShowAgainForce3=1\r\nMessageDisplayInSeconds3=0\r\n",
                                  0);
    Tick(); // a is put up and the question asked; No declines the category
    EXPECT_EQ(m_questions, std::vector<std::string>{"More tips?"});
    // The default of -1 tells a setting that was not written from one written as 0.
    EXPECT_EQ(DovGetSettingInt("displayed_message_category_ignore:tips", -1), 1);
    Tick(); // a down
    // Dropping b takes a tick of its own: c has become the head but is not put up before the next
    // one.
    Tick(); // b of the declined category is dropped unseen
    EXPECT_EQ(Queue(), std::vector<std::string>{"c"});
    EXPECT_FALSE(Window()->isVisible());
    Tick(); // c is forced: shown, and the answer stored is not asked again
    EXPECT_TRUE(Window()->isVisible());
    EXPECT_EQ(m_questions.size(), 1u);
    // A message dropped unseen does not get the mark that it was shown.
    EXPECT_EQ(DovGetSettingInt("displayed_message:b", 0), 0);
}

TEST_F(ServerMessages, TheElementsCloseOpenTheLinkAndMinimizeWithTheFirstLineAsTitle) {
    // A quoted value may run over several lines. The text of a starts with a line break, so its
    // title must come from the second line.
    m_ui->NotifyMessagesAvailable(
        "MessageID1=a\r\nMessageText1=\"\r\n  New version \r\nget it\"\r\n"
        "MessageID2=b\r\nMessageURL2=http://example.org/b\r\n"
        "MessageID3=c\r\nMessageURL3=file:///etc/passwd\r\n"
        "MessageID4=d\r\n",
        0);
    Tick();
    // Minimizing is not closing: the message stays at the head and is not marked.
    m_ui->NotifyElementState(59, 1); // minimize
    EXPECT_EQ(Window()->windowTitle().toStdString(), "New version");
    EXPECT_TRUE(Window()->isMinimized());
    EXPECT_EQ(Head(), "a");
    m_ui->NotifyElementState(60, 1); // close
    EXPECT_EQ(DovGetSettingInt("displayed_message:a", 0), 1);
    // Puts up b; after each closed message it takes a tick before the next one is on the screen.
    Tick();
    m_ui->NotifyElementState(61, 1); // the message area opens the link and closes
    EXPECT_EQ(OpenedURLs(), std::vector<std::string>{"http://example.org/b"});
    EXPECT_EQ(DovGetSettingInt("displayed_message:b", 0), 1);
    Tick();
    // The message closes although its link is refused, so d moves to the head.
    m_ui->NotifyElementState(61, 1); // a link to a local file is not opened
    EXPECT_EQ(OpenedURLs().size(), 1u);
    EXPECT_EQ(Head(), "d");
    // The second argument is 1 for a press and 0 for a release. Reacting to both would close two
    // messages with one click.
    m_ui->NotifyElementState(58, 0);
    m_ui->NotifyElementState(60, 0); // releases do nothing
    EXPECT_EQ(Head(), "d");
}

// The window of 202 by 201 is placed flush with the desktop's corner: its left edge is at 1718 and
// its top edge at 879.
TEST_F(ServerMessages, TheWindowSitsInTheBottomRightCornerAndDrawsTheHeadMessage) {
    EXPECT_EQ(Window()->GetWindowRect(), CDovRectangle(1920 - 202, 1080 - 201, 202, 201));
    // Its shape cuts the rounded corners off.
    EXPECT_FALSE(Window()->GetWindowRegion().contains(QPoint(0, 0)));
    EXPECT_TRUE(Window()->GetWindowRegion().contains(QPoint(100, 100)));
    const CDovRectangle area = Window()->GetMessageAreaRect();
    // Counts the pixels of the message area that differ from one just inside its corner, which is
    // taken as the background. Without a message the area is one plain colour and the count is 0.
    auto ink = [&](const QImage& image) {
        const QRgb paper = image.pixel(area.m_x + 1, area.m_y + 1);
        int count = 0;
        for (int y = area.m_y; y < area.m_y + area.m_height; ++y)
            for (int x = area.m_x; x < area.m_x + area.m_width; ++x)
                if (image.pixel(x, y) != paper) ++count;
        return count;
    };
    EXPECT_EQ(ink(Window()->ComposeMessageWindow()), 0);
    m_ui->NotifyMessagesAvailable("MessageID1=a\r\nMessageText1=\"Maintenance tonight\"\r\n", 0);
    // A lower bound and not an exact count, since the drawn letters depend on the font in use. No
    // tick is needed: the picture is composed from the head of the queue even before it is put up.
    EXPECT_GT(ink(Window()->ComposeMessageWindow()), 50);

    // A dragged window keeps its place.
    DovSetSettingInt("message_window:x", 300, true);
    DovSetSettingInt("message_window:y", 200, true);
    // A second window picks up the stored place, 300 and 200, instead of the corner; the size
    // still comes from the skin. It is a local, so it is gone before TearDown releases m_ui.
    CDovServerMessageWindow moved(m_ui);
    moved.LoadSkin(RECT{0, 0, 1920, 1080});
    EXPECT_EQ(moved.GetWindowRect(), CDovRectangle(300, 200, 202, 201));
}

TEST_F(ServerMessages, HeadlessArrivingMessagesAreDropped) {
    // The last argument says that the program runs headless. Passing it directly leaves the state
    // of the process alone for the tests that follow.
    Messages().TakeMessages("MessageID1=a\r\n", false, true);
    EXPECT_TRUE(Queue().empty());
}

// ---- a message from the web service on 127.0.0.1

class RecordingUI final : public CKoReferenced<CKoNothingIDovSIPUI> {
public:
    // Runs on the queue thread it is registered for while the test reads from its own thread,
    // hence the lock. The text is copied, so it need not outlive the call, and null is kept as an
    // empty text.
    HRESULT NotifyMessagesAvailable(const char* pszText, BYTE bFlag) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_answers.emplace_back(pszText != nullptr ? pszText : "", bFlag);
        return S_OK;
    }
    // Moves the answers out under the lock, so the caller can look at them without holding it.
    std::vector<std::pair<std::string, BYTE>> Take() {
        std::lock_guard<std::mutex> guard(m_lock);
        return std::move(m_answers);
    }

private:
    std::mutex m_lock;
    std::vector<std::pair<std::string, BYTE>> m_answers;
};

// The fetch crosses two queue threads: the tick calls the web component on one, which asks the
// server and posts the answer to the interface registered on the other. The test collects it there
// and passes it to the real UI on its own thread.
TEST_F(ServerMessages, AMessageFetchedFromTheWebServiceIsPutUp) {
    services_test::TestHttpServer server([](const services_test::HttpSeen&) {
        return services_test::Reply(200, "Success=1\r\nMessageID1=maintenance\r\n"
                                         "MessageText1=\"Maintenance tonight at 2\"\r\n"
                                         "MessagePlatform1=Win32\r\n");
    });
    DovSetSetting("message_window_settings:CheckForMessagesURL", server.Url("/messages").c_str(),
                  true);
    CKoProxyRegistrar* registrar = KoGetProxyRegistrar();
    const DWORD callsThread = registrar->CreateQueueThread(0, true);
    const DWORD uiThread = registrar->CreateQueueThread(0, true);
    ASSERT_NE(callsThread, 0u);
    ASSERT_NE(uiThread, 0u);
    // The answer comes to the UI's key; the test hands it to the window's component as the
    // window thread would.
    auto* answers = new RecordingUI;
    // The registration refers to this local proxy, so it has to be taken back before the function
    // ends.
    CKoProxyIDovSIPUI uiProxy;
    registrar->Register(KEYTEXT_IDovSIPUI, nullptr, uiThread, answers->GetInterfaceReference(),
                        answers->GetReferenceFace(), &uiProxy, uiProxy.GetInterfaceReference(),
                        nullptr);
    auto* calls = new CDovHTTPCalls;
    calls->RegisterProxyDeclarations(nullptr, callsThread, calls);
    // The life-time steps are sent after both components are registered and before the first tick.
    // Without them the rest has nothing to work with, so a failure stops the test.
    ASSERT_TRUE(registrar->BroadcastLifeTime(1, true));
    ASSERT_TRUE(registrar->BroadcastLifeTime(2, true));
    // The UI gets the proxy's face and not the object itself, so its call is queued to callsThread
    // instead of running inside the tick.
    m_ui->SetHTTPCallsForTest(calls->m_proxyIDovHTTPCalls.GetInterfaceFace());

    Tick(); // the first tick asks for the messages
    // The order matters: draining the calls thread completes the fetch and posts the answer, and
    // only then is there something for the UI thread to deliver.
    DrainThread(callsThread);
    DrainThread(uiThread);
    const auto received = answers->Take();
    // Stops here when no answer came, because the next lines read the first entry.
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].second, 0);
    m_ui->NotifyMessagesAvailable(received[0].first.c_str(), received[0].second);
    Tick();
    EXPECT_TRUE(Window()->isVisible());
    EXPECT_EQ(Head(), "maintenance");
    EXPECT_STREQ(Messages().GetQueue().GetHead().m_cText.GetString(), "Maintenance tonight at 2");
    EXPECT_EQ(server.Requests().size(), 1u);

    m_ui->SetHTTPCallsForTest(m_http);
    EXPECT_TRUE(registrar->BroadcastLifeTime(5, true));
    EXPECT_TRUE(registrar->BroadcastLifeTime(6, true));
    calls->UnregisterProxyDeclarations();
    registrar->Unregister(KEYTEXT_IDovSIPUI);
    calls->Unreference();
    // The threads are stopped before answers is released, so that no delivery can reach an object
    // that is gone.
    registrar->StopThreads(INFINITE);
    answers->Unreference();
}

} // namespace
