// The provisioning on the UI side: when its dialog may open, the requests and answers of the
// web service that feed it, the account download once the NAT mode is known, and the account
// answer that the provisioning dialog and the custom login dialog share.
#include "DovSIPUI.h"

#include "DovCustomLoginDialog.h"
#include "DovHeadless.h"
#include "DovProvisioningDialog.h"
#include "DovSettings.h"
#include "PlatformPrompt.h"

#include <QPointer>

HRESULT CDovSIPUI::NotifyRequestProvisioningDialog() {
    if (m_bShuttingDown || m_provisioning.m_bUseExistingAccount ||
        DovGetSettingInt("settings:AllowProvisioningDialog", 1) == 0 || DovIsHeadless() ||
        m_bDialogOpen)
        return S_OK;
    const uint64_t now = GetNow();
    if (m_qwLastSettingsDialogTick != 0 &&
        now - m_qwLastSettingsDialogTick < kDovProvisioningReopenDelayMs)
        return S_OK;
    m_bDialogOpen = true;
    const int result = RunProvisioningDialog();
    const uint64_t closed = GetNow();
    m_qwLastSettingsDialogTick = closed;
    m_customLogin.m_qwCustomLoginClosedTick = closed;
    m_bDialogOpen = false;
    if (result == kDovProvResultUseExisting) {
        // The cleared tick lets the settings through at once.
        m_qwLastSettingsDialogTick = 0;
        NotifyRequestSettingsDialog();
    }
    return S_OK;
}

// Runs the dialog modally; its message loop keeps serving the calls posted to this thread, so
// the web service's answers reach the open dialog.
int CDovSIPUI::RunProvisioningDialog() {
    STDovProvisioningActions actions;
    actions.request = [this](bool force) {
        m_provisioning.MakeRequests(force, m_pHTTPCalls, GetNow());
    };
    actions.create = [this] { RequestProvisioningAccount(); };
    actions.awaiting = [this] { return m_bAwaitingAccountAnswer; };
    // Posted calls run inside the dialog's loop; the window (its owner) may go meanwhile.
    QPointer<CDovProvisioningDialog> dialog =
        new CDovProvisioningDialog(m_provisioning, actions, m_pWindow.get());
    m_pProvisioningDialog = dialog;
    const int result = RunModalDialog(*dialog, kDovProvisioningTemplate);
    m_pProvisioningDialog = nullptr;
    delete dialog.data();
    return result;
}

// The password goes to the web service only: it is neither logged nor written anywhere.
void CDovSIPUI::RequestProvisioningAccount() {
    m_bAwaitingAccountAnswer = true;
    if (m_pHTTPCalls == nullptr) return;
    const CKoString* values = m_provisioning.m_cValues;
    m_pHTTPCalls->CreateProvisioningAccount(
        DovGetSetting("provisioning:CreateAccountURL", "").GetString(),
        values[eDovProvSecurityID].GetString(), values[eDovProvFullName].GetString(),
        values[eDovProvEmail].GetString(), m_provisioning.SelectedCountryCode().GetString(),
        values[eDovProvPassword].GetString());
}

void CDovSIPUI::UpdateProvisioningControls() {
    if (m_pProvisioningDialog != nullptr) m_pProvisioningDialog->UpdateControls();
}

HRESULT CDovSIPUI::NotifyProvisioningIniData(const char* pszText) {
    CDovSettingsMap answer{true, 17, 10};
    if (m_provisioning.TakeIniData(pszText, GetNow(), answer) != CDovProvisioning::EText::Received)
        return S_OK;
    DovExecuteSettingsCommands("", answer, this, false);
    NotifyMessagesAvailable(pszText, 1);
    m_provisioning.LoadCountries();
    UpdateProvisioningControls();
    return S_OK;
}

HRESULT CDovSIPUI::NotifyProvisioningSecurityJPG(STDovBitmap* pBitmap, BYTE* pPixels) {
    if (m_provisioning.TakePicture(pBitmap, pPixels)) UpdateProvisioningControls();
    return S_OK;
}

