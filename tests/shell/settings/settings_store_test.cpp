// Settings store: precedence of registry, map, permanent marks and defaults; flags; writes,
// undo of in-memory overrides, typed accessors and the user-interface texts.
#include "KoIpAddress.h"
#include "SettingsFixture.h"

#include <string>

namespace {

using SettingsStore = SettingsFixture;

// Where a value of settings:Foo sits before a read; "-" means nowhere.
struct PrecedenceRow {
    const char* regDword;   // registry REG_DWORD as decimal text, or "-"
    const char* regText;    // registry REG_SZ, or "-"
    const char* map;        // map text, or "-"
    bool permanent;         // "[permanent]" mark in the map
    int32_t intResult;      // DovGetSettingInt (key, 99)
    const char* textResult; // DovGetSetting (key, "dflt")
};

// A REG_DWORD and a REG_SZ of the same name cannot both exist: rows use one or the other.
const PrecedenceRow kPrecedence[] = {
    {"-", "-", "-", false, 99, "dflt"},
    {"-", "-", "5", false, 5, "5"},
    {"7", "-", "5", false, 7, "5"}, // the text read ignores the DWORD
    {"7", "-", "5", true, 5, "5"},  // permanent: the registry is not read
    {"7", "-", "-", true, 99, "dflt"},
    {"-", "12", "5", false, 5, "12"}, // the integer read ignores a REG_SZ
    {"-", "12", "-", false, 99, "12"},
    {"-", "12", "5", true, 5, "5"},
    {"-", "", "5", false, 5, ""}, // an empty registry text still wins for text
    {"0", "-", "5", false, 0, "5"},
};

TEST_F(SettingsStore, PrecedenceTable) {
    int row = 0;
    for (const PrecedenceRow& r : kPrecedence) {
        SCOPED_TRACE(row++);
        TearDown();
        SetUp();
        std::string ini;
        if (std::string(r.map) != "-") ini += std::string("[settings]\nFoo=") + r.map + "\n";
        if (r.permanent) ini += "[permanent]\nsettings:Foo=1\n";
        Load(ini.c_str());
        if (std::string(r.regDword) != "-") WriteRegDWORD("settings:Foo", std::stoul(r.regDword));
        if (std::string(r.regText) != "-") WriteRegString("settings:Foo", r.regText);
        EXPECT_EQ(DovGetSettingInt("settings:Foo", 99), r.intResult);
        EXPECT_STREQ(DovGetSetting("settings:Foo", "dflt").GetString(), r.textResult);
        EXPECT_EQ(DovIsSettingPermanent("settings:Foo"), r.permanent);
    }
}

TEST_F(SettingsStore, KeysAreCaseBlindEverywhere) {
    Load("[Settings]\nFoo=5\n");
    WriteRegString("SETTINGS:BAR", "x");
    EXPECT_EQ(DovGetSettingInt("settings:foo", 0), 5);
    EXPECT_STREQ(DovGetSetting("settings:bar", "").GetString(), "x");
}

TEST_F(SettingsStore, RegistryReadCanBeRefused) {
    Load("[settings]\nFoo=map\n");
    WriteRegString("settings:Foo", "reg");
    EXPECT_STREQ(m_store->GetSetting("settings:Foo", "", false).GetString(), "map");
    EXPECT_STREQ(m_store->GetSetting("settings:Foo", "", true).GetString(), "reg");
}

struct FlagRow {
    const char* text;
    uint32_t value;
};
const FlagRow kFlags[] = {
    {"!0", 1},
    {"!1", 0},
    {"!7", 0},
    {"0x10", 16},
    {"abc", 0},
    {"-1", 0},
    {"0xFFFFFFFF", 0xFFFFFFFFu},
    {"", 0},
    {"  42 ", 42},
    {"4294967295", 0xFFFFFFFFu},
    {"4294967296", 0},
    {"12abc", 0},
    {"!", 1},
    {"!!1", 1},
    {"!0x0", 1},
    {"1 2", 0},
};

TEST(SettingsFlags, ParseFlagValueTable) {
    for (const FlagRow& row : kFlags) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(DovParseFlagValue(row.text), row.value);
    }
}

