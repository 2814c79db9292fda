// A settings reload by kind reaches exactly the components of that kind, in order, and none
// at all while a peer is missing.
#include "DialogTestSupport.h"

#include <QGuiApplication>

#include <string>
#include <vector>

namespace {

// Every peer writes its reload calls into one shared log, so the order across them shows.
std::vector<std::string> g_log;

// Only the reload call is overridden here, so a call to another method of the peer leaves no trace
// in the log.
template <class Nothing> class LoggingPeer final : public CKoReferenced<Nothing> {
public:
    explicit LoggingPeer(const char* name) : m_name(name) {}
    HRESULT NotifyReloadSettings() override {
        g_log.push_back(m_name + ".reload");
        return S_OK;
    }

private:
    std::string m_name;
};

// The two notifications log under different names, which lets the table below tell a full reload
// (kind 0) from a mere change (kinds 1 and 2).
class LoggingSIP final : public CKoReferenced<CKoNothingIDovSIPProtocol> {
public:
    HRESULT NotifyReloadSettings() override {
        g_log.push_back("sip.reload");
        return S_OK;
    }
    HRESULT NotifySettingsChanged() override {
        g_log.push_back("sip.changed");
        return S_OK;
    }
};

class SettingsReload : public DialogFixture {
protected:
    void SetUp() override {
        DialogFixture::SetUp();
        // The log is shared by the whole process and outlives each fixture, so entries from an
        // earlier test must go first.
        g_log.clear();
        MakeUI();
        m_ui->SetSIPProtocolForTest(&m_sip);
        m_ui->SetReloadPeersForTest(&m_audio, &m_rtp, &m_burrow, &m_murmur);
    }
    void TearDown() override {
        // The UI was given plain addresses of this fixture's members. They are taken back before
        // the base teardown, which then runs with no peer attached.
        m_ui->SetSIPProtocolForTest(nullptr);
        m_ui->SetReloadPeersForTest(nullptr, nullptr, nullptr, nullptr);
        DialogFixture::TearDown();
    }

    LoggingSIP m_sip;
    LoggingPeer<CKoNothingIDovAudioManager> m_audio{"audio"};
    LoggingPeer<CKoNothingIDovRTPManager> m_rtp{"rtp"};
    LoggingPeer<CKoNothingIDovBurrow> m_burrow{"burrow"};
    LoggingPeer<CKoNothingIDovMurmur> m_murmur{"murmur"};
};

TEST_F(SettingsReload, EachKindTellsItsComponentsInOrder) {
    const struct {
        DWORD kind;
        std::vector<std::string> calls;
    } cases[] = {
        {0, {"audio.reload", "rtp.reload", "sip.reload"}},
        {1, {"sip.changed"}},
        {2, {"burrow.reload", "sip.changed"}},
        {3, {}},
        {4, {"murmur.reload"}},
        {5, {}},
    };
    for (const auto& c : cases) {
        // Clearing per row makes each comparison see the calls of one kind only.
        g_log.clear();
        m_ui->NotifyReloadSettingsByType(c.kind);
        EXPECT_EQ(g_log, c.calls) << "kind " << c.kind;
    }
}

TEST_F(SettingsReload, KindZeroRereadsTheWindowsSettings) {
    const bool kept = m_ui->AreLettersKept();
    // Storing the opposite of the current state makes the check below hold whichever way the
    // setting started.
    DovSetSetting("settings:LettersToDigitMode", kept ? "1" : "0", true);
    m_ui->NotifyReloadSettingsByType(0);
    EXPECT_NE(m_ui->AreLettersKept(), kept);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << "the wait cursor is given back";
}

TEST_F(SettingsReload, NothingHappensWhileAPeerIsMissing) {
    // One null among the four peers is enough. Even kind 1, which calls only the SIP peer, must
    // then stay silent.
    m_ui->SetReloadPeersForTest(&m_audio, &m_rtp, &m_burrow, nullptr);
    for (DWORD kind = 0; kind < 5; ++kind)
        m_ui->NotifyReloadSettingsByType(kind);
    EXPECT_TRUE(g_log.empty());
}

TEST_F(SettingsReload, KindOneForgetsTheRegisteredAccounts) {
    m_ui->NotifyRegisterForProxyID(2, 2);
    // Without this check the last line could pass for an account that was never registered.
    ASSERT_TRUE(m_ui->IsAccountRegistered(2));
    m_ui->NotifyReloadSettingsByType(1);
    EXPECT_FALSE(m_ui->IsAccountRegistered(2));
}

TEST_F(SettingsReload, KindThreeBringsTheLaunchItemUpToDate) {
    setenv("XDG_CONFIG_HOME", (m_folder / "config").c_str(), 1);
    LoadMenus();
    CDovMenu2* launchItem = m_ui->GetMenus()->GetRoot()->FindByCommandFilter("launchonwinstart");
    ASSERT_NE(launchItem, nullptr);
    ASSERT_TRUE(CDovSIPUI::SetRunAtLogon(true));
    // Switching on and then off again shows that the item follows the real state in both
    // directions.
    m_ui->NotifyReloadSettingsByType(3);
    EXPECT_EQ(launchItem->m_dwValue, 1u);
    ASSERT_TRUE(CDovSIPUI::SetRunAtLogon(false));
    m_ui->NotifyReloadSettingsByType(3);
    EXPECT_EQ(launchItem->m_dwValue, 0u);
    unsetenv("XDG_CONFIG_HOME");
}

} // namespace
