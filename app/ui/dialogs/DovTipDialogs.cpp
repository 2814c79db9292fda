// CDovSIPUI's small modal dialogs: whether to run minimized, the tips shown before the
// minimize and close buttons take the window away, and the guarded request for the settings.
#include "DovSIPUI.h"

#include "DovDialogTexts.h"
#include "DovHeadless.h"
#include "DovModalLoop.h"

#include <QCheckBox>
#include <QDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The settings request passes again this long after the last opening [ms].
constexpr uint64_t kSettingsDialogGuardMs = 5000;

// Controls are made with their text key as text and name; the dialog's section of the
// configuration then gives the text in the user's language.
QCheckBox* AddCheckBox(QWidget* parent, QLayout* layout, const char* key) {
    auto* box = new QCheckBox(QString::fromLatin1(key), parent);
    box->setObjectName(QString::fromLatin1(key));
    layout->addWidget(box);
    return box;
}

QPushButton* AddButton(QDialog* dialog, QBoxLayout* row, const char* key, int result) {
    auto* button = new QPushButton(QString::fromLatin1(key), dialog);
    button->setObjectName(QString::fromLatin1(key));
    row->addWidget(button);
    // A result of 0 leaves the button unconnected; the OK buttons of the tips use this to attach a
    // handler that saves the choices before it ends the dialog.
    if (result != 0)
        QObject::connect(button, &QPushButton::clicked, dialog,
                         [dialog, result] { dialog->done(result); });
    return button;
}

bool IsSet(const char* key) {
    return DovGetSettingInt(key, 0) != 0;
}

} // namespace

int CDovSIPUI::RunModalDialog(QDialog& dialog, DWORD templateId) {
    // Dialogs can nest, as the loop serves posted calls, so the one tracked before is put back at
    // the end. Being a QPointer, it turns null if that dialog was destroyed meanwhile.
    const QPointer<QDialog> outer = TrackDialog(&dialog);
    const int result = m_pfnRunDialog != nullptr ? m_pfnRunDialog(dialog, templateId)
                                                 : DovExecServingQueue(dialog);
    TrackDialog(outer);
    return result;
}

QPointer<QDialog> CDovSIPUI::TrackDialog(QDialog* dialog) {
    QPointer<QDialog> previous = m_pCurrentDialog;
    m_pCurrentDialog = dialog;
    return previous;
}

void CDovSIPUI::CloseOpenDialog() {
    // Rejecting ends the tracked dialog with result 0. OfferRunMinimized treats that like No; the
    // tips save nothing, as their writes hang on the OK click.
    if (m_pCurrentDialog != nullptr) m_pCurrentDialog->reject();
}

// ---- run minimized

void CDovSIPUI::OfferRunMinimized() {
    // The tick set at the end blocks a second offer, and m_bDialogOpen keeps the question from
    // opening over another of these dialogs. An absent setting reads as 0 and means no question.
    if (m_bShuttingDown || !IsSet("settings:ShowRunMinimizedDialog") || DovIsHeadless() ||
        m_bDialogOpen || m_qwRunMinimizedShownTick != 0)
        return;
    m_bDialogOpen = true;
    // Posted calls run inside the dialog's loop; the window (its owner) may go meanwhile.
    QPointer<QDialog> dialog = new QDialog(m_pWindow.get());
    auto* layout = new QVBoxLayout(dialog);
    DovAddDialogLabel(dialog, layout, "would_you_like");
    QCheckBox* remember = AddCheckBox(dialog, layout, "please_remember");
    remember->setChecked(m_bRunMinimizedRemember);
    // The choice goes to a member at each toggle because it is read after the dialog, and the box
    // with it, has been deleted.
    QObject::connect(remember, &QCheckBox::toggled, dialog,
                     [this](bool on) { m_bRunMinimizedRemember = on; });
    auto* row = new QHBoxLayout;
    layout->addLayout(row);
    // Yes ends with 1 and No with 2, while closing the dialog another way gives 0. The code below
    // compares with 1 alone, so 0 counts as No.
    AddButton(dialog, row, "yes", 1)->setDefault(true);
    AddButton(dialog, row, "no", 2);
    DovApplyDialogTexts(dialog, "run_minimized_dialog");
    m_hRunMinimizedDialog = dialog;
    const int result = RunModalDialog(*dialog, 373);
    m_hRunMinimizedDialog = nullptr;
    // The pointer is null when the owner window went during the loop and took the dialog along;
    // deleting null does nothing.
    delete dialog.data();
    if (m_bRunMinimizedRemember) DovSetSettingInt("settings:ShowRunMinimizedDialog", 0, false);
    // The two settings are written as opposites: Yes gives 1 and 0, every other result 0 and 1.
    DovSetSettingInt("settings:StartMinimized", result == 1 ? 1 : 0, false);
    DovSetSettingInt("settings:USBOffHookPopToTop", result == 1 ? 0 : 1, false);
    if (result == 1 && m_pWindow != nullptr) m_pWindow->showMinimized();
    // Non-zero marks the question as asked, whatever the clock says.
    m_qwRunMinimizedShownTick = std::max<uint64_t>(m_pfnClock(), 1);
    m_bDialogOpen = false;
}

// ---- the tips

