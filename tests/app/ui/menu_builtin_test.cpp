// The built-in menu definition: the tree it builds with and without the hidden settings,
// against the listing in tests/data, and the rows users rely on most, found by their labels.
#include "MenuTestSupport.h"

#include "UITestSupport.h"

#include <fstream>
#include <sstream>

namespace {

// Builds the program's menu tree from resource 100 and checks it as a whole dump against a stored
// listing, row by row through label paths, and by acting on a few items as a user would. A test
// gives a RecordingMenuSink to a CDovRootMenu2, fills that root with Build, then reaches items
// with At or FindByCommandFilter. The tree and the tests share one settings store: Build passes
// the hidden flag through it, and chosen values are read back from it.
class BuiltinMenu : public BuiltinSettingsFixture {
protected:
    // Builds the tree of the program's menu definition (resource 100).
    bool Build(CDovRootMenu2& root, bool hidden) {
        // The flag must be in the settings before Load runs, since Load is what reads it. It is
        // written for false too, so a tree built earlier in the same test cannot decide this one.
        DovSetSettingInt("menu_settings:LoadHiddenSettings", hidden ? 1 : 0, false);
        root.Load(nullptr, nullptr, 0); // reads the hidden flag; the body runs below
        const SoftdialResource* menu = FindResource("INI", 100);
        // A missing resource makes Build return false, and the callers' ASSERT_TRUE then stops the
        // test before an empty tree is searched.
        if (menu == nullptr) return false;
        return root.BuildFromText(reinterpret_cast<const char*>(menu->data), menu->size, nullptr);
    }
    // The item reached by a path of labels from the root ("System Settings/Network/...").
    static CDovMenu2* At(CDovMenu2* item, const std::string& path) {
        std::stringstream parts(path);
        std::string label;
        // Takes one label per turn, so "System Settings/Network" goes down two levels. A label
        // that contains a slash cannot be reached this way.
        while (item != nullptr && std::getline(parts, label, '/')) {
            CDovMenu2* found = nullptr;
            // The scan does not stop at a match, so of several children with the same label the
            // last one is taken.
            for (CDovMenu2* child : item->GetChildren())
                if (label == child->m_cLabel.GetString()) found = child;
            // With no match this becomes null, which ends the loop and is returned. The tests use
            // that null to show that a row is absent.
            item = found;
        }
        return item;
    }
};

std::string ReadFile(const std::string& path) {
    // A file that cannot be opened yields an empty string, so a missing listing shows up as a
    // failed comparison.
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST_F(BuiltinMenu, BuildsTheListedTree) {
    // Without the configuration's values, so that the listing shows the definition alone.
    m_store->GetSettingsMap().RemoveAll();
    RecordingMenuSink sink;
    // The root is given the sink's address, so the sink is declared first and is destroyed last.
    CDovRootMenu2 root(&sink);
    ASSERT_TRUE(Build(root, true)) << root.GetLoadError().GetString();
    const std::string dump = DumpMenu(&root);
    const std::string golden = ReadFile(SOFTDIAL_TEST_DATA "/menu_builtin_hidden.txt");
    EXPECT_EQ(dump, golden);
    // On a mismatch the actual tree goes to the test's temporary folder, where it can be compared
    // with the stored listing.
    if (dump != golden) std::ofstream(::testing::TempDir() + "menu_builtin_hidden.txt") << dump;
}

TEST_F(BuiltinMenu, HiddenItemsAppearOnlyWithTheHiddenSettings) {
    RecordingMenuSink sink;
    CDovRootMenu2 plain(&sink), hidden(&sink);
    ASSERT_TRUE(Build(plain, false));
    // The hidden tree is built last, so the flag was 1 just before this load. The check at the end
    // of the test that it reads 0 therefore shows that the load cleared it.
    ASSERT_TRUE(Build(hidden, true));
    // The bool is the expectation for the plain tree only; the one for the hidden tree is worked
    // out in the loop. "Proxy 1" is absent from the plain tree and present in the hidden one,
    // while the SIP keyboard row is absent from both.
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
        const bool never = std::string(row.path).find("SIP Keyboard") != std::string::npos;
        EXPECT_EQ(At(&hidden, row.path) != nullptr, !never) << row.path;
    }
    // The submenu itself exists in both trees; only its number of children depends on the flag.
    EXPECT_EQ(At(&plain, "User Settings/Import to Phonebook")->GetChildCount(), 1u);
    EXPECT_EQ(At(&hidden, "User Settings/Import to Phonebook")->GetChildCount(), 10u);
    // The default of 7 would come back if the setting were gone, so 0 means it is still there and
    // was reset.
    EXPECT_EQ(DovGetSettingInt("menu_settings:LoadHiddenSettings", 7), 0)
        << "the hidden settings show for one load only";
}

TEST_F(BuiltinMenu, RowsBindTheirSettingsWithTheirLimits) {
    RecordingMenuSink sink;
    CDovRootMenu2 root(&sink);
    ASSERT_TRUE(Build(root, true));
    // 0xFFFFFFFF is the largest DWORD, so such rows have no practical upper limit; the text and
    // password rows carry 0, 0xFFFFFFFF and 1 as well. For the RTP port, steps of 2 from 2 up to
    // 65534 stay on even numbers.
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
        // Leaves the test at the first missing row, because the item is dereferenced right below.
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
        // Items that bind no setting have nothing to check here.
        if (!item->m_cIniSetting.IsEmpty()) {
            // A result above 0 needs a colon with at least one character before it:
            // "hosts:ListenSIPPort" gives 5.
            EXPECT_GT(item->m_cIniSetting.Find(0, ':'), 0) << item->m_cIniSetting.GetString();
        }
    }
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
    // The display value is the label of the matching choice, not the stored "1".
    EXPECT_EQ(useBurrow->GetDisplayValue(false), "Always");
    // Select acts on the choice and Enter on the list that owns it, in that order. The result is
    // then read from the settings, not from the item, to show that it was really stored.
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
    // Both searches start at the template, so a row with the same filter elsewhere in the menus is
    // not what they ask for.
    EXPECT_EQ(templ->FindByCommandFilter("proxy_id")->GetDisplayValue(false), "Automatic");
    EXPECT_EQ(templ->FindByCommandFilter("phonebook_type")->GetDisplayValue(false), "Work");
    // The main menu's icons.
    std::string icons;
    // Joining the numbers checks icons, order and count at once: "23456" means five children with
    // icons 2 to 6.
    for (CDovMenu2* child : root.GetChildren())
        icons += std::to_string(child->m_byLeftIcon);
    EXPECT_EQ(icons, "23456");
}

} // namespace
