// The custom login: which fields are asked and in which rows, where each value is stored under
// each server and Remember choice, what the dialog accepts, and that a Cancel stores nothing.
// First: Qt's keywords must not meet the interface tables.
#include "DovSIPUI.h"

#include "DovCustomLoginDialog.h"
#include "DovHeadless.h"
#include "DovPasswords.h"
#include "PlatformPrompt.h"
#include "UITestSupport.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

uint64_t g_now = 100000;
uint64_t TestClock() {
    return g_now;
}

using CSIPStandIn = CKoReferenced<CKoRecordingIDovSIPProtocol>;
using CHTTPStandIn = CKoReferenced<CKoRecordingIDovHTTPCalls>;
using Calls = std::vector<std::string>;

// Records the message boxes asked for and answers OK.
class RecordingPrompts final : public platform::PromptService {
public:
    platform::PromptAnswer ShowMessage(const platform::PromptMessage& message) override {
        m_shown.push_back(message.caption + "|" + message.text);
        return platform::PromptAnswer::Ok;
    }
    int ChooseFromList(const platform::PromptChoice&) override { return -1; }
    std::vector<std::string> m_shown;
};

class CustomLoginTest : public BuiltinSettingsFixture {
protected:
    void SetUp() override {
        BuiltinSettingsFixture::SetUp();
        g_now = 100000;
        DovClearHeadless();
        m_sip = new CSIPStandIn;
        m_http = new CHTTPStandIn;
        m_prompts = std::make_shared<RecordingPrompts>();
        platform::SetPromptService(m_prompts);
    }
    void TearDown() override {
        platform::SetPromptService(nullptr);
        if (m_ui != nullptr) m_ui->Unreference();
        m_sip->Unreference();
        m_http->Unreference();
        BuiltinSettingsFixture::TearDown();
    }
    // The UI reads the login options when made: set them first.
    void MakeUI() {
        m_ui = new CDovSIPUI();
        m_ui->SetClockForTest(TestClock);
        m_ui->SetStatusStreamForTest(nullptr);
        m_ui->SetSIPProtocolForTest(m_sip);
        m_ui->SetHTTPCallsForTest(m_http);
        m_ui->CreateSkinnedWindow();
        m_sip->Clear();
    }
    void Set(const char* key, const char* value) { m_store->SetSetting(key, value, true); }
    // Runs one request for the dialog with script acting on it; the dialog's result (0: it
    // did not open).
    int RunDialog(const std::function<void(CDovCustomLoginDialog&)>& script, bool byLink = false) {
        int result = 0;
        m_ui->SetCustomLoginRunnerForTest([&](CDovCustomLoginDialog& dialog) {
            script(dialog);
            result = dialog.result();
            return result;
        });
        if (byLink)
            m_ui->OpenURL("custom_login");
        else
            m_ui->NotifyRequestCustomLoginDialog();
        return result;
    }
    static void Type(CDovCustomLoginDialog& dialog, int field, const QString& text) {
        ASSERT_NE(dialog.Edit(field), nullptr);
        dialog.Edit(field)->setText(text);
        emit dialog.Edit(field)->textEdited(text);
    }
    std::string HiveBytes() {
        std::ifstream file(platform::RegHiveFile(platform::RegHive::CurrentUser), std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    CDovSIPUI* m_ui = nullptr;
    CSIPStandIn* m_sip = nullptr;
    CHTTPStandIn* m_http = nullptr;
    std::shared_ptr<RecordingPrompts> m_prompts;
};

TEST_F(CustomLoginTest, AtLeastTwoFieldsAreAskedAndBadOrdersFallBackToTheNaturalOrder) {
    struct Case {
        const char* ask;   // AskFor display, user, authorization, password as 0/1
        const char* order; // order keys of the four fields
        std::array<int, 4> positions;
    };
    const Case cases[] = {
        {"0000", "1234", {0, 1, 0, 2}}, // none asked: user name and password
        {"1000", "1234", {1, 0, 0, 2}}, // one asked: the password joins
        {"0001", "1234", {0, 1, 0, 2}}, {"1111", "4321", {4, 3, 2, 1}},
        {"1111", "1134", {1, 2, 3, 4}}, // a repeated row
        {"0111", "9231", {0, 2, 3, 1}}, // the unasked field's order does not count
        {"0101", "0312", {0, 1, 0, 2}}, // rows beyond the count
    };
    const char* askKeys[] = {"custom_login:AskForDisplayName", "custom_login:AskForUsername",
                             "custom_login:AskForAuthorizationUsername",
                             "custom_login:AskForPassword"};
    for (const Case& c : cases) {
        for (int field = 0; field < kDovLoginFields; ++field) {
            Set(askKeys[field], std::string(1, c.ask[field]).c_str());
            Set(DovLoginFieldInfo(field).orderKey, std::string(1, c.order[field]).c_str());
        }
        CDovCustomLogin login;
        login.LoadOptions();
        EXPECT_EQ(login.Positions(), c.positions) << c.ask << " " << c.order;
        int asked = 0;
        for (int p : c.positions)
            asked += p != 0 ? 1 : 0;
        EXPECT_EQ(login.m_nCustomLoginFields, static_cast<unsigned>(asked)) << c.ask;
    }
}

TEST_F(CustomLoginTest, StorageRulesFollowTheServerRememberAndDoNotAskAgain) {
    enum Where { kNone, kMemory, kRegistry };
    struct Case {
        const char* server;
        bool remember, offered, ticked;
        const char* serverAfter; // "custom_login:Server" in the registry ("" none)
        Where account;           // where the account keys went
    };
    const Case cases[] = {
        {"MEMORY", true, false, false, "", kMemory},
        {"registry", true, false, false, "", kRegistry},
        {"REGISTRY", false, false, false, "", kMemory}, // not remembered: this run only
        {"http://login.test/$user$", true, false, false, "", kNone},
        {"http://login.test/", false, false, false, "", kNone},
        {"MEMORY", false, true, true, "REGISTRY", kRegistry}, // the box writes them all
        {"REGISTRY", false, true, false, "MEMORY", kMemory},
        {"http://login.test/", true, true, true, "REGISTRY", kRegistry},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(++n);
        TearDown();
        SetUp();
        Set("custom_login:Server", c.server);
        Set("custom_login:SaveToProxy", "2");
        // Earlier remembered values, to be forgotten when the box is clear.
        m_store->SetSetting("custom_login:Username", "old", false);
        m_store->SetPasswordSetting("custom_login:Password", "old-pw", false);
        CDovCustomLogin login;
        login.LoadOptions();
        login.m_bRemember[eDovLoginUsername] = login.m_bRemember[eDovLoginPassword] = c.remember;
        login.m_bSaveToRegistry = c.ticked;
        login.m_cValues[eDovLoginUsername] = "bob";
        login.m_cValues[eDovLoginPassword] = "s3cret";
        login.StoreAll(c.offered);

        EXPECT_EQ(HiveValue("custom_login:Server"), *c.serverAfter ? c.serverAfter : "<none>");
        EXPECT_EQ(HiveValue("custom_login:Username"), c.remember ? "bob" : "<none>");
        uint32_t type = 0;
        const std::string remembered = HiveValue("custom_login:Password", &type);
        if (c.remember) {
            // Only the enciphered form reaches the registry.
            EXPECT_EQ(type, 3u); // REG_BINARY
            EXPECT_EQ(remembered.size(), kDovStoredPasswordBytes);
            EXPECT_EQ(remembered.find("s3cret"), std::string::npos);
            EXPECT_STREQ(m_store->GetPasswordSetting("custom_login:Password", "").GetString(),
                         "s3cret");
        } else {
            EXPECT_EQ(remembered, "<none>");
        }
        const std::string user = HiveValue("general:Username2");
        const std::string password = HiveValue("general:Password2", &type);
        EXPECT_EQ(user, c.account == kRegistry ? "bob" : "<none>");
        EXPECT_EQ(MapValue("general:Username2") == "bob", c.account == kMemory);
        EXPECT_EQ(password != "<none>", c.account == kRegistry);
        if (c.account == kRegistry) {
            EXPECT_EQ(password.find("s3cret"), std::string::npos);
        }
        if (c.account != kNone) {
            EXPECT_STREQ(m_store->GetPasswordSetting("general:Password2", "").GetString(),
                         "s3cret");
        }
        EXPECT_EQ(HiveBytes().find("s3cret"), std::string::npos);
    }
}

TEST_F(CustomLoginTest, EmptyAndOverlongInputKeepTheLoginButtonOff) {
    Set("custom_login:Server", "MEMORY");
    MakeUI();
    const int result = RunDialog([&](CDovCustomLoginDialog& dialog) {
        QPushButton* loginButton = dialog.Button(kDovLoginIdLogin);
        EXPECT_EQ(loginButton->text(), QStringLiteral("Login")); // the section's texts
        EXPECT_FALSE(loginButton->isEnabled()); // nothing remembered: both edits empty
        Type(dialog, eDovLoginUsername, QStringLiteral("  bob \t"));
        Type(dialog, eDovLoginPassword, QStringLiteral("   "));
        EXPECT_FALSE(loginButton->isEnabled()); // blanks only
        dialog.OnCommand(kDovLoginIdLogin);
        EXPECT_EQ(dialog.result(), 0);
        Type(dialog, eDovLoginPassword, QString(int(kDovPasswordMaxBytes) + 1, QChar('x')));
        EXPECT_FALSE(loginButton->isEnabled()); // would be cut when stored
        // Three bytes each in UTF-8: the limit is in bytes, not characters.
        Type(dialog, eDovLoginPassword, QString(400, QChar(0x20AC)));
        EXPECT_FALSE(loginButton->isEnabled());
        Type(dialog, eDovLoginUsername, QString(257, QChar('b')));
        Type(dialog, eDovLoginPassword, QString(int(kDovPasswordMaxBytes), QChar('x')));
        EXPECT_FALSE(loginButton->isEnabled());
        Type(dialog, eDovLoginUsername, QStringLiteral("  bob \t"));
        EXPECT_TRUE(loginButton->isEnabled());
        // The password is never shown in clear; the other values are.
        EXPECT_EQ(dialog.Edit(eDovLoginPassword)->echoMode(), QLineEdit::Password);
        EXPECT_EQ(dialog.Edit(eDovLoginUsername)->echoMode(), QLineEdit::Normal);
        dialog.OnCommand(kDovLoginIdLogin);
    });
    EXPECT_EQ(result, kDovLoginResultLogin);
    EXPECT_STREQ(m_ui->GetCustomLogin().m_cValues[eDovLoginUsername].GetString(), "bob");
    EXPECT_EQ(MapValue("general:Username"), "bob");
    EXPECT_EQ(m_sip->Texts(), (Calls{"NotifyDoneCustomLoginDialog()", "NotifySettingsChanged()"}));
}

TEST_F(CustomLoginTest, CancelStoresNothingAndEndsTheProgramUnlessOpenedByTheLink) {
    Set("custom_login:Server", "REGISTRY");
    m_store->SetSetting("custom_login:Username", "alice", false);
    m_store->SetSetting("general:Username", "alice", false);
    MakeUI();
    const std::string hiveBefore = HiveBytes();
    const std::string mapBefore = MapValue("general:Username");
    auto editThenCancel = [&](CDovCustomLoginDialog& dialog) {
        EXPECT_EQ(dialog.Edit(eDovLoginUsername)->text(), QStringLiteral("alice"));
        Type(dialog, eDovLoginUsername, QStringLiteral("mallory"));
        Type(dialog, eDovLoginPassword, QStringLiteral("pw"));
        dialog.RememberBox(eDovLoginPassword)->setChecked(true);
        dialog.OnCommand(DovLoginFieldInfo(eDovLoginPassword).rememberId);
        dialog.reject(); // Escape is Cancel
    };
    // Through the "custom_login" link: the program goes on.
    EXPECT_EQ(RunDialog(editThenCancel, true), kDovLoginResultCancel);
    EXPECT_FALSE(m_ui->IsExiting());
    EXPECT_EQ(HiveBytes(), hiveBefore);
    EXPECT_EQ(MapValue("general:Username"), mapBefore);
    // Asked for again at once: refused for 5000 ms after the close.
    EXPECT_EQ(RunDialog([](CDovCustomLoginDialog&) { ADD_FAILURE(); }), 0);
    g_now += kDovLoginReopenDelayMs;
    EXPECT_EQ(RunDialog(editThenCancel), kDovLoginResultCancel);
    EXPECT_TRUE(m_ui->IsExiting());
    EXPECT_EQ(HiveBytes(), hiveBefore);
    EXPECT_EQ(MapValue("general:Username"), mapBefore);
}

TEST_F(CustomLoginTest, RequestsAreRefusedWhenNotAllowedHeadlessOrUnderAnotherDialog) {
    MakeUI();
    Set("settings:AllowCustomLoginDialog", "0");
    EXPECT_EQ(RunDialog([](CDovCustomLoginDialog&) { ADD_FAILURE(); }), 0);
    Set("settings:AllowCustomLoginDialog", "1");
    DovSetHeadless();
    EXPECT_EQ(RunDialog([](CDovCustomLoginDialog&) { ADD_FAILURE(); }), 0);
    DovClearHeadless();
    // A request from inside the open dialog is refused by the dialog-open flag.
    int opened = 0;
    EXPECT_EQ(RunDialog([&](CDovCustomLoginDialog& dialog) {
                  ++opened;
                  EXPECT_EQ(m_ui->GetCustomLoginDialog(), &dialog);
                  m_ui->NotifyRequestCustomLoginDialog();
                  dialog.done(kDovLoginResultCancel);
              }),
              kDovLoginResultCancel);
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(m_ui->GetCustomLoginDialog(), nullptr);
}

TEST_F(CustomLoginTest, ALoginServiceIsAskedInTurnAndCancelWithdrawsTheWait) {
    Set("custom_login:Server", "http://login.test/one");
    Set("custom_login:Server2", "http://login.test/two");
    MakeUI();
    const int result = RunDialog([&](CDovCustomLoginDialog& dialog) {
        dialog.RememberBox(eDovLoginUsername)->setChecked(true);
        Type(dialog, eDovLoginUsername, QStringLiteral("bob"));
        Type(dialog, eDovLoginPassword, QStringLiteral("pw"));
        dialog.OnCommand(kDovLoginIdLogin);
        EXPECT_EQ(dialog.result(), 0); // waits for the service
        EXPECT_FALSE(dialog.Edit(eDovLoginUsername)->isEnabled());
        dialog.OnCommand(kDovLoginIdLogin); // ignored while one is out
        // The first Cancel withdraws the wait: a late failure is ignored.
        dialog.OnCommand(kDovLoginIdCancel);
        EXPECT_EQ(dialog.result(), 0);
        EXPECT_FALSE(m_ui->IsAwaitingAccountAnswer());
        m_ui->NotifyCustomLoginFailed(1);
        // Again: the first service fails, the second is asked, then nothing is left.
        dialog.OnCommand(kDovLoginIdLogin);
        m_ui->NotifyCustomLoginFailed(1);
        EXPECT_EQ(dialog.result(), 0);
        m_ui->NotifyCustomLoginFailed(2);
    });
    EXPECT_EQ(result, kDovLoginResultLogin);
    const Calls expected{
        R"(LoadCustomLoginSettings(1, "", "bob", "", "pw"))",
        R"(LoadCustomLoginSettings(1, "", "bob", "", "pw"))",
        R"(LoadCustomLoginSettings(2, "", "bob", "", "pw"))",
    };
    EXPECT_EQ(m_http->Texts(), expected);
    EXPECT_EQ(m_prompts->m_shown,
              Calls{"Failed to load settings|Failed to load settings from server"});
    // Not kept here: only the remembered user name is written.
    EXPECT_EQ(HiveValue("custom_login:Username"), "bob");
    EXPECT_EQ(HiveValue("custom_login:Password"), "<none>");
    EXPECT_EQ(HiveValue("general:Username"), "<none>");
    EXPECT_FALSE(m_ui->IsExiting());
}

} // namespace

namespace {

TEST_F(CustomLoginTest, AServiceAnswerClosesTheDialogOrLeavesItOpenForAnotherTry) {
    Set("custom_login:Server", "http://login.test/one");
    MakeUI();
    const int result = RunDialog([&](CDovCustomLoginDialog& dialog) {
        Type(dialog, eDovLoginUsername, QStringLiteral("bob"));
        Type(dialog, eDovLoginPassword, QStringLiteral("pw"));
        dialog.OnCommand(kDovLoginIdLogin);
        m_ui->NotifyProvisioningAccountCreated("Success=0\nFailure=\"Wrong password\"\n", 1);
        EXPECT_EQ(dialog.result(), 0);
        EXPECT_TRUE(dialog.Edit(eDovLoginUsername)->isEnabled());
        // Nobody waits for this one: dropped.
        m_ui->NotifyProvisioningAccountCreated("Success=1\n", 1);
        EXPECT_EQ(dialog.result(), 0);
        dialog.OnCommand(kDovLoginIdLogin);
        m_ui->NotifyProvisioningAccountCreated(
            "Success=1\n[general]\nregistry:string:Domain1=sip.test\n", 1);
    });
    EXPECT_EQ(result, kDovLoginResultLogin);
    EXPECT_EQ(m_prompts->m_shown, Calls{"Account creation failed|Wrong password"});
    EXPECT_EQ(HiveValue("general:Domain1"), "sip.test");
    EXPECT_EQ(HiveValue("provisioning:ProvisioningSuccess"), "1");
    EXPECT_EQ(m_http->Texts().size(), 2u);
}

} // namespace

namespace {

TEST_F(CustomLoginTest, TheDoNotAskAgainDialogHasTwoRowsAndItsBoxKeepsTheValues) {
    Set("custom_login:DoNotAskAgainOption", "1");
    Set("custom_login:AskForAuthorizationUsername", "1");
    Set("custom_login:Server", "http://login.test/one");
    MakeUI();
    const int result = RunDialog([&](CDovCustomLoginDialog& dialog) {
        // Three fields asked, two rows: the third field has none.
        EXPECT_EQ(dialog.Edit(eDovLoginPassword), nullptr);
        EXPECT_FALSE(dialog.DoNotAskAgainBox()->isHidden());
        EXPECT_TRUE(dialog.DoNotAskAgainBox()->isChecked());
        Type(dialog, eDovLoginUsername, QStringLiteral("bob"));
        Type(dialog, eDovLoginAuthorizationUsername, QStringLiteral("bob-auth"));
        dialog.OnCommand(kDovLoginIdLogin); // to the service: the box only counts once stored
        m_ui->NotifyProvisioningAccountCreated("Success=1\n", 1);
    });
    EXPECT_EQ(result, kDovLoginResultLogin);
    EXPECT_EQ(HiveValue("custom_login:Server"), "REGISTRY");
    EXPECT_EQ(HiveValue("general:Username"), "bob");
    EXPECT_EQ(HiveValue("general:AuthorizationUsername"), "bob-auth");
    EXPECT_EQ(HiveValue("custom_login:Username"), "<none>"); // not remembered
}

} // namespace
