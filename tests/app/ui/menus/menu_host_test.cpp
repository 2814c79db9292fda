// The UI's half of the menus with the built-in definition: the phone book saved and loaded
// back, speed dial, recent calls and their durations, ring tones, the value filters, account
// names, resetting an account and the commands passed to the rest of the UI.
#include "MenuTestSupport.h"

#include "DovMenuHost.h"
#include "PlatformAudio.h"
#include "UITestSupport.h"

namespace {

// Counts milliseconds: moving it on by 3725000 makes a call last 01:02:05. SetUp puts it back to
// 50000, so a test that advances it does not change the start of the next one.
uint64_t g_clock = 50000;
uint64_t Clock() {
    return g_clock;
}

// Stands in for the rest of the UI. Requests become text lines in m_log, in the order they arrive,
// so one comparison checks both what was asked and when. The launch and awaiting questions are
// answered from plain flags and leave no line.
class RecordingOwner final : public IDovMenuHostOwner {
public:
    void MenuReloadSettingsByType(DWORD kind) override { Log("reload " + std::to_string(kind)); }
    void MenuCallNumber(DWORD proxy, const CKoString& uri) override {
        Log("call " + std::to_string(proxy) + " " + uri.GetString());
    }
    void MenuShowDiagnostics() override { Log("diagnostics"); }
    void MenuOpenURL(const CKoString& url) override { Log("open " + std::string(url.GetString())); }
    bool MenuIsAwaitingAccountAnswer() override { return m_bAwaiting; }
    void MenuRequestAccountSettings(const CKoString& url) override {
        Log("download " + std::string(url.GetString()));
    }
    void MenuImportAddressBook(DWORD proxy) override { Log("import " + std::to_string(proxy)); }
    void MenuExportAddressBook() override { Log("export"); }
    bool MenuIsLaunchAtLogon() override { return m_bLaunch; }
    void MenuSetLaunchAtLogon(bool on) override { m_bLaunch = on; }
    void MenuPlayRingTone() override { Log("ring"); }
    // Leaves no log line, so the expected logs do not depend on how often the host refreshes the
    // buttons.
    void MenuUpdateCallButtons() override {}
    // Goes through DovListAudioDevices with the test backend, so the tests see the real listing
    // rules. With no backend set the list is empty.
    std::vector<STDovAudioDevice> MenuAudioDevices(bool output) override {
        return m_pDevices != nullptr ? DovListAudioDevices(*m_pDevices, output)
                                     : std::vector<STDovAudioDevice>{};
    }
    void Log(const std::string& line) { m_log.push_back(line); }

    std::vector<std::string> m_log;
    bool m_bAwaiting = false;
    bool m_bLaunch = false;
    // Not owned. SetUp points it at the fixture's m_devices.
    platform::AudioBackend* m_pDevices = nullptr;
};

// The test devices, one output of which has a name that cannot be read.
class TestDevices final : public platform::ManualAudioBackend {
public:
    // An empty name stands for an unreadable one. The direction is checked as well as the number,
    // so an input device with the same number keeps its name.
    std::string DeviceName(platform::AudioDirection direction, uint32_t device) override {
        if (direction == platform::AudioDirection::kOutput && device == m_nUnnamedOutput) return {};
        return ManualAudioBackend::DeviceName(direction, device);
    }
    // The start value matches no device the tests create, so each name is readable until a test
    // picks a number.
    uint32_t m_nUnnamedOutput = 0xFFFFFFFF;
};

// Gives each test its own host, owner and sink. A test calls Start once its settings and devices
// are in place, since loading and filling the menus read them. It may call Start again to check
// what was saved.
class MenuHost : public BuiltinSettingsFixture {
protected:
    void SetUp() override {
        BuiltinSettingsFixture::SetUp();
        g_clock = 50000;
        // The fixture holds this reference for the whole test, across several hosts if Start runs
        // more than once, and drops it in TearDown.
        m_ui = new NotifiedUI;
        m_owner.m_pDevices = &m_devices;
    }
    void TearDown() override {
        // The host goes first because it was given pointers to the UI, the owner and the sink. The
        // base fixture is taken down last.
        m_host.reset();
        m_ui->Unreference();
        BuiltinSettingsFixture::TearDown();
    }
    // A new host with the built-in menus loaded and filled.
    void Start() {
        // The assignment builds the new host before it deletes an old one. Tests that restart
        // therefore call DestroyRootMenu or reset m_host first, so that the old menus are saved or
        // gone before the new ones load.
        m_host = std::make_unique<CDovMenuHost>(&m_owner, &m_elements, false);
        m_host->SetClock(Clock);
        m_host->CreateRootMenu(m_ui, RECT{0, 0, 1920, 1080});
        // The menu is built asynchronously, so the dynamic parts can be filled only after the load
        // has been reported.
        ASSERT_TRUE(m_ui->WaitLoaded());
        m_host->FillDynamicMenus();
        ASSERT_TRUE(m_host->IsMenuLoaded());
    }
    // Reads entries from number 1 until GetPhoneBookEntry fails and writes each as
    // proxy|name|URI|type|speed dial, for example "0|Ann|ann|2|1". The hidden flag is not part of
    // the text.
    std::vector<std::string> Entries() {
        std::vector<std::string> out;
        STDovPhoneBookEntry e;
        for (uint32_t n = 1; m_host->GetPhoneBookEntry(n, e); ++n)
            out.push_back(std::to_string(e.dwProxy) + "|" + e.sName.GetString() + "|" +
                          e.sURI.GetString() + "|" + std::to_string(e.dwType) + "|" +
                          e.sSpeedDial.GetString());
        return out;
    }