TEST_F(SettingsStore, MapNumbersReadThroughTheFlagRules) {
    Load("[s]\na=!0\nb=!1\nc=!7\nd=0x10\ne=abc\nf=-1\ng=0xFFFFFFFF\n");
    const std::pair<const char*, int32_t> expected[] = {
        {"s:a", 1}, {"s:b", 0}, {"s:c", 0}, {"s:d", 16}, {"s:e", 0}, {"s:f", 0}, {"s:g", -1}};
    for (const auto& [key, value] : expected) {
        SCOPED_TRACE(key);
        EXPECT_EQ(DovGetSettingInt(key, 99), value);
    }
    EXPECT_TRUE(DovGetSettingBool("s:a", false));
    EXPECT_FALSE(DovGetSettingBool("s:b", true));
    EXPECT_TRUE(DovGetSettingBool("s:missing", true));
}

TEST_F(SettingsStore, PermanenceRules) {
    Load("[permanent]\nsettings:Foo=1\n[settings]\nFoo=1\n");
    EXPECT_TRUE(DovIsSettingPermanent("settings:Foo"));
    EXPECT_TRUE(DovIsSettingPermanent("SETTINGS:FOO"));
    // A mark key is never permanent itself, nor is the empty key.
    EXPECT_FALSE(DovIsSettingPermanent("permanent:settings:Foo"));
    EXPECT_FALSE(DovIsSettingPermanent("Permanent:settings:Foo"));
    EXPECT_FALSE(DovIsSettingPermanent(""));
    // The registry form of a mark: a non-zero REG_DWORD.
    EXPECT_FALSE(DovIsSettingPermanent("settings:Bar"));
    WriteRegDWORD("permanent:settings:Bar", 1);
    EXPECT_TRUE(DovIsSettingPermanent("settings:Bar"));
    WriteRegDWORD("permanent:settings:Bar", 0);
    EXPECT_FALSE(DovIsSettingPermanent("settings:Bar"));
    // Unlocking removes only the map's mark.
    WriteRegDWORD("permanent:settings:Bar", 1);
    DovUnlockSetting("settings:Foo");
    DovUnlockSetting("settings:Bar");
    EXPECT_FALSE(DovIsSettingPermanent("settings:Foo"));
    EXPECT_TRUE(DovIsSettingPermanent("settings:Bar"));
}

TEST_F(SettingsStore, WritesThatChangeNothingDoNothing) {
    Load("[settings]\nText=abc\nNum=5\n");
    DovSetSetting("settings:Text", "abc", false);
    DovSetSettingInt("settings:Num", 5, false);
    EXPECT_EQ(HiveValue("settings:Text"), "<none>");
    EXPECT_EQ(HiveValue("settings:Num"), "<none>");
    // The same holds for a value that comes from the registry.
    WriteRegString("settings:Other", "x");
    DovSetSetting("settings:Other", "x", true);
    EXPECT_EQ(MapValue("settings:Other"), "<none>");
    EXPECT_EQ(HiveValue("settings:Other"), "x");
    // Text compares case-sensitively.
    DovSetSetting("settings:Text", "ABC", false);
    EXPECT_EQ(HiveValue("settings:Text"), "ABC");
}

TEST_F(SettingsStore, KeysWithNoValueAnywhereAlwaysChange) {
    DovSetSetting("settings:Empty", "", false);
    uint32_t type = 0;
    EXPECT_EQ(HiveValue("settings:Empty", &type), "");
    EXPECT_EQ(type, platform::kRegSz);
    DovSetSettingInt("settings:Zero", 0, false);
    EXPECT_EQ(HiveValue("settings:Zero", &type), std::string(4, '\0'));
    EXPECT_EQ(type, platform::kRegDword);
}