// Every final NAT mode: the dialog may become ready, and a configured account download goes
// out with the mode known.
void CDovSIPUI::OnProvisioningNATMode(DWORD mode) {
    m_provisioning.m_bNATModeKnown = true;
    m_provisioning.m_dwNATMode = mode;
    UpdateProvisioningControls();
    if (m_bAwaitingAccountAnswer) return;
    const CKoString url = DovGetSetting("provisioning:DownloadAccountInfoURL", "");
    if (url.IsEmpty()) return;
    m_bAwaitingAccountAnswer = true;
    if (m_pHTTPCalls != nullptr) m_pHTTPCalls->CreateProvisioningAccountFromURL(url.GetString());
    UpdateProvisioningControls();
}

void CDovSIPUI::ShowAccountMessage(QWidget* owner, const CKoString& text, const CKoString& caption,
                                   bool warning) {
    platform::PromptMessage message;
    message.text = text.GetString();
    message.caption = caption.GetString();
    message.icon = warning ? platform::PromptIcon::Warning : platform::PromptIcon::Error;
    message.owner = owner;
    platform::ShowPromptMessage(message);
}

// A failed answer: the service's own text above the open dialog (or the main window), else the
// configured text of each open dialog. A dialog closed meanwhile gets no configured text.
void CDovSIPUI::ShowAccountFailure(const CDovSettingsMap& answer) {
    UpdateProvisioningControls();
    if (m_pCustomLoginDialog != nullptr) m_pCustomLoginDialog->UpdateControls();
    const CKoString failure = GetMapString(answer, "_no_section:Failure", CKoString());
    if (!failure.IsEmpty()) {
        QWidget* owner = m_pProvisioningDialog;
        if (owner == nullptr) owner = m_pCustomLoginDialog;
        if (owner == nullptr) owner = m_pWindow.get();
        ShowAccountMessage(owner, failure, DovGetUIMessage(43), true);
        return;
    }
    if (m_pCustomLoginDialog != nullptr)
        ShowAccountMessage(m_pCustomLoginDialog, DovGetSetting("custom_login:FailedLoginText", ""),
                           DovGetSetting("custom_login:FailedLoginCaption", ""), false);
    if (m_pProvisioningDialog != nullptr)
        ShowAccountMessage(m_pProvisioningDialog, DovGetSetting("provisioning:FailedLoginText", ""),
                           DovGetSetting("provisioning:FailedLoginCaption", ""), false);
}

// An account answer of the web services (an account created or downloaded, or a login). bAnswer
// set: the answer to a request, dropped when none is awaited (a login withdrawn by Cancel). An
// answer whose provisioning dialog closed meanwhile is still applied.
HRESULT CDovSIPUI::NotifyProvisioningAccountCreated(const char* pszText, BYTE bAnswer) {
    if (bAnswer != 0) {
        if (!m_bAwaitingAccountAnswer) return S_OK;
        m_bAwaitingAccountAnswer = false;
        m_customLogin.m_bCustomLoginPending = false;
    }
    CDovSettingsMap answer{true, 17, 10};
    DovParseAnswerText(pszText, &answer);
    if (GetMapNumber(answer, "_no_section:Success", 0) == 0) {
        ShowAccountFailure(answer);
        return S_OK;
    }
    if (m_pProvisioningDialog != nullptr) m_pProvisioningDialog->done(kDovProvResultCreated);
    if (m_pCustomLoginDialog != nullptr) m_pCustomLoginDialog->done(kDovLoginResultLogin);
    DovSetSetting("provisioning:ProvisioningSuccess", "1", false);
    // The account exists now: the one-time download is not made again.
    DovRemoveSettingOverride("provisioning:DownloadAccountInfoURL");
    const CKoString welcome = GetMapString(answer, "_no_section:WelcomeWebURL", CKoString());
    if (!welcome.IsEmpty()) OpenURL(welcome);
    DovExecuteSettingsCommands("", answer, this, false);
    NotifyMessagesAvailable(pszText, 1);
    for (DWORD kind : {0u, 1u, 2u, 4u, 3u})
        NotifyReloadSettingsByType(kind);
    return S_OK;
}
