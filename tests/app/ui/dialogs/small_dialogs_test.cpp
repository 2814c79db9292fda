// The run-minimized question, the minimize and exit tips with their "do not show again"
// settings and launch options, and the guarded settings request.
#include "DialogTestSupport.h"
#include "DovDialogTexts.h"
#include "DovHeadless.h"

#include <QGroupBox>
#include <QLabel>

#include <cstdlib>
#include <filesystem>

namespace {

// The tests drive the phone through element notifications and request calls on m_ui, with
// g_dialogScript playing the user: its return value is the dialog's result. g_dialogsShown keeps
// the ids of the dialogs that opened, in order, so an exact list also proves that nothing else
// opened. MakeUI has to come before the first use of m_ui, and LoadMenus before a test expects to
// find menu items.
class SmallDialogs : public DialogFixture {
protected:
    void SetUp() override {
        DialogFixture::SetUp();
        // Runs after the base SetUp because it builds on m_folder. Code that follows the XDG
        // convention then keeps its per-user files in the test's folder instead of the real
        // user's, and the 1 replaces a value that is already set.
        setenv("XDG_CONFIG_HOME", (m_folder / "config").c_str(), 1);
    }
    void TearDown() override {
        unsetenv("XDG_CONFIG_HOME");
        DialogFixture::TearDown();
    }
    // The root menu's current menu is the account settings.
    bool ShowsAccountSettings() {
        CDovRootMenu2* root = m_ui->GetMenus()->GetRoot();
        // The null check is needed: with no current menu and no "proxy" item both sides would be
        // null, compare equal and report settings that are not there.
        return root->GetCurrent() != nullptr &&
               root->GetCurrent() == root->FindByCommandFilter("proxy");
    }
};

TEST_F(SmallDialogs, TheMinimizeTipShowsUntilTheUserSaysDoNotShowAgain) {
    MakeUI();
    // Fixes the tray as unavailable, so the outcome does not depend on the desktop the test runs
    // on.
    m_ui->SetTrayAvailableForTest(0);
    g_dialogScript = [](QDialog& dialog, DWORD) {
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Tip"));
        EXPECT_EQ(Control<QCheckBox>(dialog, "dont_show")->text(),
                  QStringLiteral("&Do not show this tip again"));
        return Click(dialog, "ok");
    };
    // Element 27 going to state 1 leads to dialog 395, the minimize tip. The script has answered
    // by the time the call returns, so the checks can follow directly.
    m_ui->NotifyElementState(27, 1);
    EXPECT_EQ(g_dialogsShown, std::vector<DWORD>{395});
    EXPECT_TRUE(m_ui->GetSkinnedWindow()->isMinimized()) << "the tip comes before minimizing";
    EXPECT_FALSE(m_ui->IsDialogOpen());
    m_ui->NotifyElementState(27, 1);
    EXPECT_EQ(g_dialogsShown, (std::vector<DWORD>{395, 395})) << "asked again until ticked";
    // The -1 is the default passed in, so getting it back means the setting has no value; a stored
    // 0 would fail here.
    EXPECT_EQ(DovGetSettingInt("minimize_tip_dialog:user_said_dont_show_again", -1), -1)
        << "nothing written";

    g_dialogScript = [](QDialog& dialog, DWORD) {
        Tick(dialog, "dont_show");
        return Click(dialog, "ok");
    };
    m_ui->NotifyElementState(27, 1);
    EXPECT_EQ(DovGetSettingInt("minimize_tip_dialog:user_said_dont_show_again", -1), 1);
    EXPECT_NE(HiveValue("minimize_tip_dialog:user_said_dont_show_again"), "<none>");
    // The list holds 395 three times by now. Clearing it lets the last check see this press alone.
    g_dialogsShown.clear();
    m_ui->NotifyElementState(27, 1);
    EXPECT_TRUE(g_dialogsShown.empty());
}

TEST_F(SmallDialogs, TheOpenDialogIsCancelledWhenThePhoneGoesHeadless) {
    MakeUI();
    m_ui->SetTrayAvailableForTest(0);
    bool closed = false;
    g_dialogScript = [&](QDialog& dialog, DWORD) {
        // A QDialog that was never shown is already invisible and its result starts as Rejected,
        // so without this show the check below would pass even if the switch did nothing.
        dialog.show();
        // Posted while the tip is up: the switch closes the tip, as the exit would.
        m_ui->NotifyRequestShowHeadless(1);
        closed = !dialog.isVisible() && dialog.result() == QDialog::Rejected;
        return dialog.result();
    };
    m_ui->NotifyElementState(27, 1);
    EXPECT_EQ(g_dialogsShown, std::vector<DWORD>{395});
    EXPECT_TRUE(closed);
    EXPECT_FALSE(m_ui->IsDialogOpen());
    // Headless is read through a free function rather than from m_ui, so it is switched back here
    // instead of being left on for whatever runs next.
    m_ui->NotifyRequestShowHeadless(0);
    EXPECT_FALSE(DovIsHeadless());
}

TEST_F(SmallDialogs, ClosingWithoutTickingShowsTheExitTipEachTime) {
    MakeUI();
    m_ui->SetTrayAvailableForTest(0);
    g_dialogScript = [](QDialog&, DWORD) { return 2; }; // closed without "ok"
    // Element 29 leads to dialog 396, the exit tip. With these settings the press minimizes the
    // phone instead of ending it, even when the tip is closed without "ok".
    m_ui->NotifyElementState(29, 1);
    m_ui->NotifyElementState(29, 1);
    EXPECT_EQ(g_dialogsShown, (std::vector<DWORD>{396, 396}));
    EXPECT_TRUE(m_ui->GetSkinnedWindow()->isMinimized());
    EXPECT_EQ(DovGetSettingInt("exit_tip_dialog:user_said_dont_show_again", -1), -1)
        << "nothing written";
    EXPECT_FALSE(m_ui->IsExiting());
}

TEST_F(SmallDialogs, TheExitTipSetsTheLaunchOptions) {
    MakeUI();
    LoadMenus();
    // The pointer is kept for the whole test, so the later checks see whether the dialog updated
    // this same menu item.
    CDovMenu2* launchItem = m_ui->GetMenus()->GetRoot()->FindByCommandFilter("launchonwinstart");
    ASSERT_NE(launchItem, nullptr);
    g_dialogScript = [](QDialog& dialog, DWORD) {
        EXPECT_FALSE(Control<QCheckBox>(dialog, "launch_on_start")->isChecked());
        EXPECT_FALSE(Control<QCheckBox>(dialog, "launch_hidden")->isChecked());
        EXPECT_EQ(Control<QGroupBox>(dialog, "launch_options")->title(),
                  QStringLiteral("Launch options"));
        Tick(dialog, "launch_on_start");
        Tick(dialog, "launch_hidden");
        Tick(dialog, "dont_show");
        return Click(dialog, "ok");
    };
    m_ui->ShowExitTip();
    EXPECT_EQ(g_dialogsShown, std::vector<DWORD>{396});
    // The three boxes land in three places: launch_on_start in the run-at-logon state,
    // launch_hidden in settings:StartMinimized, and dont_show in the tip's own setting.
    EXPECT_TRUE(CDovSIPUI::IsRunAtLogon());
    EXPECT_EQ(DovGetSettingInt("settings:StartMinimized", -1), 1);
    EXPECT_EQ(DovGetSettingInt("exit_tip_dialog:user_said_dont_show_again", -1), 1);
    EXPECT_EQ(launchItem->m_dwValue, 1u) << "the menus show the new launch option";
    m_ui->ShowExitTip();
    // Still the one entry from the first call: the stored 1 kept the second tip away.
    EXPECT_EQ(g_dialogsShown.size(), 1u);

    // Shown again, it starts from the options as they are and can take them back.
    DovSetSettingInt("exit_tip_dialog:user_said_dont_show_again", 0, true);
    g_dialogScript = [](QDialog& dialog, DWORD) {
        EXPECT_TRUE(Control<QCheckBox>(dialog, "launch_on_start")->isChecked());
        EXPECT_TRUE(Control<QCheckBox>(dialog, "launch_hidden")->isChecked());
        Tick(dialog, "launch_on_start", false);
        Tick(dialog, "launch_hidden", false);
        return Click(dialog, "ok");
    };
    m_ui->ShowExitTip();
    EXPECT_FALSE(CDovSIPUI::IsRunAtLogon());
    // Unticking writes a 0 rather than removing the setting, which would give the default -1.
    EXPECT_EQ(DovGetSettingInt("settings:StartMinimized", -1), 0);
    EXPECT_EQ(launchItem->m_dwValue, 0u);
}

TEST_F(SmallDialogs, ButtonOptionsHeadlessAndAnOpenDialogKeepTheTipsAway) {
    // The expected ids follow the call order, minimize tip first. Hiding on minimize drops 395
    // alone, exiting on hide drops both, and headless drops both whatever the buttons do.
    const struct {
        const char* settings;
        bool headless;
        std::vector<DWORD> shown;
    } cases[] = {
        {"", false, {395, 396}},
        {"[settings]\nminimize_button_hides=1\n", false, {396}},
        {"[settings]\nhide_button_exits=1\n", false, {}},
        {"", true, {}},
    };
    for (const auto& c : cases) {
        Load(c.settings);
        MakeUI();
        if (c.headless) DovSetHeadless();
        g_dialogsShown.clear();
        m_ui->ShowMinimizeTip();
        m_ui->ShowExitTip();
        // Cleared before the checks and the next row, so that one row's headless state does not
        // silence the tips of another.
        DovClearHeadless();
        EXPECT_EQ(g_dialogsShown, c.shown) << c.settings;
        // Gives up the row's reference and forgets the pointer, so the released UI is not used
        // again before MakeUI supplies the next one.
        m_ui->Unreference();
        m_ui = nullptr;
        // Both options go back to 0 by name, because a row that sets one does not mention the
        // other and a loaded 1 could carry over.
        Load("[settings]\nminimize_button_hides=0\nhide_button_exits=0\n");
    }
    MakeUI();
    g_dialogsShown.clear();
    // The two calls are made from inside the open minimize tip. Had either dialog opened, its id
    // would join the list and the exact comparison below would fail.
    g_dialogScript = [this](QDialog&, DWORD id) {
        // Another modal dialog is up: neither tip nor question opens over it.
        if (id == 395) {
            m_ui->ShowExitTip();
            m_ui->OfferRunMinimized();
        }
        return 0;
    };
    // The question is switched on so that its absence can be put down to the open dialog and not
    // to the setting.
    DovSetSettingInt("settings:ShowRunMinimizedDialog", 1, true);
    m_ui->ShowMinimizeTip();
    EXPECT_EQ(g_dialogsShown, std::vector<DWORD>{395});
}

TEST_F(SmallDialogs, TheRunMinimizedAnswerSetsHowThePhoneStarts) {
    // "yes" stores StartMinimized 1 and USBOffHookPopToTop 0, and "no" stores the reverse. Ticking
    // please_remember changes neither of them; it turns the asking off.
    const struct {
        const char* button;
        bool remember;
        int startMinimized, popToTop, askAgain;
    } cases[] = {
        {"yes", false, 1, 0, 1},
        {"no", false, 0, 1, 1},
        {"yes", true, 1, 0, 0},
        {"no", true, 0, 1, 0},
    };
    for (const auto& c : cases) {
        MakeUI();
        // Set again for each row, as a remembered answer leaves it at 0. Where the answer is not
        // remembered it stays 1, so the silence of the second offer comes from the once-per-run
        // rule and not from this setting.
        DovSetSettingInt("settings:ShowRunMinimizedDialog", 1, true);
        g_dialogsShown.clear();
        g_dialogScript = [&c](QDialog& dialog, DWORD) {
            EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Start minimized?"));
            if (c.remember) Tick(dialog, "please_remember");
            return Click(dialog, c.button);
        };
        m_ui->OfferRunMinimized();
        m_ui->OfferRunMinimized(); // once per run
        EXPECT_EQ(g_dialogsShown, std::vector<DWORD>{373}) << c.button;
        EXPECT_EQ(DovGetSettingInt("settings:StartMinimized", -1), c.startMinimized);
        EXPECT_EQ(DovGetSettingInt("settings:USBOffHookPopToTop", -1), c.popToTop);
        EXPECT_EQ(DovGetSettingInt("settings:ShowRunMinimizedDialog", -1), c.askAgain);
        // The answer also acts on the running phone at once, and a new UI for each row lets "no"
        // find a window that an earlier "yes" did not minimize.
        EXPECT_EQ(m_ui->GetSkinnedWindow()->isMinimized(), c.startMinimized == 1) << c.button;
        m_ui->Unreference();
        m_ui = nullptr;
    }
    // Not offered unless the configuration asks for it.
    MakeUI();
    // This UI has not offered anything yet, so the once-per-run rule cannot explain the empty list
    // below.
    DovSetSettingInt("settings:ShowRunMinimizedDialog", 0, true);
    g_dialogsShown.clear();
    m_ui->OfferRunMinimized();
    EXPECT_TRUE(g_dialogsShown.empty());
}

TEST_F(SmallDialogs, SettingsRequestsWithinFiveSecondsOpenTheSettingsOnce) {
    MakeUI();
    // A refused request leaves the tick at 0 and starts no waiting time, which is why the next
    // request passes although the clock has not moved.
    m_ui->NotifyRequestSettingsDialog();
    EXPECT_EQ(m_ui->GetLastSettingsDialogTick(), 0u) << "refused before the menus load";
    LoadMenus();
    CDovRootMenu2* root = m_ui->GetMenus()->GetRoot();
    m_ui->NotifyRequestSettingsDialog();
    EXPECT_TRUE(ShowsAccountSettings());
    EXPECT_TRUE(m_ui->GetMenus()->IsMenuDisplayShown());
    // The tick is the test clock g_dialogNow, still at its start. The five seconds count from
    // here.
    EXPECT_EQ(m_ui->GetLastSettingsDialogTick(), 100000u);

    // Leaves the account settings, so that finding them again proves that the next request opened
    // them.
    root->ShowRoot();
    // At 104999 the last opening is 4999 ms old and the request is refused; at 105000 it is 5000
    // ms old and passes. The refused request must not renew the tick, or the one a millisecond
    // later would be refused too.
    g_dialogNow += 4999;
    m_ui->NotifyRequestSettingsDialog();
    EXPECT_FALSE(ShowsAccountSettings());
    g_dialogNow += 1;
    m_ui->NotifyRequestSettingsDialog();
    EXPECT_TRUE(ShowsAccountSettings());
    EXPECT_EQ(m_ui->GetLastSettingsDialogTick(), 105000u);

    // A cleared tick (the provisioning dialog's "use existing account", F8) passes at once.
    root->ShowRoot();
    g_dialogNow += 10;
    // Just 10 ms have passed since the last opening, so without the cleared tick this request
    // would be refused.
    m_ui->SetLastSettingsDialogTick(0);
    m_ui->NotifyRequestSettingsDialog();
    EXPECT_TRUE(ShowsAccountSettings());

    root->ShowRoot();
    // With the tick cleared the five-second rule cannot be the cause, so the refusal below is due
    // to AllowSettingsDialog alone.
    m_ui->SetLastSettingsDialogTick(0);
    DovSetSettingInt("settings:AllowSettingsDialog", 0, true);
    m_ui->NotifyRequestSettingsDialog();
    EXPECT_FALSE(ShowsAccountSettings());
}

} // namespace