TEST_F(SettingsStore, MemoryAndRegistryWritesInTheHiveFile) {
    Load("[settings]\nFoo=1\n");
    DovSetSettingInt("settings:Foo", 3, false);
    uint32_t type = 0;
    std::string data = HiveValue("settings:Foo", &type);
    ASSERT_EQ(data.size(), 4u);
    EXPECT_EQ(type, platform::kRegDword);
    EXPECT_EQ(MapValue("settings:Foo"), "1");
    // A memory-only write removes the registry override and leaves the hive without it.
    DovSetSettingInt("settings:Foo", 4, true);
    EXPECT_EQ(HiveValue("settings:Foo"), "<none>");
    EXPECT_EQ(MapValue("settings:Foo"), "4");
    DovSetSetting("settings:Name", "reg", false);
    EXPECT_EQ(HiveValue("settings:Name", &type), "reg");
    EXPECT_EQ(type, platform::kRegSz);
    DovSetSetting("settings:Name", "mem", true);
    EXPECT_EQ(HiveValue("settings:Name"), "<none>");
    EXPECT_EQ(MapValue("settings:Name"), "mem");
    // Negative numbers in memory are their unsigned decimal text.
    DovSetSettingInt("settings:Neg", -1, true);
    EXPECT_EQ(MapValue("settings:Neg"), "4294967295");
    EXPECT_EQ(DovGetSettingInt("settings:Neg", 0), -1);
}

TEST_F(SettingsStore, UndoOfMemoryOverrides) {
    Load("[settings]\nKnown=X\n");
    DovSetSetting("settings:Known", "A", true);
    DovSetSetting("settings:Known", "B", true);
    DovSetSetting("settings:New", "A", true);
    DovSetSetting("settings:New", "B", true);
    EXPECT_EQ(MapValue("settings:Known"), "B");
    DovRemoveSettingOverride("settings:Known");
    DovRemoveSettingOverride("settings:New");
    EXPECT_EQ(MapValue("settings:Known"), "X");
    EXPECT_EQ(MapValue("settings:New"), "<none>");
    // The undo entry stays: a later override and removal restore the first value again.
    DovSetSetting("settings:Known", "C", true);
    DovRemoveSettingOverride("settings:Known");
    EXPECT_EQ(MapValue("settings:Known"), "X");
    // Removal also deletes a registry value of the key.
    WriteRegString("settings:Known", "R");
    DovRemoveSettingOverride("settings:Known");
    EXPECT_EQ(HiveValue("settings:Known"), "<none>");
}

TEST_F(SettingsStore, UIMessagesAreCachedOnFirstUse) {
    Load("[ui_messages]\nDialTone=\"Dial tone\"\nYourPhoneNumberIs=\"Number: \"\n");
    EXPECT_STREQ(DovGetUIMessage(0).GetString(), "Dial tone");
    EXPECT_STREQ(DovGetUIMessage(50).GetString(), "Number: ");
    EXPECT_STREQ(DovGetUIMessage(51).GetString(), "");
    EXPECT_STREQ(DovGetUIMessage(0xFFFFFFFF).GetString(), "");
    // Later changes of a cached text are not seen.
    DovSetSetting("ui_messages:DialTone", "Other", true);
    EXPECT_STREQ(DovGetUIMessage(0).GetString(), "Dial tone");
    // A number first asked for after the change reads the current text.
    DovSetSetting("ui_messages:Incoming", "Ring ring", false);
    EXPECT_STREQ(DovGetUIMessage(1).GetString(), "Ring ring");
}

TEST_F(SettingsStore, RectanglesAndColours) {
    Load("[win]\nx=10\ny=0xFFFFFFFE\nwidth=300\n[pen]\nr=0x1FF\nb=3\n");
    CDovRectangle rect = DovGetSettingRect("win");
    EXPECT_EQ(rect, CDovRectangle(10, -2, 300, 0));
    DovSetSettingRect("moved", CDovRectangle(1, 2, 3, 4), true);
    EXPECT_EQ(DovGetSettingRect("moved"), CDovRectangle(1, 2, 3, 4));
    EXPECT_EQ(MapValue("moved:height"), "4");
    // Low byte of each part; missing parts from the default; the default's high byte dropped.
    EXPECT_EQ(DovGetSettingColour("pen", 0xAA00CC00u), 0x0003CCFFu);
    EXPECT_EQ(DovGetSettingColour("none", 0xFF123456u), 0x00123456u);
}

