// The provisioning dialog: the security picture, the five edits, the country list and the OK,
// Cancel and "use_existing" buttons. It edits the CDovProvisioning it is given; what goes to
// the web service is its owner's.
#pragma once
#include "DovProvisioning.h"

#include <QDialog>

#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// What the dialog asks of its owner. request: make the requests (force when the dialog opens);
// create: ask for the account with the values read (the form was complete); awaiting: an
// account answer is awaited.
struct STDovProvisioningActions {
    std::function<void(bool force)> request;
    std::function<void()> create;
    std::function<bool()> awaiting;
};

// Runs on the UI thread; state must outlive the dialog. Ends with kDovProvResultCreated (ended
// by its owner once the account exists), kDovProvResultCancel or kDovProvResultUseExisting.
class CDovProvisioningDialog final : public QDialog {
public:
    // Makes the requests with force, then shows the state.
    CDovProvisioningDialog(CDovProvisioning& state, STDovProvisioningActions actions,
                           QWidget* owner);

    // A click on the button of that control id.
    void OnCommand(int controlId);
    // The edits' texts and the list's selection into the state, then the controls are brought
    // up to date.
    void ReadControls();
    // The requests without force, then the controls from the state: picture, list, texts and
    // what is enabled.
    void UpdateControls();

    // The edit of a value, the picture, the country list and the buttons by control id.
    QLineEdit* Edit(int value) const { return m_pEdits[value]; }
    QLabel* Picture() const { return m_pPicture; }
    QComboBox* Countries() const { return m_pCountries; }
    QPushButton* Button(int controlId) const;

    // Escape and the window's close box act as the Cancel button.
    void reject() override;

private:
    bool Awaiting() const { return m_actions.awaiting && m_actions.awaiting(); }

    CDovProvisioning& m_state;
    STDovProvisioningActions m_actions;
    QLabel* m_pPicture = nullptr;
    QLineEdit* m_pEdits[kDovProvisioningValues] = {};
    QComboBox* m_pCountries = nullptr;
    QPushButton* m_pOk = nullptr;
    QPushButton* m_pCancel = nullptr;
    QPushButton* m_pUseExisting = nullptr;
    bool m_bUpdating = false; // the controls are being set, not edited by the user
};
