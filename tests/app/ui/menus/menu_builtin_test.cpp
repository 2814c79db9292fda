// The built-in menu definition: the tree it builds with and without the hidden settings,
// against the listing in tests/data, and the rows users rely on most, found by their labels.
#include "MenuTestSupport.h"

#include "KoNumeric.h"
#include "UITestSupport.h"

#include <fstream>
#include <set>
#include <sstream>

namespace {

class BuiltinMenu : public BuiltinSettingsFixture {
protected:
    // Builds the tree of the program's menu definition (resource 100).
    bool Build(CDovRootMenu2& root, bool hidden) {
        DovSetSettingInt("menu_settings:LoadHiddenSettings", hidden ? 1 : 0, false);
        root.Load(nullptr, nullptr, 0); // reads the hidden flag; the body runs below
        const SoftdialResource* menu = FindResource("INI", 100);
        if (menu == nullptr) return false;
        return root.BuildFromText(reinterpret_cast<const char*>(menu->data), menu->size, nullptr);
    }
    // The item reached by a path of labels from the root ("System Settings/Network/...").
    static CDovMenu2* At(CDovMenu2* item, const std::string& path) {
        std::stringstream parts(path);
        std::string label;
        while (item != nullptr && std::getline(parts, label, '/')) {
            CDovMenu2* found = nullptr;
            for (CDovMenu2* child : item->GetChildren())
                if (label == child->m_cLabel.GetString()) found = child;
            item = found;
        }
        return item;
    }
};

std::string ReadFile(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST_F(BuiltinMenu, BuildsTheListedTree) {
    // Without the configuration's values, so that the listing shows the definition alone.
    m_store->GetSettingsMap().RemoveAll();
    RecordingMenuSink sink;
    CDovRootMenu2 root(&sink);
    ASSERT_TRUE(Build(root, true)) << root.GetLoadError().GetString();
    const std::string dump = DumpMenu(&root);
    const std::string golden = ReadFile(SOFTDIAL_TEST_DATA "/menu_builtin_hidden.txt");
    EXPECT_EQ(dump, golden);
    if (dump != golden) std::ofstream(::testing::TempDir() + "menu_builtin_hidden.txt") << dump;
}

TEST_F(BuiltinMenu, HiddenItemsAppearOnlyWithTheHiddenSettings) {
    RecordingMenuSink sink;
    CDovRootMenu2 plain(&sink), hidden(&sink);
    ASSERT_TRUE(Build(plain, false));
    ASSERT_TRUE(Build(hidden, true));
    struct {
        const char* path;
        bool plain;
    } rows[] = {
        {"System Settings/SIP Proxy/[Default]", true},
        {"System Settings/SIP Proxy/Proxy 1", false},
        {"System Settings/SIP Proxy/Proxy 9", false},
        {"System Settings/SIP Proxy/[Default]/Reset", false},
        {"System Settings/SIP Proxy/[Default]/Update Settings (if applicable)", true},
        {"Advanced System Settings/Codec Settings/g711u", true},
        {"Advanced System Settings/Codec Settings/evrc", false},
        {"Advanced System Settings/Codec Settings/g723", false},
        {"Advanced System Settings/Codec Settings/g729", true},
        {"Advanced System Settings/Codec Order/g723", false},
        {"Advanced System Settings/Codec Order/evrc", true},
        {"Advanced System Settings/Display Settings/Default Show SIP Keyboard", false},
        {"System Settings/USB Settings/Preferred USB Phone", true},
        {"User Settings/Features/Launch the Application when Windows Starts", true},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(At(&plain, row.path) != nullptr, row.plain) << row.path;
        // Hidden loads build every item but those never meant for this platform.
        const std::string path = row.path;
        const bool never = path.find("SIP Keyboard") != std::string::npos ||
                           path == "Advanced System Settings/Codec Settings/evrc" ||
                           path == "Advanced System Settings/Codec Settings/g723";
        EXPECT_EQ(At(&hidden, row.path) != nullptr, !never) << row.path;
    }
    EXPECT_EQ(At(&plain, "User Settings/Import to Phonebook")->GetChildCount(), 1u);
    EXPECT_EQ(At(&hidden, "User Settings/Import to Phonebook")->GetChildCount(), 10u);
    EXPECT_EQ(DovGetSettingInt("menu_settings:LoadHiddenSettings", 7), 0)
        << "the hidden settings show for one load only";
}

// Every row the definition marks as not for Linux, decided one by one: a row whose feature
// this build has keeps no such mark and is shown; a row whose feature it lacks keeps the mark
// and is never built, with the hidden settings either.
TEST_F(BuiltinMenu, RowsMarkedNotForLinuxAreLeftOutAndRowsOfFeaturesThisBuildHasAreShown) {
    const SoftdialResource* menu = FindResource("INI", 100);
    ASSERT_NE(menu, nullptr);
    // The sections whose flags carry the mark, read from the definition's text.
    std::set<std::string> marked;
    std::stringstream text(std::string(reinterpret_cast<const char*>(menu->data), menu->size));
    std::string line, section;
    while (std::getline(text, line)) {
        if (!line.empty() && line.front() == '[') section = line.substr(1, line.find(']') - 1);
        if (line.rfind("flags=", 0) == 0 && line.find("nolinux") != std::string::npos)
            marked.insert(section);
    }
    struct {
        const char* section;
        const char* path;
        bool shown;
    } rows[] = {
        // An autostart entry of the desktop session.
        {"feat_launch", "User Settings/Features/Launch the Application when Windows Starts", true},
        // The handset plug-in: its choice of handset and what going off and on hook does.
        {"usb_settings", "System Settings/USB Settings", true},
        // The window's minimize and close elements read both.
        {"disp_13",
         "Advanced System Settings/Display Settings/Minimize button ( _ ) hides the application",
         true},
        {"disp_14",
         "Advanced System Settings/Display Settings/Hide button ( x ) closes the application",
         true},
        {"codec_g729", "Advanced System Settings/Codec Settings/g729", true},
        // Codecs this build does not have.
        {"codec_evrc", "Advanced System Settings/Codec Settings/evrc", false},
        {"codec_g723", "Advanced System Settings/Codec Settings/g723", false},
    };
    std::set<std::string> hidden;
    for (const auto& row : rows)
        if (!row.shown) hidden.insert(row.section);
    EXPECT_EQ(marked, hidden) << "a marked row the table does not decide, or a row it shows";

    RecordingMenuSink sink;
    CDovRootMenu2 root(&sink);
    ASSERT_TRUE(Build(root, true));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        CDovMenu2* item = At(&root, row.path);
        EXPECT_EQ(item != nullptr, row.shown);
        if (item != nullptr) {
            EXPECT_EQ(item->m_cSection, row.section);
        }
    }
    for (CDovMenu2* item = &root; item != nullptr; item = item->GetNextItem())
        EXPECT_FALSE(item->Has(MENU_NOLINUX)) << item->m_cSection.GetString();
    // The rows of the shown menus are there with their settings.
    EXPECT_EQ(At(&root, "System Settings/USB Settings/Preferred USB Phone")->m_cIniSetting,
              "settings:PreferredUSBPhone");
    EXPECT_EQ(At(&root, "Advanced System Settings/Codec Settings/g729/Enabled")->m_cIniSetting,
              "g729:Enabled");
    EXPECT_EQ(root.FindByCommandFilter("launchonwinstart"),
              At(&root, "User Settings/Features/Launch the Application when Windows Starts"));
}

TEST_F(BuiltinMenu, RowsBindTheirSettingsWithTheirLimits) {
    RecordingMenuSink sink;
    CDovRootMenu2 root(&sink);
    ASSERT_TRUE(Build(root, true));
    struct {
        const char* path;
        const char* key;
        DWORD kind;
        DWORD lower, upper, step;
        const char* filter;
    } rows[] = {
        {"System Settings/Network/Listen SIP Port", "hosts:ListenSIPPort", MENU_DWORD, 1, 65535, 1,
         ""},
        {"System Settings/Network/Listen RTP Port", "hosts:ListenRTTPBasePort", MENU_DWORD, 2,
         65534, 2, ""},
        {"System Settings/Network/Listen on IP", "hosts:ListenSIPAddress", MENU_STRING, 0,
         0xFFFFFFFF, 1, "host"},
        {"System Settings/Network/Primary STUN Server", "STUN:PrimarySTUNServer", MENU_STRING, 0,
         0xFFFFFFFF, 1, "hostport"},
        {"System Settings/SIP Proxy/Proxy 3/Password", "general:Password3", MENU_PASSWORD, 0,
         0xFFFFFFFF, 1, "proxy_password"},
        {"System Settings/SIP Proxy/[Default]/Use Voicemail", "general:UseVoiceMail", MENU_DWORD, 0,
         0xFFFFFFFF, 1, "proxy_use_voicemail"},
        {"System Settings/Burrow/Burrow Password", "burrow:BurrowPassword", MENU_PASSWORD, 0,
         0xFFFFFFFF, 1, ""},
        {"Advanced System Settings/Call Settings/Voice Mail Settings/Send to Voicemail After Rings",
         "settings:RingsUntilForwardToVoiceMail", MENU_DWORD, 1, 50, 1, ""},
        {"Advanced System Settings/Audio Settings/Audio Buffering Settings/"
         "Play Panic Shorten When Audio OK for(ms)",
         "settings:PlayPanicShortenWhenAudioOkayFor", MENU_DWORD, 1000, 0xFFFFFFFF, 500, ""},
        {"Advanced System Settings/DTMF Settings/DTMF Tone Length In Samples",
         "settings:DTMFToneLengthInSamples", MENU_DWORD, 160, 0xFFFFFFFF, 160, ""},
        {"Advanced System Settings/Codec Settings/Speex/Speex Complexity", "Speex:SpeexComplexity",
         MENU_DWORD, 1, 10, 1, ""},
        {"Advanced System Settings/Codec Order/iLBC", "iLBC:Order", MENU_DWORD, 1, 6, 1, ""},
        {"Advanced System Settings/Display Settings/Inactive Greyness (0=off, 1=darkest, "
         "255=lightest)",
         "settings:InactiveGreyness", MENU_DWORD, 0, 255, 1, ""},
    };
    for (const auto& row : rows) {
        CDovMenu2* item = At(&root, row.path);
        ASSERT_NE(item, nullptr) << row.path;
        EXPECT_EQ(item->m_cIniSetting, row.key) << row.path;
        EXPECT_TRUE(item->Has(row.kind) && item->Has(MENU_EDIT)) << row.path;
        EXPECT_EQ(item->m_dwLowerLimit, row.lower) << row.path;
        EXPECT_EQ(item->m_dwUpperLimit, row.upper) << row.path;
        EXPECT_EQ(item->m_dwStep, row.step) << row.path;
        EXPECT_EQ(item->m_cCommandFilter, row.filter) << row.path;
    }
    // Every bound setting names a section and a key.
    for (CDovMenu2* item = &root; item != nullptr; item = item->GetNextItem()) {
        if (!item->m_cIniSetting.IsEmpty()) {
            EXPECT_GT(item->m_cIniSetting.Find(0, ':'), 0) << item->m_cIniSetting.GetString();
        }
    }
}

// Every setting an item of the menus binds has a value in the built-in configuration, of the
// item's kind: a switch (a yes/no or on/off list) holds 0 or 1, a choice list one of its
// choices, a number field a number within its limits.
TEST_F(BuiltinMenu, EveryBoundSettingHasABuiltinDefaultOfItsKind) {
    const CDovSettingsMap& builtin = m_store->GetSettingsMap(); // the built-in layer alone
    RecordingMenuSink sink;
    CDovRootMenu2 root(&sink);
    ASSERT_TRUE(Build(root, true));
    // Empty on purpose: the port then follows the listening address or the standard port.
    const std::set<std::string> emptyNumbers = {"hosts:ListenSIPPort", "hosts:ListenRTTPBasePort"};
    // The shipped 100 ms repaint interval is finer than the 300 ms the menu lets a user choose:
    // the menu keeps users from costlier intervals than the shipped one.
    const std::set<std::string> belowMenuLimit = {
        "settings:DoNotRepaintActiveMoreFrequentlyThanInMilliseconds"};
    std::set<std::string> bound;
    int switches = 0, choices = 0, numbers = 0;
    for (CDovMenu2* item = &root; item != nullptr; item = item->GetNextItem()) {
        if (item->m_cIniSetting.IsEmpty()) continue;
        const std::string key = item->m_cIniSetting.GetString();
        bound.insert(key);
        CKoString value;
        if (!builtin.Lookup(item->m_cIniSetting, value)) {
            ADD_FAILURE() << key << " has no built-in value";
            continue;
        }
        if (!item->Has(MENU_DWORD)) continue; // text and password fields take any text
        std::set<std::string> matches; // the choices the definition gives (not those made later)
        for (CDovMenu2* child : item->GetChildren())
            if (child->Has(MENU_PARENTMATCH)) matches.insert(child->m_cMatch.GetString());
        uint32_t number = 0;
        const bool isNumber = CKoNumeric(value).GetUInt32(&number);
        if (matches.empty() && value.IsEmpty() && emptyNumbers.count(key) != 0) continue;
        ASSERT_TRUE(isNumber) << key << "=" << value.GetString();
        if (matches == std::set<std::string>{"0", "1"}) {
            ++switches;
            EXPECT_LE(number, 1u) << key;
        } else if (!matches.empty()) {
            ++choices;
            EXPECT_EQ(matches.count(std::to_string(number)), 1u) << key << "=" << number;
        } else if (item->Has(MENU_EDIT)) {
            ++numbers;
            const DWORD lower = belowMenuLimit.count(key) != 0 ? 0 : item->m_dwLowerLimit;
            EXPECT_GE(number, lower) << key;
            EXPECT_LE(number, item->m_dwUpperLimit) << key;
        }
    }
    // Ten accounts of fifteen rows, and the rest of the menus.
    EXPECT_GE(bound.size(), 300u);
    EXPECT_GT(switches, 50);
    EXPECT_GT(choices, 30);
    EXPECT_GT(numbers, 40);
}

TEST_F(BuiltinMenu, ChoicesAndCommandsWork) {
    RecordingMenuSink sink;
    CDovRootMenu2 root(&sink);
    ASSERT_TRUE(Build(root, false));
    root.SetReady();
    // Choosing "Default" of a default/always/never list stores 4294967295.
    CDovMenu2* useBurrow = At(&root, "System Settings/Burrow/Use Burrow");
    ASSERT_NE(useBurrow, nullptr);
    useBurrow->SetValue("1");
    EXPECT_EQ(useBurrow->GetDisplayValue(false), "Always");
    At(useBurrow, "Default")->Select();
    useBurrow->Enter();
    EXPECT_EQ(DovGetSetting("burrow:UseBurrow", ""), "4294967295");
    EXPECT_EQ(useBurrow->GetDisplayValue(false), "Default");
    // The burrow and sealwire menus share one boundary notice.
    EXPECT_EQ(At(&root, "System Settings/Sealwire")->m_cCommandFilter, "burrow");
    EXPECT_TRUE(At(&root, "System Settings/Sealwire")->Has(MENU_BOUNDRY));
    // The phone book: its template is the first entry, and choosing a type shows its icon.
    CDovMenu2* book = root.FindByCommandFilter("phonebook");
    ASSERT_NE(book, nullptr);
    CDovMenu2* templ = book->GetChild(0);
    EXPECT_EQ(templ->m_cValue, "New Entry");
    EXPECT_EQ(templ->m_byRightIcon, 7) << "the type's icon was pushed while building";
    EXPECT_EQ(templ->FindByCommandFilter("proxy_id")->GetDisplayValue(false), "Automatic");
    EXPECT_EQ(templ->FindByCommandFilter("phonebook_type")->GetDisplayValue(false), "Work");
    // The main menu's icons.
    std::string icons;
    for (CDovMenu2* child : root.GetChildren())
        icons += std::to_string(child->m_byLeftIcon);
    EXPECT_EQ(icons, "23456");
}

} // namespace