TEST(DovRectangle, Operations) {
    CDovRectangle rect(10, 20, 30, 40);
    EXPECT_TRUE(rect.Contains(10, 20));
    EXPECT_TRUE(rect.Contains(39, 59));
    EXPECT_FALSE(rect.Contains(40, 59));
    EXPECT_FALSE(rect.Contains(39, 60));
    EXPECT_FALSE(rect.Contains(9, 30));
    rect.Grow(5, -10);
    rect.Offset(-10, 1);
    EXPECT_EQ(rect, CDovRectangle(0, 21, 35, 30));
    RECT edges;
    rect.ToRECT(&edges);
    EXPECT_EQ(edges.left, 0);
    EXPECT_EQ(edges.top, 21);
    EXPECT_EQ(edges.right, 35);
    EXPECT_EQ(edges.bottom, 51);
    CDovRectangle empty;
    EXPECT_FALSE(empty.Contains(0, 0));
    EXPECT_TRUE(CDovRectangle(INT32_MAX - 1, 0, 10, 1).Contains(INT32_MAX, 0));
}

TEST_F(SettingsStore, AddressesAndPorts) {
    Load("[hosts]\nSIP=10.0.0.5:5070\nBare=10.0.0.6\nPort=5080\nZero=0\nHuge=70000\nNegative="
         "0xFFFFFFFF\n");
    CKoIPAddress address;
    m_store->GetSettingAddress("hosts:SIP", &address, "0.0.0.0", 0);
    EXPECT_STREQ(address.ToString(true).GetString(), "10.0.0.5:5070");
    m_store->GetSettingAddress("hosts:Bare", &address, "0.0.0.0", 5060);
    EXPECT_STREQ(address.ToString(true).GetString(), "10.0.0.6:5060");
    m_store->GetSettingAddress("hosts:Missing", &address, "127.0.0.1", 7);
    EXPECT_STREQ(address.ToString(true).GetString(), "127.0.0.1:7");
    // A non-zero setting wins; with 0 a port already set stays, else the default comes in.
    m_store->GetSettingPort("hosts:Port", &address, 9);
    EXPECT_EQ(address.GetPort(), 5080);
    m_store->GetSettingPort("hosts:Zero", &address, 9);
    EXPECT_EQ(address.GetPort(), 5080);
    address.SetPort(0);
    m_store->GetSettingPort("hosts:Zero", &address, 9);
    EXPECT_EQ(address.GetPort(), 9);
    // Numbers that are no port count as unset.
    m_store->GetSettingPort("hosts:Huge", &address, 11);
    EXPECT_EQ(address.GetPort(), 9);
    address.SetPort(0);
    m_store->GetSettingPort("hosts:Negative", &address, 11);
    EXPECT_EQ(address.GetPort(), 11);
}

TEST_F(SettingsStore, SettingsRootIsBounded) {
    EXPECT_FALSE(m_store->SetSettingsRoot(std::string(780, 'a').c_str()));
    EXPECT_FALSE(m_store->SetSettingsRoot(""));
    EXPECT_STREQ(m_store->GetSettingsRoot().GetString(), CDovSettingsStore::kDefaultSettingsRoot);
    std::string longest(779, 'b');
    EXPECT_TRUE(m_store->SetSettingsRoot(longest.c_str()));
    EXPECT_TRUE(m_store->SetSettingsRoot("SOFTWARE\\Other"));
    DovSetSetting("settings:Foo", "x", false);
    CKoString text;
    EXPECT_TRUE(KoRegReadString(HKEY_CURRENT_USER, "SOFTWARE\\Other", "settings:Foo", &text));
    EXPECT_EQ(HiveValue("settings:Foo"), "<none>");
}

TEST(SettingsWithoutStore, AccessorsGiveDefaults) {
    CDovSettingsStore* previous = DovSetSettingsStore(nullptr);
    EXPECT_STREQ(DovGetSetting("a:b", "d").GetString(), "d");
    EXPECT_EQ(DovGetSettingInt("a:b", 4), 4);
    EXPECT_FALSE(DovIsSettingPermanent("a:b"));
    DovSetSetting("a:b", "x", false);
    EXPECT_STREQ(DovGetUIMessage(0).GetString(), "");
    DovSetSettingsStore(previous);
}

} // namespace