void CDovSIPUI::ShowMinimizeTip() {
    // Either of m_bMinimizeHides and m_bHideExits suppresses this tip, while ShowExitTip looks at
    // the second alone. A missing setting reads as 0 and lets the tip appear.
    if (m_bShuttingDown || DovIsHeadless() || m_bDialogOpen || m_bMinimizeHides || m_bHideExits ||
        DovGetSettingInt("minimize_tip_dialog:user_said_dont_show_again", 0) == 1)
        return;
    m_bDialogOpen = true;
    QPointer<QDialog> dialog = new QDialog(m_pWindow.get());
    auto* layout = new QVBoxLayout(dialog);
    DovAddDialogLabel(dialog, layout, "main_text");
    QCheckBox* dontShow = AddCheckBox(dialog, layout, "dont_show");
    auto* row = new QHBoxLayout;
    layout->addLayout(row);
    QPushButton* ok = AddButton(dialog, row, "ok", 0);
    ok->setDefault(true);
    // The tick in dont_show counts only through OK; closing the dialog another way leaves the
    // setting as it was.
    QObject::connect(ok, &QPushButton::clicked, dialog, [dialog, dontShow] {
        if (dontShow->isChecked())
            DovSetSettingInt("minimize_tip_dialog:user_said_dont_show_again", 1, false);
        dialog->done(1);
    });
    DovApplyDialogTexts(dialog, "minimize_tip_dialog");
    RunModalDialog(*dialog, 395);
    delete dialog.data();
    m_bDialogOpen = false;
}

void CDovSIPUI::ShowExitTip() {
    if (m_bShuttingDown || DovIsHeadless() || m_bDialogOpen || m_bHideExits ||
        DovGetSettingInt("exit_tip_dialog:user_said_dont_show_again", 0) == 1)
        return;
    m_bDialogOpen = true;
    QPointer<QDialog> dialog = new QDialog(m_pWindow.get());
    auto* layout = new QVBoxLayout(dialog);
    DovAddDialogLabel(dialog, layout, "main_text");
    auto* group = new QGroupBox(QStringLiteral("launch_options"), dialog);
    group->setObjectName(QStringLiteral("launch_options"));
    layout->addWidget(group);
    auto* groupLayout = new QVBoxLayout(group);
    DovAddDialogLabel(group, groupLayout, "these_can_be");
    QCheckBox* onStart = AddCheckBox(group, groupLayout, "launch_on_start");
    QCheckBox* hidden = AddCheckBox(group, groupLayout, "launch_hidden");
    QCheckBox* dontShow = AddCheckBox(dialog, layout, "dont_show");
    // The boxes start from the state in force, so OK without a change writes the same choices
    // back.
    onStart->setChecked(IsRunAtLogon());
    hidden->setChecked(DovGetSettingInt("settings:StartMinimized", 0) == 1);
    auto* row = new QHBoxLayout;
    layout->addLayout(row);
    QPushButton* ok = AddButton(dialog, row, "ok", 0);
    ok->setDefault(true);
    QObject::connect(ok, &QPushButton::clicked, dialog, [this, dialog, onStart, hidden, dontShow] {
        // The choices are stored before the reload notice and the menu update, so whatever reads
        // them from there on finds the new state.
        SetRunAtLogon(onStart->isChecked());
        DovSetSettingInt("settings:StartMinimized", hidden->isChecked() ? 1 : 0, false);
        if (dontShow->isChecked())
            DovSetSettingInt("exit_tip_dialog:user_said_dont_show_again", 1, false);
        NotifyReloadSettingsByType(3);
        if (m_pMenus) m_pMenus->UpdateLaunchItem();
        dialog->done(1);
    });
    DovApplyDialogTexts(dialog, "exit_tip_dialog");
    RunModalDialog(*dialog, 396);
    delete dialog.data();
    m_bDialogOpen = false;
}

// ---- the settings request

HRESULT CDovSIPUI::NotifyRequestSettingsDialog() {
    // A refusal returns S_OK too, so the caller cannot tell it from an opening. An absent
    // AllowSettingsDialog counts as allowed.
    if (m_bShuttingDown || DovGetSettingInt("settings:AllowSettingsDialog", 1) == 0 ||
        DovIsHeadless() || m_bDialogOpen || !m_pMenus || !m_pMenus->IsMenuLoaded())
        return S_OK;
    const uint64_t now = m_pfnClock();
    // After an opening at 20000 ms a request at 24999 is dropped and one at 25000 passes. Dropped
    // requests do not move the tick, so repeating them does not prolong the wait. A tick of 0
    // means no opening yet.
    if (m_qwLastSettingsDialogTick != 0 &&
        now - m_qwLastSettingsDialogTick < kSettingsDialogGuardMs)
        return S_OK;
    // The menu button goes down as if pressed (which shows the menu display), then the
    // account settings are shown in it.
    CDovButton* menuButton = ButtonOf(eDovButtonAddress + 1);
    // Without a button, or with one already down, the handler is called directly with 1, the value
    // of a press.
    if (menuButton != nullptr && !menuButton->IsDown())
        menuButton->SetDown(true, true);
    else
        OnMenuElementState(eDovButtonAddress + 1, 1);
    if (CDovRootMenu2* root = m_pMenus->GetRoot()) root->ShowProxyMenu();
    m_qwLastSettingsDialogTick = now;
    return S_OK;
}