    TestDevices m_devices;
    RecordingOwner m_owner;
    RecordingSink m_elements;
    NotifiedUI* m_ui = nullptr;
    // Declared last, so it is also destroyed before the members it points to if TearDown has not
    // already released it.
    std::unique_ptr<CDovMenuHost> m_host;
};

TEST_F(MenuHost, PhoneBookIsSavedAndLoadedBack) {
    DovSetSetting("general:Domain", "example.com", false);
    DovSetSettingInt("address_book:ProxyID4", 0, false); // a stale entry past the end
    Start();
    const STDovPhoneBookEntry entries[] = {
        {0, "Ann", "sip:ann@example.com", 2, "1", false},
        {4294967295u, "Bob", "bob@other.org", 1, "", false},
        {3, "Hidden", "555", 0, "", true},
        {1, "Cy", "sip:600", 5, "7", false},
    };
    // The last field of an entry is its hidden flag. "Hidden" is listed while the menu lives but
    // is left out when the book is saved.
    for (const auto& entry : entries)
        m_host->AddPhoneBookEntry(entry);
    const std::vector<std::string> expected = {
        "0|Ann|ann|2|1", "4294967295|Bob|sip:bob@other.org|1|", "3|Hidden|555|0|", "1|Cy|600|5|7"};
    EXPECT_EQ(Entries(), expected);
    // Child 0 is the template for new entries, so the first added entry, Ann, is child 1. Her type
    // 2 gives icon 9.
    CDovMenu2* book = m_host->GetRoot()->FindByCommandFilter("phonebook");
    EXPECT_EQ(book->GetChild(1)->m_byRightIcon, 9) << "the type's icon shows on the entry";
    // Destroying the menu writes the phone book to the settings, so the stored values can be
    // checked only after this call.
    m_host->DestroyRootMenu();
    // Cy was added fourth but is saved as number 3, because the hidden entry before him takes no
    // number. Loading stops at the first gap, so a gap would cut off the entries behind it.
    EXPECT_EQ(DovGetSetting("address_book:CallerIDName3", ""), "Cy") << "numbers stay dense";
    // The default of -2 comes back only if the stale ProxyID4 was really removed. Had it stayed,
    // the next load could read a fourth entry.
    EXPECT_EQ(DovGetSettingInt("address_book:ProxyID4", -2), -2) << "the list ends after the last";

    Start();
    EXPECT_EQ(Entries(),
              (std::vector<std::string>{"0|Ann|ann|2|1", "4294967295|Bob|sip:bob@other.org|1|",
                                        "1|Cy|600|5|7"}));
}

// A speed dial must match as a whole but ignores case: "X" finds "x", while "1" does not find
// "12". An empty text finds nothing.
TEST_F(MenuHost, SpeedDialFindsEntriesButNeverTheTemplate) {
    Start();
    m_host->AddPhoneBookEntry({2, "Ann", "ann", 0, "12", false});
    m_host->AddPhoneBookEntry({4, "Bob", "sip:bob@b.org", 0, "x", false});
    struct {
        const char* text;
        bool found;
        DWORD proxy;
        const char* uri;
    } rows[] = {{"12", true, 2, "ann"},
                {"X", true, 4, "sip:bob@b.org"},
                {"1", false, 0, ""},
                {"", false, 0, ""}};
    // The proxy and URI are compared only for a match, so nothing is required of them after a
    // failed search.
    for (const auto& row : rows) {
        DWORD proxy = 0;
        CKoString uri;
        EXPECT_EQ(m_host->FindSpeedDial(row.text, proxy, uri), row.found) << row.text;
        if (row.found) {
            EXPECT_EQ(proxy, row.proxy);
            EXPECT_EQ(uri, row.uri);
        }
    }
}

TEST_F(MenuHost, TypingANameIntoTheTemplateAddsAnEntry) {
    Start();
    CDovMenu2* book = m_host->GetRoot()->FindByCommandFilter("phonebook");
    // The name row belongs to the template. A value set on it goes into a new entry that becomes
    // child 1, and the template at index 0 keeps its "New Entry" text.
    CDovMenu2* name = book->GetChild(0)->FindByCommandFilter("phonebook_name");
    name->SetValue("");
    EXPECT_EQ(book->GetChildCount(), 1u) << "an empty name is refused";
    name->SetValue("Dee");
    ASSERT_EQ(book->GetChildCount(), 2u);
    EXPECT_EQ(book->GetChild(1)->m_cValue, "Dee");
    EXPECT_EQ(book->GetChild(0)->m_cValue, "New Entry");
}

// The last argument of the record calls is a key that identifies the call. Later updates find the
// row by that key, ignoring case, so "CALL-1" marks the row recorded as "call-1".
TEST_F(MenuHost, RecentCallsKeepTheirTimesAndAreSaved) {
    Start();
    m_host->RecordDialedCall(0, "Ann", "sip:ann@x.org", "call-1");
    m_host->RecordReceivedCall(1, "Bob", "200", "call-2");
    m_host->RecordDialedCall(0, "Ann B.", "sip:ann@x.org", "call-1"); // the same call: updated
    m_host->MarkRecentCallConnected("CALL-1");
    // The duration runs from the moment the call was marked connected: 3725000 ms is 3600 s + 120
    // s + 5 s.
    g_clock += 3725000; // 1 h 2 min 5 s
    m_host->UpdateRecentCallDuration("call-1");
    m_host->UpdateRecentCallDuration("call-1"); // the key is gone: nothing more
    STDovRecentCall call;
    // The first argument selects the list, false for dialed and true for received calls, and
    // numbers start at 1. Number 2 must fail below, since recording "call-1" twice made one row.
    ASSERT_TRUE(m_host->GetRecentCall(false, 1, call));
    EXPECT_EQ(call.sName, "Ann B.");
    EXPECT_EQ(call.sURI, "sip:ann@x.org");
    EXPECT_EQ(call.sDuration, "01:02:05");
    EXPECT_TRUE(call.bConnected);
    EXPECT_FALSE(m_host->GetRecentCall(false, 2, call));
    // Adding a recent call to the phone book.
    CDovMenu2* received = m_host->GetRoot()->FindByCommandFilter("received_calls");
    // The copied entry takes proxy, name and URI from the call and starts with type 0 and no speed
    // dial.
    m_host->NotifyMenuAdd(received->GetChild(0));
    EXPECT_EQ(Entries(), (std::vector<std::string>{"1|Bob|200|0|"}));
    m_host->DestroyRootMenu();
    EXPECT_EQ(DovGetSetting("menu_dialed_calls:CallDuration1", ""), "01:02:05");
    EXPECT_EQ(DovGetSettingInt("menu_dialed_calls:Connected1", -1), 1);
    Start();
    // Bob's call was never marked connected, and that state must survive saving and loading too.
    ASSERT_TRUE(m_host->GetRecentCall(true, 1, call));
    EXPECT_EQ(call.sName, "Bob");
    EXPECT_FALSE(call.bConnected);
}

TEST_F(MenuHost, RingTonesWaitForTheMenuAndGoInSorted) {
    m_host = std::make_unique<CDovMenuHost>(&m_owner, &m_elements, false);
    // This host has no root menu yet, so a ring tone arriving now must do no harm. The host is
    // then dropped, and "Zither" must not turn up in the next host's list.
    m_host->NotifyRingTone(GUID{0x11, 0, 0, {0}}, "Zither");
    m_host.reset();
    Start();
    m_host->NotifyRingTone(GUID{0x22, 0, 0, {0}}, "Bells");
    // A ring tone is identified by its GUID. The repeated one adds no row and does not rename the
    // first.
    m_host->NotifyRingTone(GUID{0x22, 0, 0, {0}}, "Bells again");
    m_host->NotifyRingTone(GUID{0x33, 0, 0, {0}}, "Chimes");
    CDovMenu2* tones = m_host->GetRoot()->FindByCommandFilter("ringtones");
    std::string labels;
    for (CDovMenu2* child : tones->GetChildren())
        labels += std::string(child->m_cLabel.GetString()) + ";";
    EXPECT_EQ(labels, "(default);Bells;Chimes;");
    EXPECT_EQ(tones->GetChild(1)->m_cMatch, "{00000022-0000-0000-0000-000000000000}");
    m_host->GetRoot()->SetReady();
    // Select only moves the selection to Chimes, and Enter on the parent makes the choice. That
    // stores the friendly name and asks the owner to play the tone.
    tones->GetChild(2)->Select();
    tones->Enter();
    EXPECT_EQ(DovGetSetting("murmur:RingToneFriendlyName", ""), "Chimes");
    EXPECT_EQ(m_owner.m_log.back(), "ring");
}

// The command picks the filter, ignoring case. "host" drops white space and the port, "hostport"
// keeps the port, and the voice mail and forward filters put "sip:" in front unless a scheme is
// there. A command without a filter, such as "other", leaves even the spaces alone.
TEST_F(MenuHost, FiltersCheckAndNormaliseTypedValues) {
    Start();
    struct {
        const char* command;
        const char* text;
        bool accepted;
        const char* result;
    } rows[] = {
        {"phonebook_name", "", false, ""},
        {"phonebook_name", "Ann", true, "Ann"},
        {"host", "", true, ""},
        {"host", " my host.example.com:5060", true, "myhost.example.com"},
        {"hostport", "proxy.example.com:5070", true, "proxy.example.com:5070"},
        {"proxy_server", "bad..host", true, "bad..host"},
        {"proxy_voicemailserver", "", true, ""},
        {"proxy_voicemailserver", " 800@vm.example.com\t", true, "sip:800@vm.example.com"},
        {"PROXY_FORWARDTO", "SIP:900@fw.example.com", true, "SIP:900@fw.example.com"},
        {"proxy_forwardto", "@", false, "@"},
        {"other", " x ", true, " x "},
    };
    for (const auto& row : rows) {
        // The filter rewrites its argument in place, so each row needs its own string. The result
        // is compared only when the value was accepted.
        CKoString value(row.text);
        EXPECT_EQ(m_host->FilterMenuValue(value, row.command), row.accepted)
            << row.command << " " << row.text;
        if (row.accepted) {
            EXPECT_EQ(value, row.result) << row.command << " " << row.text;
        }
    }
}

TEST_F(MenuHost, AccountNamesAndPhoneTypes) {
    Start();
    // Set after the menus were loaded, which shows that the text is looked up when the name is
    // asked for.
    DovSetSetting("ui_messages:MenuProxyAutoProxy", "Automatic", false);
    EXPECT_EQ(m_host->GetProxyDisplayText(4294967295u), "Automatic");
    EXPECT_EQ(m_host->GetProxyDisplayText(3), "Proxy 3");
    EXPECT_EQ(m_host->GetProxyDisplayText(12), "Proxy 12");
    const char* types[] = {"Work", "Home", "Mobile", "Main", "Fax", "Pager", ""};
    for (DWORD t = 0; t < 7; ++t)
        EXPECT_EQ(m_host->GetPhoneTypeDisplayText(t), types[t]);
}

TEST_F(MenuHost, CommandsResetAccountsAndReachTheUI) {
    // Has to be set before Start, because the load reads this flag and sets it back to 0.
    DovSetSettingInt("menu_settings:LoadHiddenSettings", 1, false);
    DovSetSetting("general:Username2", "carol", false);
    DovSetSettingInt("general:ShouldRegister2", 0, false);
    DovSetSetting("general:ProviderWebURL2", "https://provider.example/2", false);
    // The marker $proxyid$ is replaced by the account's number, so account 2 asks for "p=2".
    DovSetSetting("general:UpdateUserSettingsURL2", "https://provider.example/update?p=$proxyid$",
                  false);
    Start();
    CDovRootMenu2* root = m_host->GetRoot();
    CDovMenu2* account = root->FindBySection("account_2");
    ASSERT_NE(account, nullptr);
    EXPECT_EQ(account->FindByCommandFilter("proxy_username")->m_cValue, "carol");
    // A reset stores an empty user name rather than removing the key, as the unused default "?"
    // shows. It sets ShouldRegister2 to -1, not 0, and leaves the account as the current menu.
    m_host->NotifyMenuCommand(account->FindByCommandFilter("reset"), "RESET");
    EXPECT_EQ(DovGetSetting("general:Username2", "?"), "");
    EXPECT_EQ(DovGetSettingInt("general:ShouldRegister2", 0), -1);
    EXPECT_EQ(root->GetCurrent(), account);
    m_host->NotifyMenuCommand(account->FindByCommandFilter("providerweburl"), "providerweburl");
    m_host->NotifyMenuCommand(account->FindByCommandFilter("updateproxysettingsyes"),
                              "updateproxysettingsyes");
    // While an answer is awaited the same command must not start another download, so the log
    // holds a single download line.
    m_owner.m_bAwaiting = true;
    m_host->NotifyMenuCommand(account->FindByCommandFilter("updateproxysettingsyes"),
                              "updateproxysettingsyes");
    m_host->NotifyMenuCommand(root->FindByCommandFilter("export"), "export");
    m_host->NotifyMenuCommand(root->FindBySection("import_3"), "import");
    // Leaving the changed account reports the account settings once.
    root->ShowRoot();
    const std::vector<std::string> expected = {"open https://provider.example/2",
                                               "download https://provider.example/update?p=2",
                                               "export", "import 3", "reload 1"};
    EXPECT_EQ(m_owner.m_log, expected);
    // Launch at logon follows the owner.
    m_host->NotifyMenuCommand(root->FindBySection("launch_yes"), "launchonwinstartyes");
    EXPECT_TRUE(m_owner.m_bLaunch);
    EXPECT_EQ(root->FindByCommandFilter("launchonwinstart")->GetDisplayValue(false), "Yes");
}

TEST_F(MenuHost, DeviceMenusListTheBackendsDevicesAndStoreTheChosenNumber) {
    // The devices must exist before Start, which fills the device menus from the backend.
    m_devices.SetDeviceCount(platform::AudioDirection::kOutput, 3);
    m_devices.SetDeviceCount(platform::AudioDirection::kInput, 2);
    m_devices.m_nUnnamedOutput = 1;
    Start();
    CDovRootMenu2* root = m_host->GetRoot();
    // A device keeps its own number when one before it has no readable name.
    const struct {
        const char* filter;
        const char* listing;
    } lists[] = {
        {"speaker_audio_device", "(default)=4294967295;manual out 0=0;manual out 2=2;"},
        {"ring_audio_device",
         "(none)=4294967294;(default)=4294967295;manual out 0=0;manual out 2=2;"},
        {"microphone_audio_device", "(default)=4294967295;manual in 0=0;manual in 1=1;"},
    };
    // Each row is written as label=number. The default device is 4294967295 and "(none)", offered
    // only for ringing, is 4294967294. Output 1 has no name and is left out, yet the next one
    // stays 2 instead of moving up.
    for (const auto& list : lists) {
        CDovMenu2* item = root->FindByCommandFilter(list.filter);
        ASSERT_NE(item, nullptr) << list.filter;
        std::string listing;
        for (CDovMenu2* c : item->GetChildren())
            listing += std::string(c->m_cLabel.GetString()) + "=" + c->m_cMatch.GetString() + ";";
        EXPECT_EQ(listing, list.listing);
    }
    // Choosing a device stores its number where the audio manager reads it.
    const struct {
        const char* filter;
        const char* label;
        const char* key;
        DWORD stored;
    } choices[] = {
        {"speaker_audio_device", "manual out 2", "settings:SpeakerAudioDeviceID", 2},
        {"microphone_audio_device", "manual in 1", "settings:MicrophoneAudioDeviceID", 1},
        {"ring_audio_device", "(none)", "settings:RingAudioDeviceID", 4294967294u},
        {"ring_audio_device", "manual out 0", "settings:RingAudioDeviceID", 0},
        {"speaker_audio_device", "(default)", "settings:SpeakerAudioDeviceID", 4294967295u},
    };
    // The choices run in order on one menu, so the later speaker and ring rows also check that a
    // new choice replaces an earlier stored one.
    for (const auto& choice : choices) {
        CDovMenu2* item = root->FindByCommandFilter(choice.filter);
        ASSERT_NE(item, nullptr);
        CDovMenu2* row = nullptr;
        for (CDovMenu2* c : item->GetChildren())
            if (c->m_cLabel == choice.label) row = c;
        ASSERT_NE(row, nullptr) << choice.label;
        row->Select();
        item->Enter();
        // The default 7 is not among the expected numbers, so a setting that was never written
        // fails the check. The cast turns a stored -2 back into 4294967294.
        EXPECT_EQ(static_cast<DWORD>(DovGetSettingInt(choice.key, 7)), choice.stored)
            << choice.label;
        EXPECT_EQ(item->GetDisplayValue(false), choice.label);
    }
}

} // namespace
