// The provisioning dialog: its controls by id, the texts of its section, what it enables while
// it waits for the provisioning inputs, and the commands of its buttons.
#include "DovProvisioningDialog.h"

#include "DovDialogTexts.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

namespace {

// Shows the provisioning form and passes the user's input to a CDovProvisioning state, which holds
// the values and the rules. Control runs in a circle: ReadControls copies the edits into the
// state, and UpdateControls writes the state back and enables what it permits. Requests and the
// account creation go out through the actions given to the constructor. OnCommand handles the
// three buttons, and reject joins the cancel path, so the dialog ends with one of its own result
// codes.
constexpr char kSection[] = "provisioning_dialog";

QLabel* MakeLabel(const char* name, int controlId, QWidget* parent) {
    auto* label = new QLabel(QString::fromLatin1(name), parent);
    label->setObjectName(QString::number(controlId));
    return label;
}

} // namespace

// The order at the end matters: the forced request may change the state that UpdateControls then
// shows, and the section's texts come last, when every label and button exists with its key as
// text.
CDovProvisioningDialog::CDovProvisioningDialog(CDovProvisioning& state,
                                               STDovProvisioningActions actions, QWidget* owner)
    : QDialog(owner), m_state(state), m_actions(std::move(actions)) {
    setObjectName(QString::fromLatin1(kSection));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    m_pPicture = new QLabel(this);
    m_pPicture->setObjectName(QString::number(kDovProvIdPicture));
    m_pPicture->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_pPicture);
    auto* grid = new QGridLayout;
    for (int value = 0; value < kDovProvisioningValues; ++value) {
        const STDovProvisioningEditInfo& info = DovProvisioningEditInfo(value);
        QLabel* label = MakeLabel(info.textKey, info.labelId, this);
        auto* edit = new QLineEdit(this);
        edit->setObjectName(QString::number(info.editId));
        edit->setEchoMode(info.password ? QLineEdit::Password : QLineEdit::Normal);
        label->setBuddy(edit);
        // Disabling the focused edit in UpdateControls moves the focus away, which can emit this
        // signal. Without the flag that would read half-updated controls and enter UpdateControls
        // again.
        QObject::connect(edit, &QLineEdit::editingFinished, this, [this] {
            if (!m_bUpdating) ReadControls();
        });
        m_pEdits[value] = edit;
        grid->addWidget(label, value, 0);
        grid->addWidget(edit, value, 1);
    }
    QLabel* countryLabel = MakeLabel("country", kDovProvIdCountryLabel, this);
    m_pCountries = new QComboBox(this);
    m_pCountries->setObjectName(QString::number(kDovProvIdCountry));
    countryLabel->setBuddy(m_pCountries);
    // The values fill grid rows 0 to 4, so the country takes row 5.
    grid->addWidget(countryLabel, kDovProvisioningValues, 0);
    grid->addWidget(m_pCountries, kDovProvisioningValues, 1);
    layout->addLayout(grid);
    m_pOk = DovMakeDialogButton("ok", kDovProvIdOk, this);
    m_pOk->setDefault(true);
    m_pCancel = DovMakeDialogButton("cancel", kDovProvIdCancel, this);
    m_pUseExisting = DovMakeDialogButton("use_existing", kDovProvIdUseExisting, this);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* button : {m_pUseExisting, m_pOk, m_pCancel}) {
        buttons->addWidget(button);
        // The id is read back from the object name DovMakeDialogButton set, and captured by value
        // because it changes with each pass.
        const int id = button->objectName().toInt();
        QObject::connect(button, &QPushButton::clicked, this, [this, id] { OnCommand(id); });
    }
    layout->addLayout(buttons);
    if (m_actions.request) m_actions.request(true);
    UpdateControls();
    DovApplyDialogTexts(this, kSection);
}

QPushButton* CDovProvisioningDialog::Button(int controlId) const {
    switch (controlId) {
    case kDovProvIdOk:
        return m_pOk;
    case kDovProvIdCancel:
        return m_pCancel;
    case kDovProvIdUseExisting:
        return m_pUseExisting;
    default:
        return nullptr;
    }
}

// Reads all five edits whichever one changed, since the two passwords are judged together. The
// update afterwards shows what ReadValues made of them: blanks trimmed, unequal passwords emptied.
void CDovProvisioningDialog::ReadControls() {
    CKoString typed[kDovProvisioningValues];
    for (int value = 0; value < kDovProvisioningValues; ++value)
        typed[value] = DovKoText(m_pEdits[value]->text());
    m_state.ReadValues(typed, m_pCountries->currentIndex());
    UpdateControls();
}

void CDovProvisioningDialog::UpdateControls() {
    // Comes before the state is read, so that whatever the request changes is already shown by
    // this pass.
    if (m_actions.request) m_actions.request(false);
    m_bUpdating = true;
    const QImage picture = m_state.HasPicture() ? m_state.GetPicture() : DovPictureFrameImage();
    m_pPicture->setPixmap(QPixmap::fromImage(picture));
    // The list is filled only while the box is empty, so later updates do not reset the user's
    // choice. Emptying it here lets a new list be filled in afterwards.
    if (m_state.m_lstCountryNames.IsEmpty()) {
        m_pCountries->clear();
    } else if (m_pCountries->count() == 0) {
        for (const CKoString& name : m_state.m_lstCountryNames)
            m_pCountries->addItem(DovQText(name));
        m_pCountries->setCurrentIndex(static_cast<int>(m_state.m_nCountryIndex));
    }
    for (int value = 0; value < kDovProvisioningValues; ++value) {
        const QString text = DovQText(value == eDovProvSecurityID ? m_state.SecurityEditText()
                                                                  : m_state.m_cValues[value]);
        // setText moves the cursor to the end and drops the undo history, so an unchanged edit is
        // left alone.
        if (m_pEdits[value]->text() != text) m_pEdits[value]->setText(text);
    }
    const bool awaiting = Awaiting();
    const bool ready = m_state.IsReady(awaiting);
    for (QLineEdit* edit : m_pEdits)
        edit->setEnabled(ready);
    m_pCountries->setEnabled(ready);
    // OK follows readiness only, not complete values; OnCommand checks those when it is pressed.
    m_pOk->setEnabled(ready);
    // Does not depend on readiness, so a user with an account need not wait for the text or the
    // picture.
    m_pUseExisting->setEnabled(CDovProvisioning::CanUseExisting(awaiting));
    m_bUpdating = false;
}

// Escape and the window's close button arrive here. QDialog's own version would end with 0 instead
// of kDovProvResultCancel.
void CDovProvisioningDialog::reject() {
    OnCommand(kDovProvIdCancel);
}

void CDovProvisioningDialog::OnCommand(int controlId) {
    switch (controlId) {
    case kDovProvIdOk:
        // Takes over what is in the edits at this moment, including one whose editing has not been
        // reported as finished.
        ReadControls();
        // Also refuses a second press while an answer is awaited, because CanCreate includes
        // IsReady.
        if (!m_state.CanCreate(Awaiting())) return;
        if (m_actions.create) m_actions.create();
        // The dialog stays open after the request; if an answer is now awaited, this disables the
        // form.
        UpdateControls();
        return;
    case kDovProvIdCancel:
        done(kDovProvResultCancel);
        return;
    case kDovProvIdUseExisting:
        // Set before done(), so that code run by the closing already sees the choice.
        m_state.m_bUseExistingAccount = true;
        done(kDovProvResultUseExisting);
        return;
    default:
        return;
    }
}
