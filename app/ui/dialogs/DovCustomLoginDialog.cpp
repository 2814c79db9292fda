// The custom login dialog: its rows in the configured order, the texts of its section, and the
// commands of its buttons.
#include "DovCustomLoginDialog.h"

#include "DovDialogTexts.h"
#include "DovProxyInfo.h"
#include "DovSettings.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

namespace {

constexpr char kSection[] = "custom_login_dialog";

} // namespace

CDovCustomLoginDialog::CDovCustomLoginDialog(CDovCustomLogin& state,
                                             STDovCustomLoginActions actions, bool helpVisible,
                                             QWidget* owner)
    : QDialog(owner), m_state(state), m_actions(std::move(actions)) {
    // The section name doubles as the dialog's object name, and the same constant selects the
    // texts applied at the end.
    setObjectName(QString::fromLatin1(kSection));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    // Must run before the grid is filled, since it creates the labels, edits and Remember boxes
    // that the loop below places.
    BuildRows(m_state.Positions(), m_state.RowCount());
    auto* group = new QGroupBox(QStringLiteral("existing_account"), this);
    auto* grid = new QGridLayout(group);
    for (int field = 0; field < kDovLoginFields; ++field) {
        // A field without a row has null pointers for all three controls, so testing the edit
        // covers the label and the box too.
        if (m_pEdits[field] == nullptr) continue;
        // Read once per field, before the first addWidget makes the grid grow, so that the three
        // controls share one row.
        const int row = grid->rowCount();
        grid->addWidget(m_pLabels[field], row, 0);
        grid->addWidget(m_pEdits[field], row, 1);
        grid->addWidget(m_pRememberBoxes[field], row, 2);
    }
    layout->addWidget(group);
    m_pDoNotAskAgain = new QCheckBox(QStringLiteral("do_not_ask_again"), this);
    m_pDoNotAskAgain->setObjectName(QString::number(kDovLoginIdDoNotAskAgain));
    // The box is created even when it is not offered, so ReadControls, UpdateControls and
    // OnEditChanged can use it without a null test.
    m_pDoNotAskAgain->setVisible(CDovCustomLogin::OffersDoNotAskAgain());
    layout->addWidget(m_pDoNotAskAgain);
    BuildButtons(helpVisible);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* button :
         {m_pForgotPassword, m_pCreateNewAccount, m_pHelp, m_pLogin, m_pCancel})
        buttons->addWidget(button);
    layout->addLayout(buttons);
    DovApplyDialogTexts(this, kSection);
    // Comes last because it uses the do-not-ask-again box and, through OnEditChanged, the Login
    // button.
    UpdateControls();
}

// Row p holds the field at position p; a field without a row (more fields than rows) has no
// controls and keeps its value.
void CDovCustomLoginDialog::BuildRows(const std::array<int, kDovLoginFields>& positions, int rows) {
    // Rows start at 1, so a field that is not asked, at position 0, never matches. With two rows
    // and four fields at positions 1 to 4, the fields at 3 and 4 get no controls.
    for (int p = 1; p <= rows; ++p) {
        for (int field = 0; field < kDovLoginFields; ++field) {
            if (positions[field] != p) continue;
            const STDovLoginFieldInfo& info = DovLoginFieldInfo(field);
            m_pLabels[field] = new QLabel(QString::fromLatin1(info.labelName), this);
            m_pLabels[field]->setObjectName(QString::number(info.labelId));
            QLineEdit* edit = new QLineEdit(this);
            edit->setObjectName(QString::number(info.editId));
            // Only the password hides what is typed.
            edit->setEchoMode(field == eDovLoginPassword ? QLineEdit::Password : QLineEdit::Normal);
            m_pLabels[field]->setBuddy(edit);
            m_pEdits[field] = edit;
            // textEdited is emitted for the user's typing but not for setText, so filling the
            // edits in UpdateControls does not come back here.
            QObject::connect(edit, &QLineEdit::textEdited, this, [this] { OnEditChanged(); });
            // Also emitted when an edit loses the focus, which can happen when UpdateControls
            // disables it. The flag then stops ReadControls from running in the middle of that
            // update.
            QObject::connect(edit, &QLineEdit::editingFinished, this, [this] {
                if (!m_bUpdating) ReadControls();
            });
            auto* box = new QCheckBox(QString::fromLatin1(info.rememberName), this);
            box->setObjectName(QString::number(info.rememberId));
            m_pRememberBoxes[field] = box;
            // clicked is not emitted by setChecked, so UpdateControls cannot start this command.
            // The other Remember boxes have no handler and are picked up whenever ReadControls
            // runs next.
            if (field == eDovLoginPassword)
                QObject::connect(box, &QCheckBox::clicked, this, [this] {
                    OnCommand(DovLoginFieldInfo(eDovLoginPassword).rememberId);
                });
        }
    }
}

void CDovCustomLoginDialog::BuildButtons(bool helpVisible) {
    m_pForgotPassword = DovMakeDialogButton("forgot_password", kDovLoginIdForgotPassword, this);
    m_pCreateNewAccount =
        DovMakeDialogButton("create_new_account", kDovLoginIdCreateNewAccount, this);
    m_pHelp = DovMakeDialogButton("help", kDovLoginIdHelp, this);
    m_pLogin = DovMakeDialogButton("login", kDovLoginIdLogin, this);
    m_pLogin->setDefault(true);
    m_pCancel = DovMakeDialogButton("cancel", kDovLoginIdCancel, this);
    // A link button is shown only when its address is configured.
    m_pForgotPassword->setVisible(!DovGetSetting("custom_login:ForgotPasswordURL", "").IsEmpty());
    m_pCreateNewAccount->setVisible(
        !DovGetSetting("custom_login:CreateNewAccountURL", "").IsEmpty());
    m_pHelp->setVisible(helpVisible);
    for (QPushButton* button :
         {m_pForgotPassword, m_pCreateNewAccount, m_pHelp, m_pLogin, m_pCancel}) {
        // The command id is taken back from the object name, so each button must carry its id
        // there as a decimal number. A name that is no number would give 0, which OnCommand
        // ignores.
        const int id = button->objectName().toInt();
        QObject::connect(button, &QPushButton::clicked, this, [this, id] { OnCommand(id); });
    }
}

