// Settings commands: memory and registry writes, deletes, unlocks and menu commands.
#include "DovINIText.h"
#include "DovPasswords.h"
#include "DovSettingsCommands.h"
#include "SettingsFixture.h"

#include <string>
#include <vector>

namespace {

class RecordingMenuSink : public IDovMenuCommandSink {
public:
    void ApplyMenuCommand(const CKoString& command) override {
        m_commands.emplace_back(command.GetString());
    }
    std::vector<std::string> m_commands;
};

class SettingsCommands : public SettingsFixture {
protected:
    void Run(const char* text, const char* prefix, bool allowUnlock, IDovMenuCommandSink* sink) {
        CDovSettingsMap commands{true, 17, 10};
        DovParseINIText(text, &commands, false, true);
        DovExecuteSettingsCommands(prefix, commands, sink, allowUnlock);
    }
    RecordingMenuSink m_sink;
};

TEST_F(SettingsCommands, RegistryDwordWithPrefix) {
    Run("[apply_broadband_settings_g711u]\nregistry:dword:Order=\"1\"\n",
        "apply_broadband_settings_", false, nullptr);
    uint32_t type = 0;
    std::string data = HiveValue("g711u:Order", &type);
    EXPECT_EQ(type, platform::kRegDword);
    EXPECT_EQ(data, std::string("\x01\x00\x00\x00", 4));
    EXPECT_EQ(DovGetSettingInt("g711u:Order", 0), 1);
}

TEST_F(SettingsCommands, KindsAndModes) {
    Load("[s]\nGone=old\nLocked=1\n[permanent]\ns:Locked=1\n");
    Run("[s]\n"
        "memory:dword:Flag=!0\n"
        "memory:dword:Empty=\n"
        "registry:string:Name=\n"
        "memory:string:Text=hello\n"
        "memory:password:Secret=pw\n"
        "registry:password:Stored=pw2\n"
        "MEMORY:STRING:Upper=1\n"
        "other:string:Skipped=1\n"
        "memory:float:Skipped=1\n"
        "memory:string:=1\n"
        "memory::Skipped=1\n"
        "memory=1\n"
        "memory:string=1\n",
        "", false, nullptr);
    EXPECT_EQ(MapValue("s:Flag"), "1");
    EXPECT_EQ(MapValue("s:Empty"), "<none>");
    uint32_t type = 0;
    EXPECT_EQ(HiveValue("s:Name", &type), "");
    EXPECT_EQ(type, platform::kRegSz);
    EXPECT_EQ(MapValue("s:Text"), "hello");
    EXPECT_EQ(MapValue("s:Secret"), "pw");
    EXPECT_EQ(HiveValue("s:Stored").size(), kDovStoredPasswordBytes);
    EXPECT_STREQ(DovGetPasswordSetting("s:Stored", "").GetString(), "pw2");
    EXPECT_EQ(MapValue("s:Upper"), "1");
    EXPECT_EQ(MapValue("s:Skipped"), "<none>");
    EXPECT_EQ(m_store->GetSettingsMap().GetCount(), 7u);
}

TEST_F(SettingsCommands, DeleteAndUnlock) {
    Load("[s]\nA=1\nB=1\n[permanent]\ns:A=1\ns:B=1\n");
    DovSetSetting("s:C", "x", false);
    Run("[s]\nregistry:delete:C=0\nregistry:unlock:A=1\n", "", false, nullptr);
    EXPECT_EQ(HiveValue("s:C"), "x");
    EXPECT_TRUE(DovIsSettingPermanent("s:A")); // unlocking not allowed
    Run("[s]\nregistry:delete:C=1\nmemory:unlock:A=1\nmemory:unlock:B=0\n", "", true, nullptr);
    EXPECT_EQ(HiveValue("s:C"), "<none>");
    EXPECT_FALSE(DovIsSettingPermanent("s:A"));
    EXPECT_TRUE(DovIsSettingPermanent("s:B"));
}

TEST_F(SettingsCommands, MenuCommandsGoToTheSink) {
    const char* text = "[menus_main]\nmenu:show=1\nmenu:hide=0\nMENU:dial:now=!0\n"
                       "[_no_section]\nmenu:never=1\n"
                       "[other]\nmenu:elsewhere=1\n";
    Run(text, "menus_", false, &m_sink);
    EXPECT_EQ(m_sink.m_commands, (std::vector<std::string>{"show:main", "dial:now:main"}));
    m_sink.m_commands.clear();
    Run(text, "", false, &m_sink);
    EXPECT_EQ(m_sink.m_commands, (std::vector<std::string>{"show:menus_main", "dial:now:menus_main",
                                                           "elsewhere:other"}));
    // Without a sink menu commands are skipped, and never written as settings.
    Run(text, "", false, nullptr);
    EXPECT_EQ(MapValue("menus_main:show"), "<none>");
}

TEST_F(SettingsCommands, TextBeforeAnyHeaderIsIgnored) {
    Run("memory:string:Key=1\n", "", false, &m_sink);
    EXPECT_EQ(m_store->GetSettingsMap().GetCount(), 0u);
    // A prefix that takes a whole section name leaves an empty target section.
    Run("[apply_]\nmemory:string:Key=1\n", "apply_", false, &m_sink);
    EXPECT_EQ(MapValue(":Key"), "1");
}

TEST_F(SettingsCommands, StoreAppliesItsOwnSectionsWithoutUnlocking) {
    Load("[apply_dialup_settings_g729]\nmemory:dword:Enabled=0\nregistry:unlock:Enabled=1\n"
         "memory:delete:Enabled=1\n"
         "[apply_dialup_settings_menu]\nmenu:refresh=1\n"
         "[g729]\nEnabled=1\n[permanent]\ng729:Order=1\n");
    DovApplySettingsCommands("apply_dialup_settings_", &m_sink);
    // Commands run in the map's order: the write, then the delete that undoes it.
    EXPECT_EQ(MapValue("g729:Enabled"), "1");
    EXPECT_TRUE(DovIsSettingPermanent("g729:Order"));
    EXPECT_EQ(m_sink.m_commands, std::vector<std::string>{"refresh:menu"});
    Load("[apply_x_g729]\nmemory:dword:Enabled=0\n");
    m_store->ApplySettingsCommands("apply_x_", nullptr);
    EXPECT_EQ(MapValue("g729:Enabled"), "0");
}

} // namespace
