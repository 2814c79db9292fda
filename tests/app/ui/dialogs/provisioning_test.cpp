// The provisioning: when the form is ready, how its values and the country list are read, the
// order and back-off of the web requests, the security picture's checks, the account download
// on the NAT mode, the account answer both dialogs share, and when the dialog may open.
// First: Qt's keywords must not meet the interface tables.
#include "DovSIPUI.h"

#include "DialogTestSupport.h"
#include "DovHeadless.h"
#include "DovProvisioningDialog.h"
#include "KoAlloc.h"
#include "PlatformPrompt.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

namespace {

using CHTTPStandIn = CKoReferenced<CKoRecordingIDovHTTPCalls>;
using Calls = std::vector<std::string>;

// Records the message boxes asked for (icon, owner, caption and text) and answers OK.
class RecordingPrompts final : public platform::PromptService {
public:
    // The owner is kept as a bare address that is compared but not followed, because the tests
    // look at it after RunDialog has returned.
    struct Shown {
        platform::PromptIcon icon;
        const void* owner;
        std::string text; // caption|text
    };
    // Answers at once, so no modal box holds up the test. Caption and text are joined with a bar
    // so that one comparison covers both, as in "Provisioning|No account was made".
    platform::PromptAnswer ShowMessage(const platform::PromptMessage& message) override {
        m_shown.push_back({message.icon, message.owner, message.caption + "|" + message.text});
        return platform::PromptAnswer::Ok;
    }
    int ChooseFromList(const platform::PromptChoice&) override { return -1; }
    std::vector<Shown> m_shown;
};

// The UI with its settings reloads recorded instead of made (they need every peer).
class ReloadRecordingUI final : public CDovSIPUI {
public:
    // Does not call the base class. The kinds are kept in call order because the success test
    // compares the whole sequence, not just which kinds occurred.
    HRESULT NotifyReloadSettingsByType(DWORD kind) override {
        m_kinds.push_back(kind);
        return S_OK;
    }
    std::vector<DWORD> m_kinds;
};

// A picture as the web service hands it over: a KoAlloc record and pixel block of its own.
struct Picture {
    // Two plain pointers with no destructor: whoever holds the picture owns both blocks. Handing
    // them to TakePicture or NotifyProvisioningSecurityJPG passes that ownership on, so a test
    // must not free them afterwards.
    STDovBitmap* bitmap;
    BYTE* pixels;
};
// The size of the pixel block is given apart from width and height so that a test can hand over a
// block too short for its picture. The plane count is not set here; the test that varies it writes
// wPlanes itself.
Picture MakePicture(int32_t width, int32_t height, size_t blockBytes, WORD bits = 32) {
    // Placement new builds the record inside KoAlloc memory, because the receiver gives it back
    // with KoFree. A record from ordinary new would be released by the wrong allocator.
    auto* bitmap = new (KoAlloc(sizeof(STDovBitmap))) STDovBitmap;
    bitmap->lWidth = width;
    bitmap->lHeight = height;
    bitmap->wBitsPerPixel = bits;
    return {bitmap, static_cast<BYTE*>(KoAlloc(blockBytes))};
}

// A complete good answer: the success line stands before the first section, and the lines below it
// are commands that set the numbered country keys. Norway becomes list index 0 with code 47, Chile
// index 1 with code 56.
constexpr char kCountries[] = "Success=1\n[provisioning]\nmemory:string:CountryName1=Norway\n"
                              "memory:string:CountryCode1=47\nmemory:string:CountryName2=Chile\n"
                              "memory:string:CountryCode2=56\n";

class ProvisioningTest : public DialogFixture {
protected:
    // The base part goes first because Set writes through its store. The headless state and the
    // list of opened addresses are reset here since they live outside the fixture, and a leftover
    // from another test would refuse the dialog or spoil a comparison of the whole list.
    void SetUp() override {
        DialogFixture::SetUp();
        DovClearHeadless();
        OpenedURLs().clear();
        m_http = new CHTTPStandIn;
        m_prompts = std::make_shared<RecordingPrompts>();
        platform::SetPromptService(m_prompts);
        Set("provisioning:SecurityJPGURL", "http://prov.test/picture.jpg");
        Set("provisioning:CreateAccountURL", "http://prov.test/create");
    }
    void TearDown() override {
        platform::SetPromptService(nullptr);
        DialogFixture::TearDown();
        m_http->Unreference();
    }
    // m_ui and m_recording point to the same object; the second only gives access to the recorded
    // kinds. Clock, dialog runner, HTTP calls and URL opener are replaced before the window is
    // created, so nothing real is reached from then on.
    void MakeUI() {
        m_recording = new ReloadRecordingUI();
        m_ui = m_recording;
        m_ui->SetClockForTest(DialogTestClock);
        m_ui->SetStatusStreamForTest(nullptr);
        m_ui->SetDialogRunnerForTest(ScriptedDialog);
        m_ui->SetHTTPCallsForTest(m_http);
        m_ui->SetURLOpenerForTest(RecordOpenedURL);
        m_ui->CreateSkinnedWindow();
        m_ui->GetSkinnedWindow()->show();
    }
    void Set(const char* key, const char* value) { m_store->SetSetting(key, value, true); }
    // Runs one request for the dialog with script acting on it; the dialog's result (0: it
    // did not open).
    int RunDialog(const std::function<void(CDovProvisioningDialog&)>& script) {
        // Stays 0 when the request is refused, since the script below then does not run.
        int result = 0;
        // The script runs inside NotifyRequestProvisioningDialog, while the dialog is open, so it
        // may use this function's locals by reference. The template id is checked first because
        // the cast below relies on it.
        g_dialogScript = [&](QDialog& dialog, DWORD templateId) {
            EXPECT_EQ(templateId, kDovProvisioningTemplate);
            auto& provisioning = static_cast<CDovProvisioningDialog&>(dialog);
            EXPECT_EQ(m_ui->GetProvisioningDialog(), &provisioning);
            script(provisioning);
            // Read while the dialog still exists. The caller gets it after the request has
            // returned, when the UI no longer offers the dialog.
            result = dialog.result();
            return result;
        };
        m_ui->NotifyRequestProvisioningDialog();
        // The script holds references to locals of this call, so it must not stay installed once
        // the call returns.
        g_dialogScript = nullptr;
        return result;
    }
    // Everything the form waits for, as the web service and the SIP side deliver it.
    void DeliverInputs() {
        // The text has to come first: taking it is what sends the picture request while the dialog
        // is open, and a picture nobody asked for is dropped.
        m_ui->NotifyProvisioningIniData(kCountries);
        // Two rows of two pixels at four bytes each make exactly 16 bytes, the smallest block
        // accepted for this size.
        Picture picture = MakePicture(2, 2, 16);
        m_ui->NotifyProvisioningSecurityJPG(picture.bitmap, picture.pixels);
        // A first argument of 0 delivers a final mode. With 1, as in the NAT test, the mode stays
        // unknown and the form would not become ready.
        m_ui->NotifyNATMode(0, 3);
    }
    // Reads the raw file rather than single keys, so that a search finds a text under whatever key
    // it may have been written.
    std::string HiveBytes() {
        std::ifstream file(platform::RegHiveFile(platform::RegHive::CurrentUser), std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
    // setText replaces the whole content, so the hint in the security field need not be erased
    // first.
    static void Type(CDovProvisioningDialog& dialog, int value, const char* text) {
        dialog.Edit(value)->setText(QString::fromUtf8(text));
    }

    ReloadRecordingUI* m_recording = nullptr;
    CHTTPStandIn* m_http = nullptr;
    std::shared_ptr<RecordingPrompts> m_prompts;
};

// The first row has all that is needed and is ready. The next five each spoil one condition, which
// shows that none can be left out, and the last spoils all of them.
TEST_F(ProvisioningTest, TheFormIsReadyOnlyWithTextPictureCountriesNATModeAndNoAnswerAwaited) {
    struct Case {
        bool text, picture, countries, awaiting, nat, ready;
    };
    const Case cases[] = {
        {true, true, true, false, true, true},     {false, true, true, false, true, false},
        {true, false, true, false, true, false},   {true, true, false, false, true, false},
        {true, true, true, true, true, false},     {true, true, true, false, false, false},
        {false, false, false, true, false, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(++n);
        // An empty first name ends the country list before its first entry, so the code 47 alone
        // gives no country. The key is written for each row because the store keeps the value of
        // the row before.
        Set("provisioning:CountryName1", c.countries ? "Norway" : "");
        Set("provisioning:CountryCode1", "47");
        CDovProvisioning state;
        state.LoadCountries();
        state.m_bIniDataReceived = c.text;
        state.m_bNATModeKnown = c.nat;
        if (c.picture) {
            // Without this flag TakePicture would return false and drop the picture. One pixel of
            // 32 bits needs the 4 bytes given here.
            state.m_bSecurityPictureRequested = true;
            Picture picture = MakePicture(1, 1, 4);
            EXPECT_TRUE(state.TakePicture(picture.bitmap, picture.pixels));
        }
        EXPECT_EQ(state.IsReady(c.awaiting), c.ready);
        // Using an existing account depends on the awaited answer but not on text, picture,
        // countries or NAT mode, so it is checked against the same rows.
        EXPECT_EQ(CDovProvisioning::CanUseExisting(c.awaiting), !c.awaiting);
    }
    // The setting overrules the rest: even with no answer awaited the existing account may not be
    // used.
    Set("provisioning:AllowUseExistingAccount", "0");
    EXPECT_FALSE(CDovProvisioning::CanUseExisting(false));
}

// The hint is compared after trimming and without regard to case, so a field still showing it
// counts as empty. Passwords are compared with regard to case.
TEST_F(ProvisioningTest, ValuesAreTrimmedTheHintIsNoTextAndDifferingPasswordsAreCleared) {
    Set("provisioning:SecurityJPGText", "Type the text");
    struct Case {
        const char* typed[kDovProvisioningValues];
        const char* stored[kDovProvisioningValues];
    };
    // Trimming comes before both comparisons. In the second row " pw" and "pw\t" both become "pw"
    // and are kept; in the third the hint is recognised in spite of its spaces and line break,
    // while "Pw" and "pw" differ and both are cleared.
    const Case cases[] = {
        {{" \tx7Kq\n", "\n Ann Lee\t", "ann@mail.test ", "pw", "pw"},
         {"x7Kq", "Ann Lee", "ann@mail.test", "pw", "pw"}},
        {{"TYPE THE TEXT", "a", "b", " pw", "pw\t"}, {"", "a", "b", "pw", "pw"}},
        {{"  type the text\n", "a", "b", "Pw", "pw"}, {"", "a", "b", "", ""}}, // case counts
        {{"k", "a", "b", "pw", ""}, {"k", "a", "b", "pw", ""}},                // one missing
        {{"k\r", " ", "", "", ""}, {"k\r", "", "", "", ""}},                   // CR is kept
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(++n);
        CDovProvisioning state;
        // The raw texts are passed as an array indexed by value number, the same index under which
        // m_cValues holds the results.
        CKoString typed[kDovProvisioningValues];
        for (int value = 0; value < kDovProvisioningValues; ++value)
            typed[value] = c.typed[value];
        state.ReadValues(typed, -1);
        for (int value = 0; value < kDovProvisioningValues; ++value)
            EXPECT_STREQ(state.m_cValues[value].GetString(), c.stored[value]) << value;
    }
}

// Names and codes are read from numbered keys starting at 1, while list positions start at 0. An
// entry counts only when both its name and its code are non-empty.
TEST_F(ProvisioningTest, TheCountryListStopsAtTheFirstGapAndSelectsTheDefaultCountry) {
    struct Case {
        // The fourth entry is empty in each row, so that the list ends there and cannot run on
        // into further keys.
        const char* names[4];
        const char* codes[4];
        const char* defaultCountry; // null: not set
        std::vector<std::string> list;
        std::vector<DWORD> listCodes;
        DWORD selected;
        const char* selectedCode;
    };
    // In the first row default 56 matches the second code, giving index 1. In the second and third
    // Peru is lost behind a gap in the names or the codes. "abc" reads as the number 0 and so
    // matches default "0". Default 999 matches nothing and falls back to index 0. In the last row
    // the gap is at the start, which leaves no country and an empty code.
    const Case cases[] = {
        {{"Norway", "Chile", "Peru", ""},
         {"47", "56", "51", ""},
         "56",
         {"Norway", "Chile", "Peru"},
         {47, 56, 51},
         1,
         "56"},
        {{"Norway", "", "Peru", ""}, {"47", "56", "51", ""}, nullptr, {"Norway"}, {47}, 0, "47"},
        {{"Norway", "Chile", "Peru", ""}, {"47", "", "51", ""}, nullptr, {"Norway"}, {47}, 0, "47"},
        {{"Atlantis", "Chile", "", ""},
         {"abc", "56", "", ""},
         "0",
         {"Atlantis", "Chile"},
         {0, 56},
         0,
         "0"},
        {{"Norway", "Chile", "", ""},
         {"47", "56", "", ""},
         "999",
         {"Norway", "Chile"},
         {47, 56},
         0,
         "47"},
        {{"", "Chile", "", ""}, {"47", "56", "", ""}, "56", {}, {}, 0, ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(++n);
        // All four entries are written for each row, empty ones too, so that nothing of the row
        // before shows through.
        for (int i = 0; i < 4; ++i) {
            Set(("provisioning:CountryName" + std::to_string(i + 1)).c_str(), c.names[i]);
            Set(("provisioning:CountryCode" + std::to_string(i + 1)).c_str(), c.codes[i]);
        }
        // A null default is written as -1, which matches none of the codes. Leaving the key alone
        // would keep the default of an earlier row.
        Set("provisioning:DefaultCountry", c.defaultCountry != nullptr ? c.defaultCountry : "-1");
        CDovProvisioning state;
        // A stale index from an earlier load. LoadCountries must reset it, also when the list
        // comes out empty, or it would point past the end.
        state.m_nCountryIndex = 3;
        state.LoadCountries();
        std::vector<std::string> list;
        for (const CKoString& name : state.m_lstCountryNames)
            list.emplace_back(name.GetString());
        EXPECT_EQ(list, c.list);
        std::vector<DWORD> codes;
        // The map is keyed by list position, not by country code.
        for (DWORD i = 0; i < c.listCodes.size(); ++i) {
            // A value that no row uses, so that a lookup that leaves its output untouched shows up
            // in the comparison.
            DWORD code = 12345;
            EXPECT_TRUE(state.m_mapCountryCodes.Lookup(i, code));
            codes.push_back(code);
        }
        EXPECT_EQ(codes, c.listCodes);
        EXPECT_EQ(state.m_nCountryIndex, c.selected);
        // The code comes back from the stored number, not from the text of the setting: "abc" was
        // read as 0 and is returned as "0".
        EXPECT_STREQ(state.SelectedCountryCode().GetString(), c.selectedCode);
    }
}

// Two results are kept apart: TakePicture tells whether a picture was asked for, HasPicture
// whether the one delivered was good enough to keep.
TEST_F(ProvisioningTest, PicturesAreKeptOnlyWhenAskedForAndTheirRowsFitTheBlock) {
    struct Case {
        int32_t width, height;
        WORD planes, bits;
        size_t block;
        bool kept;
    };
    // Rows are padded to four bytes. Three pixels of 24 bits take 9 bytes, padded to 12, so two
    // rows need 24 bytes and a block of 18 is too short. 100 by 100 at 32 bits needs 40000 bytes,
    // not 100. The 5000 wide row fits its 20000 bytes exactly and is still refused, for its width.
    // Zero and negative sizes are refused as well.
    const Case cases[] = {
        {2, 2, 1, 32, 16, true},       {3, 2, 1, 24, 24, true},  // rows of 9 bytes rounded up to 12
        {3, 2, 1, 24, 18, false},                                // the padding counts
        {100, 100, 1, 32, 100, false}, {2, 2, 2, 32, 16, false}, // two planes
        {2, 2, 1, 8, 16, false},                                 // a colour table never travels
        {0, 2, 1, 32, 16, false},      {2, -2, 1, 32, 16, false}, {5000, 1, 1, 32, 20000, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(++n);
        CDovProvisioning state;
        // Unasked: dropped, and both blocks freed all the same.
        Picture unasked = MakePicture(2, 2, 16);
        // Uses a picture that would pass the checks, so that the missing request is the only
        // reason for the refusal.
        EXPECT_FALSE(state.TakePicture(unasked.bitmap, unasked.pixels));
        EXPECT_FALSE(state.HasPicture());
        state.m_bSecurityPictureRequested = true;
        Picture picture = MakePicture(c.width, c.height, c.block, c.bits);
        picture.bitmap->wPlanes = c.planes;
        // True even for the rows that are not kept: the answer was awaited, and a bad picture
        // settles the request just as a good one does.
        EXPECT_TRUE(state.TakePicture(picture.bitmap, picture.pixels));
        // Each answer uses up the request, so a further picture is taken only after asking again.
        EXPECT_FALSE(state.m_bSecurityPictureRequested);
        EXPECT_EQ(state.HasPicture(), c.kept);
    }
    // A failed fetch hands over nothing; a record without pixels is no picture.
    CDovProvisioning state;
    // Set again before each delivery because the one before has cleared it.
    state.m_bSecurityPictureRequested = true;
    EXPECT_TRUE(state.TakePicture(nullptr, nullptr));
    state.m_bSecurityPictureRequested = true;
    Picture bare = MakePicture(1, 1, 4);
    // The state is given null for the pixels and cannot free them, so the test does. The record
    // itself is handed over and is not freed here.
    KoFree(&bare.pixels);
    EXPECT_TRUE(state.TakePicture(bare.bitmap, nullptr));
    EXPECT_FALSE(state.HasPicture());
}

TEST_F(ProvisioningTest, ThePictureRowsAreReadBottomUpAsBlueGreenRed) {
    Picture picture = MakePicture(2, 2, 16);
    // Each pixel takes four bytes, the fourth unused here. Bytes 0 to 7 are the bottom row and
    // bytes 8 to 15 the top one.
    const BYTE pixels[16] = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 0};
    std::copy(pixels, pixels + 16, picture.pixels);
    const QImage image = DovSecurityPictureImage(*picture.bitmap, picture.pixels, 16);
    // Stops the test here on failure, since the pixels of a null image cannot be read.
    ASSERT_FALSE(image.isNull());
    // Bytes 8, 9 and 10 hold 7, 8 and 9 as blue, green and red, which gives red 9, green 8 and
    // blue 7.
    EXPECT_EQ(image.pixel(0, 0), qRgb(9, 8, 7)); // the last row in the block is the top
    EXPECT_EQ(image.pixel(1, 0), qRgb(12, 11, 10));
    EXPECT_EQ(image.pixel(0, 1), qRgb(3, 2, 1));
    EXPECT_EQ(image.pixel(1, 1), qRgb(6, 5, 4));
    // DovSecurityPictureImage only reads the blocks, so they still belong to the test. They are
    // freed after the last look at the image.
    KoFree(&picture.bitmap);
    KoFree(&picture.pixels);
}

// The first argument of MakeRequests is true when the dialog opens and false for the calls made
// while it stays open. Time is passed in, so the test moves the clock by hand.
TEST_F(ProvisioningTest, TheTextIsAskedFirstThenThePictureAndAFailureBacksOff) {
    MakeUI();
    CDovProvisioning& state = m_ui->GetProvisioning();
    // Nobody asked: dropped, its settings commands not run.
    m_ui->NotifyProvisioningIniData("Success=1\n[provisioning]\nmemory:string:CountryName1=X\n"
                                    "memory:string:CountryCode1=1\n");
    EXPECT_FALSE(state.m_bIniDataReceived);
    EXPECT_EQ(MapValue("provisioning:CountryName1"), "<none>");

    state.MakeRequests(true, m_http, g_dialogNow);
    // Sends nothing, because the answer to the first request is still awaited.
    state.MakeRequests(false, m_http, g_dialogNow);
    EXPECT_EQ(m_http->Texts(), Calls{"GetProvisioningIniData(null)"});
    m_ui->NotifyProvisioningIniData(nullptr); // failed at 100000
    // The failure came at 100000 and the wait is 2000 ms, so at 101999 both kinds of call are one
    // millisecond too early.
    g_dialogNow += 1999;
    state.MakeRequests(true, m_http, g_dialogNow); // reopened too soon: no request yet
    state.MakeRequests(false, m_http, g_dialogNow);
    EXPECT_EQ(m_http->CallCount(), 1u);
    g_dialogNow += 1;
    // At 102000 the wait is over, and the request goes out from a call that is not an opening.
    state.MakeRequests(false, m_http, g_dialogNow);
    EXPECT_EQ(m_http->CallCount(), 2u);
    // A refusal is an answer, unlike the null of a failed fetch. Time alone does not bring a new
    // request, not even 5000 ms later.
    m_ui->NotifyProvisioningIniData("Success=0\n");
    g_dialogNow += 5000;
    state.MakeRequests(false, m_http, g_dialogNow); // asked again only when the dialog opens
    EXPECT_EQ(m_http->CallCount(), 2u);
    state.MakeRequests(true, m_http, g_dialogNow);
    m_ui->NotifyProvisioningIniData(kCountries);
    EXPECT_TRUE(state.m_bIniDataReceived);
    EXPECT_EQ(state.m_lstCountryNames.GetCount(), 2u);
    // The text is in, so the picture is next. Only one request for it is out after both calls,
    // since a second is not sent while the first is awaited.
    state.MakeRequests(true, m_http, g_dialogNow);
    state.MakeRequests(false, m_http, g_dialogNow);
    m_ui->NotifyProvisioningSecurityJPG(nullptr, nullptr); // failed: asked again
    // The clock has not moved since the failure: the picture is asked for again without the 2000
    // ms wait that the text has.
    state.MakeRequests(false, m_http, g_dialogNow);
    Picture picture = MakePicture(2, 2, 16);
    m_ui->NotifyProvisioningSecurityJPG(picture.bitmap, picture.pixels);
    // With text and picture both in hand even an opening asks for nothing, so the list below ends
    // with the second picture request.
    state.MakeRequests(true, m_http, g_dialogNow);
    const Calls expected{
        "GetProvisioningIniData(null)",
        "GetProvisioningIniData(null)",
        "GetProvisioningIniData(null)",
        R"(GetProvisioningSecurityJPG("http://prov.test/picture.jpg"))",
        R"(GetProvisioningSecurityJPG("http://prov.test/picture.jpg"))",
    };
    EXPECT_EQ(m_http->Texts(), expected);
    EXPECT_TRUE(state.HasPicture());
}

TEST_F(ProvisioningTest, AFinalNATModeFetchesTheAccountDownloadOnce) {
    MakeUI();
    m_store->SetSetting("provisioning:DownloadAccountInfoURL", "http://prov.test/download", false);
    m_ui->NotifyNATMode(1, 0); // discovery starts: no mode yet
    EXPECT_FALSE(m_ui->GetProvisioning().m_bNATModeKnown);
    EXPECT_EQ(m_http->CallCount(), 0u);
    // The same mode is reported twice but gives one request, because the awaited answer holds back
    // the second.
    m_ui->NotifyNATMode(0, 7);
    m_ui->NotifyNATMode(0, 7); // the answer is still awaited
    EXPECT_TRUE(m_ui->GetProvisioning().m_bNATModeKnown);
    EXPECT_EQ(m_ui->GetProvisioning().m_dwNATMode, 7u);
    EXPECT_TRUE(m_ui->IsAwaitingAccountAnswer());
    EXPECT_EQ(m_http->Texts(),
              Calls{R"(CreateProvisioningAccountFromURL("http://prov.test/download"))"});
    // The success ends the waiting. Afterwards no download address is left in the hive, so the
    // final mode reported next sends nothing and the call count stays at 1.
    m_ui->NotifyProvisioningAccountCreated("Success=1\n", 1);
    EXPECT_EQ(HiveValue("provisioning:DownloadAccountInfoURL"), "<none>");
    EXPECT_EQ(HiveValue("provisioning:ProvisioningSuccess"), "1");
    m_ui->NotifyNATMode(0, 7);
    EXPECT_EQ(m_http->CallCount(), 1u);
}

// The second argument of NotifyProvisioningAccountCreated decides: with 1 the text answers a
// request and is dropped when none is awaited, with 0 it is taken at any time. The calls below
// that should be seen therefore pass 0.
TEST_F(ProvisioningTest, FailedAnswersTellTheServiceTextOrTheOpenDialogsOwnText) {
    Set("provisioning:FailedLoginText", "No account was made");
    Set("provisioning:FailedLoginCaption", "Provisioning");
    MakeUI();
    // Nothing awaited: an answer to a request is dropped.
    m_ui->NotifyProvisioningAccountCreated("Success=0\nFailure=Late\n", 1);
    EXPECT_TRUE(m_prompts->m_shown.empty());
    const void* dialogSeen = nullptr;
    RunDialog([&](CDovProvisioningDialog& dialog) {
        dialogSeen = &dialog;
        m_ui->NotifyProvisioningAccountCreated("Success=0\nFailure=\"E-mail in use\"\n", 0);
        // A failed fetch has no text of its own, so the open dialog shows its configured caption
        // and text, as an error instead of a warning.
        m_ui->NotifyProvisioningAccountCreated(nullptr, 0);
        // Failures leave the dialog open so that the user can try again; only the cancel below
        // ends it.
        EXPECT_EQ(dialog.result(), 0);
        dialog.OnCommand(kDovProvIdCancel);
    });
    // Closed meanwhile: only the service's own text, over the main window.
    m_ui->NotifyProvisioningAccountCreated("Success=0\nFailure=Closed\n", 0);
    // Neither a text from the service nor an open dialog: no box appears, which is why three boxes
    // are counted for four failures.
    m_ui->NotifyProvisioningAccountCreated("Success=0\n", 0);
    // Stops on a wrong count, since the checks below index the first three entries.
    ASSERT_EQ(m_prompts->m_shown.size(), 3u);
    const auto& shown = m_prompts->m_shown;
    EXPECT_EQ(shown[0].text, "Account creation failed|E-mail in use");
    EXPECT_EQ(shown[0].icon, platform::PromptIcon::Warning);
    EXPECT_EQ(shown[0].owner, dialogSeen);
    EXPECT_EQ(shown[1].text, "Provisioning|No account was made");
    EXPECT_EQ(shown[1].icon, platform::PromptIcon::Error);
    EXPECT_EQ(shown[1].owner, dialogSeen);
    EXPECT_EQ(shown[2].text, "Account creation failed|Closed");
    // The cast matters: the owner was stored as the address of a QWidget, and in a class with
    // several bases that address can differ from the address of the whole object.
    EXPECT_EQ(shown[2].owner, static_cast<QWidget*>(m_ui->GetSkinnedWindow()));
    EXPECT_EQ(HiveValue("provisioning:ProvisioningSuccess"), "<none>");
    EXPECT_TRUE(m_recording->m_kinds.empty());
}

// Follows one form from the opening to the account: disabled while inputs are missing, filled,
// refused for its passwords, sent once, and closed by the success. The dialog's state is checked
// inside the script, the lasting effects after it.
TEST_F(ProvisioningTest, TheFormGoesOutWhenCompleteAndASuccessClosesTheDialogAndReloads) {
    Set("provisioning:SecurityJPGText", "Type the text");
    Set("provisioning:DefaultCountry", "56");
    MakeUI();
    const int result = RunDialog([&](CDovProvisioningDialog& dialog) {
        EXPECT_EQ(m_http->Texts(), Calls{"GetProvisioningIniData(null)"});
        EXPECT_EQ(dialog.Button(kDovProvIdOk)->text(), QStringLiteral("OK")); // the texts
        EXPECT_FALSE(dialog.Edit(eDovProvFullName)->isEnabled());
        // Until the picture arrives the label shows the drawn frame; after the delivery it has the
        // picture's own 2 by 2 size.
        EXPECT_EQ(dialog.Picture()->pixmap().size(), DovPictureFrameImage().size());
        EXPECT_EQ(dialog.Edit(eDovProvSecurityID)->text(), QStringLiteral("Type the text"));
        DeliverInputs();
        EXPECT_TRUE(dialog.Edit(eDovProvFullName)->isEnabled());
        EXPECT_EQ(dialog.Picture()->pixmap().size(), QSize(2, 2));
        EXPECT_EQ(dialog.Countries()->count(), 2);
        // Default country 56 is Chile, the second in the list.
        EXPECT_EQ(dialog.Countries()->currentIndex(), 1);
        EXPECT_EQ(dialog.Edit(eDovProvPassword)->echoMode(), QLineEdit::Password);
        Type(dialog, eDovProvSecurityID, " x7Kq ");
        Type(dialog, eDovProvFullName, "Ann Lee");
        Type(dialog, eDovProvEmail, "ann@mail.test");
        Type(dialog, eDovProvPassword, "Secret1");
        Type(dialog, eDovProvPasswordAgain, "secret1");
        dialog.OnCommand(kDovProvIdOk); // the passwords differ: both cleared, nothing sent
        EXPECT_EQ(dialog.Edit(eDovProvPassword)->text(), QString());
        EXPECT_EQ(dialog.Edit(eDovProvPasswordAgain)->text(), QString());
        // Only the text and the picture have been asked for so far, so the refused form has sent
        // nothing.
        EXPECT_EQ(m_http->CallCount(), 2u);
        Type(dialog, eDovProvPassword, "Secret1");
        Type(dialog, eDovProvPasswordAgain, "Secret1");
        // Chosen after the inputs have arrived, because loading the countries selects the default.
        // Index 0 is Norway, hence the "47" in the request expected below.
        dialog.Countries()->setCurrentIndex(0);
        dialog.OnCommand(kDovProvIdOk);
        EXPECT_TRUE(m_ui->IsAwaitingAccountAnswer());
        EXPECT_FALSE(dialog.Button(kDovProvIdOk)->isEnabled());
        EXPECT_FALSE(dialog.Button(kDovProvIdUseExisting)->isEnabled());
        dialog.OnCommand(kDovProvIdOk); // awaiting: nothing more goes out
        // The 1 marks the answer to the request just sent. Besides closing the dialog, it runs the
        // settings command under [general] and opens the welcome address.
        m_ui->NotifyProvisioningAccountCreated("Success=1\nWelcomeWebURL=http://prov.test/welcome\n"
                                               "[general]\nregistry:string:Domain1=sip.test\n",
                                               1);
    });
    EXPECT_EQ(result, kDovProvResultCreated);
    const Calls expected{
        "GetProvisioningIniData(null)",
        R"(GetProvisioningSecurityJPG("http://prov.test/picture.jpg"))",
        R"(CreateProvisioningAccount("http://prov.test/create", "x7Kq", "Ann Lee", )"
        R"("ann@mail.test", "47", "Secret1"))",
    };
    EXPECT_EQ(m_http->Texts(), expected);
    EXPECT_TRUE(m_prompts->m_shown.empty());
    EXPECT_EQ(HiveValue("general:Domain1"), "sip.test");
    EXPECT_EQ(HiveValue("provisioning:ProvisioningSuccess"), "1");
    EXPECT_EQ(OpenedURLs(), std::vector<std::string>{"http://prov.test/welcome"});
    // One reload for each kind, in this order, with kind 4 ahead of kind 3.
    EXPECT_EQ(m_recording->m_kinds, (std::vector<DWORD>{0, 1, 2, 4, 3}));
    // Nothing of the password reaches the settings.
    EXPECT_EQ(HiveBytes().find("Secret1"), std::string::npos);
    EXPECT_FALSE(m_ui->IsDialogOpen());
    // The custom login is refused as soon after this dialog as after its own.
    EXPECT_EQ(m_ui->GetCustomLogin().m_qwCustomLoginClosedTick, g_dialogNow);
}

// Unlike a cancel, this choice is lasting: a minute later the request is still refused.
TEST_F(ProvisioningTest, UseExistingOpensTheSettingsAtOnceAndTheDialogIsNotOfferedAgain) {
    MakeUI();
    // The menus must be there before the button is pressed, because the UI then goes to the page
    // found under "proxy".
    LoadMenus();
    EXPECT_EQ(RunDialog([](CDovProvisioningDialog& dialog) {
                  dialog.Button(kDovProvIdUseExisting)->click();
              }),
              kDovProvResultUseExisting);
    CDovRootMenu2* root = m_ui->GetMenus()->GetRoot();
    EXPECT_EQ(root->GetCurrent(), root->FindByCommandFilter("proxy"));
    EXPECT_EQ(m_ui->GetLastSettingsDialogTick(), g_dialogNow);
    g_dialogNow += 60000;
    // The script fails the test if it runs at all, and 0 confirms that no dialog opened.
    EXPECT_EQ(RunDialog([](CDovProvisioningDialog&) { ADD_FAILURE(); }), 0);
}

// The refusals before the first opening must not start the waiting time: the clock stands still
// until the dialog opens, and it opens at once.
TEST_F(ProvisioningTest, RequestsAreRefusedWhenNotAllowedHeadlessUnderAnotherDialogOrTooSoon) {
    MakeUI();
    auto cancel = [](CDovProvisioningDialog& dialog) { dialog.reject(); };
    Set("settings:AllowProvisioningDialog", "0");
    EXPECT_EQ(RunDialog(cancel), 0);
    Set("settings:AllowProvisioningDialog", "1");
    DovSetHeadless();
    EXPECT_EQ(RunDialog(cancel), 0);
    DovClearHeadless();
    // A request from inside the open dialog is refused by the dialog-open flag.
    int opened = 0;
    // The inner request would run this same script again, so a second opening would show as opened
    // being 2.
    EXPECT_EQ(RunDialog([&](CDovProvisioningDialog& dialog) {
                  ++opened;
                  EXPECT_TRUE(m_ui->IsDialogOpen());
                  m_ui->NotifyRequestProvisioningDialog();
                  dialog.reject();
              }),
              kDovProvResultCancel);
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(m_ui->GetProvisioningDialog(), nullptr);
    // One millisecond short of the waiting time is refused, exactly the waiting time is enough.
    // The refused attempt in between does not start the wait anew.
    g_dialogNow += kDovProvisioningReopenDelayMs - 1;
    EXPECT_EQ(RunDialog(cancel), 0);
    g_dialogNow += 1;
    EXPECT_EQ(RunDialog(cancel), kDovProvResultCancel);
    // The tick also holds back the custom login.
    int loginOpened = 0;
    // The runner counts its calls, so a count of 0 proves that the login was refused before it got
    // as far as a dialog.
    m_ui->SetCustomLoginRunnerForTest([&](CDovCustomLoginDialog&) { return ++loginOpened; });
    m_ui->NotifyRequestCustomLoginDialog();
    EXPECT_EQ(loginOpened, 0);
}

} // namespace