// Gives null for ids that are not buttons, including those of the check boxes.
QPushButton* CDovCustomLoginDialog::Button(int controlId) const {
    switch (controlId) {
    case kDovLoginIdLogin:
        return m_pLogin;
    case kDovLoginIdCancel:
        return m_pCancel;
    case kDovLoginIdForgotPassword:
        return m_pForgotPassword;
    case kDovLoginIdCreateNewAccount:
        return m_pCreateNewAccount;
    case kDovLoginIdHelp:
        return m_pHelp;
    default:
        return nullptr;
    }
}

// Judges the text now in the edits, not the values in the state, so it is right while the user is
// still typing. A field that is asked but has no row does not hold the login back.
bool CDovCustomLoginDialog::CanLogin() const {
    if (m_state.m_bCustomLoginPending) return false;
    for (int field = 0; field < kDovLoginFields; ++field) {
        if (m_pEdits[field] == nullptr) continue;
        if (DovCheckLoginText(field, DovTrimLoginText(DovKoText(m_pEdits[field]->text()))) !=
            EDovLoginInput::Ok)
            return false;
    }
    return true;
}

// Changes only what is enabled and leaves the state alone; the typed text reaches the state
// through ReadControls.
void CDovCustomLoginDialog::OnEditChanged() {
    const bool acceptable = CanLogin();
    m_pLogin->setEnabled(acceptable);
    m_pDoNotAskAgain->setEnabled(acceptable);
}

void CDovCustomLoginDialog::ReadControls() {
    for (int field = 0; field < kDovLoginFields; ++field) {
        if (m_pEdits[field] != nullptr)
            m_state.m_cValues[field] = DovTrimLoginText(DovKoText(m_pEdits[field]->text()));
        if (m_pRememberBoxes[field] != nullptr)
            m_state.m_bRemember[field] = m_pRememberBoxes[field]->isChecked();
    }
    m_state.m_bSaveToRegistry = m_pDoNotAskAgain->isChecked();
    // Cleaned before UpdateControls, so the edit shows the same name as the one kept in the state.
    CDovProxyInfo::CleanDisplayName(m_state.m_cValues[eDovLoginDisplayName]);
    UpdateControls();
}

void CDovCustomLoginDialog::UpdateControls() {
    m_bUpdating = true;
    const bool idle = !m_state.m_bCustomLoginPending;
    m_pDoNotAskAgain->setChecked(m_state.m_bSaveToRegistry);
    for (int field = 0; field < kDovLoginFields; ++field) {
        if (m_pEdits[field] == nullptr) continue;
        m_pRememberBoxes[field]->setChecked(m_state.m_bRemember[field]);
        m_pRememberBoxes[field]->setEnabled(idle);
        m_pEdits[field]->setEnabled(idle);
        const QString text = DovQText(m_state.m_cValues[field]);
        // setText moves the cursor to the end and clears the undo history, so it is called only
        // when the text differs, for example when "Ann " was trimmed to "Ann".
        if (m_pEdits[field]->text() != text) m_pEdits[field]->setText(text);
    }
    // Needs the edits already filled, because CanLogin reads their text.
    OnEditChanged();
    m_bUpdating = false;
}

// Does not call QDialog::reject, so Escape follows the Cancel rules: while a request is out the
// first press only withdraws it, and the next one closes the dialog.
void CDovCustomLoginDialog::reject() {
    OnCommand(kDovLoginIdCancel);
}

void CDovCustomLoginDialog::OnCommand(int controlId) {
    switch (controlId) {
    case kDovLoginIdLogin:
        if (m_state.m_bCustomLoginPending) return;
        // Comes before the check, so that CanLogin judges the trimmed and cleaned texts that will
        // be stored or posted.
        ReadControls();
        if (!CanLogin()) return; // empty or too long: the button was not meant to work
        if (CDovCustomLogin::IsStoredLocally()) {
            done(kDovLoginResultLogin);
            return;
        }
        // Set before the owner is called, so the controls are already disabled and a second Login
        // returns at once while the dialog stays open.
        m_state.m_bCustomLoginPending = true;
        UpdateControls();
        if (m_actions.login) m_actions.login();
        return;
    case kDovLoginIdCancel:
        if (!m_state.m_bCustomLoginPending) {
            done(kDovLoginResultCancel);
            return;
        }
        // The first Cancel only withdraws the wait; a late answer is then ignored.
        m_state.m_bCustomLoginPending = false;
        if (m_actions.withdraw) m_actions.withdraw();
        // The flag is already cleared, so the UpdateControls at the end of ReadControls enables
        // the edits and boxes again.
        ReadControls();
        return;
    case kDovLoginIdForgotPassword:
    case kDovLoginIdCreateNewAccount:
    case kDovLoginIdHelp:
        if (m_actions.link) m_actions.link(controlId);
        return;
    default:
        // This id comes from the field table through a function call and is no constant
        // expression, so it cannot be a case label.
        if (controlId == DovLoginFieldInfo(eDovLoginPassword).rememberId) ReadControls();
        return;
    }
}
