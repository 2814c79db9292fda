// The custom login dialog: two to four rows of label, edit and Remember box for the asked
// account values, the do-not-ask-again box and the login, cancel and link buttons. It edits
// the CDovCustomLogin it is given; its owner stores the values once it ends with Login.
#pragma once
#include "DovCustomLogin.h"

#include <QDialog>

#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

// What the dialog asks of its owner. login: post the values to the login service (the
// dialog has set the pending flag); withdraw: a Cancel while a request was out, whose late
// answer is to be ignored; link: a click on the button of that control id (1036, 1089, 1090).
struct STDovCustomLoginActions {
    std::function<void()> login;
    std::function<void()> withdraw;
    std::function<void(int controlId)> link;
};

// Runs on the UI thread; state must outlive the dialog. Ends with kDovLoginResultLogin or
// kDovLoginResultCancel.
class CDovCustomLoginDialog final : public QDialog {
public:
    // Lays the asked fields out in their rows with the state's values and flags; helpVisible:
    // a help page or file exists.
    CDovCustomLoginDialog(CDovCustomLogin& state, STDovCustomLoginActions actions, bool helpVisible,
                          QWidget* owner);

    // A click on the control of that id (the buttons and the password's Remember box).
    void OnCommand(int controlId);
    // The edits' trimmed texts, the display name cleaned, and the boxes into the state; then
    // the controls are brought up to date.
    void ReadControls();
    // The controls from the state: boxes, texts and what is enabled.
    void UpdateControls();
    // Every edit the dialog has holds an acceptable text, and no request is out.
    bool CanLogin() const;

    // The controls of a field (null when it has no row), and the other controls by id.
    QLineEdit* Edit(int field) const { return m_pEdits[field]; }
    QCheckBox* RememberBox(int field) const { return m_pRememberBoxes[field]; }
    QCheckBox* DoNotAskAgainBox() const { return m_pDoNotAskAgain; }
    QPushButton* Button(int controlId) const;

    // Escape and the window's close box act as the Cancel button.
    void reject() override;

private:
    void BuildRows(const std::array<int, kDovLoginFields>& positions, int rows);
    void BuildButtons(bool helpVisible);
    void OnEditChanged();

    CDovCustomLogin& m_state;
    STDovCustomLoginActions m_actions;
    QLabel* m_pLabels[kDovLoginFields] = {};
    QLineEdit* m_pEdits[kDovLoginFields] = {};
    QCheckBox* m_pRememberBoxes[kDovLoginFields] = {};
    QCheckBox* m_pDoNotAskAgain = nullptr;
    QPushButton* m_pLogin = nullptr;
    QPushButton* m_pCancel = nullptr;
    QPushButton* m_pForgotPassword = nullptr;
    QPushButton* m_pCreateNewAccount = nullptr;
    QPushButton* m_pHelp = nullptr;
    bool m_bUpdating = false; // the controls are being set, not edited by the user
};
