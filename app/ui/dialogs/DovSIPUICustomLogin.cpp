// The custom login on the UI side: when the dialog may open, what its buttons ask of the
// other components, how its values are stored, and the fall-back through the login services.
#include "DovSIPUI.h"

#include "DovCustomLoginDialog.h"
#include "DovHeadless.h"
#include "DovModalLoop.h"
#include "DovProxyInfo.h"
#include "DovSettings.h"
#include "PlatformProcess.h"
#include "PlatformPrompt.h"

#include <QDesktopServices>
#include <QPointer>
#include <QUrl>

#include <filesystem>

namespace {

// The help file in the program's folder, or empty when none is configured or it is missing.
std::filesystem::path LoginHelpFile() {
    const CKoString name = DovGetSetting("custom_login:HelpLocalFileName", "");
    if (name.IsEmpty()) return {};
    std::error_code error;
    const std::filesystem::path file =
        (std::filesystem::path(platform::ProgramPath()).parent_path() / name.GetString())
            .lexically_normal();
    return std::filesystem::is_regular_file(file, error) ? file : std::filesystem::path();
}

} // namespace

HRESULT CDovSIPUI::NotifyRequestCustomLoginDialog() {
    CDovCustomLogin& login = m_customLogin;
    if (m_bShuttingDown || DovGetSettingInt("settings:AllowCustomLoginDialog", 1) == 0 ||
        DovIsHeadless() || m_bDialogOpen)
        return S_OK;
    const uint64_t now = GetNow();
    if (login.m_qwCustomLoginClosedTick != 0 &&
        now < login.m_qwCustomLoginClosedTick + kDovLoginReopenDelayMs)
        return S_OK;
    m_bDialogOpen = true;
    const bool offered = CDovCustomLogin::OffersDoNotAskAgain();
    if (offered) login.m_bSaveToRegistry = !CDovCustomLogin::IsMemoryOnlyServer();
    login.LoadInitialValues();
    const int result = RunCustomLoginDialog();
    if (result == kDovLoginResultLogin) {
        login.StoreAll(offered);
        // The balance and the pages opened with a session key use the account logged in.
        m_sLoginUsername = login.m_cValues[eDovLoginUsername];
        m_sLoginPassword = login.m_cValues[eDovLoginPassword];
        if (CDovCustomLogin::IsStoredLocally()) {
            LoadUISettings();
            if (m_pSIPProtocol != nullptr) m_pSIPProtocol->NotifySettingsChanged();
        }
    } else if (result == kDovLoginResultCancel &&
               DovGetSettingInt("custom_login:CloseApplicationOnCancel", 1) != 0 &&
               !login.m_bLinkOpened) {
        PressAndRelease(57); // the exit button: the program ends as a click on it ends it
    }
    login.m_bLinkOpened = false;
    login.m_qwCustomLoginClosedTick = GetNow();
    m_bDialogOpen = false;
    if (result == kDovLoginResultLogin) OfferRunMinimized();
    return S_OK;
}

// Runs the dialog modally; its message loop keeps serving the calls posted to this thread,
// so a login service's answer reaches the open dialog.
int CDovSIPUI::RunCustomLoginDialog() {
    STDovCustomLoginActions actions;
    actions.login = [this] { RequestCustomLogin(1); };
    actions.withdraw = [this] { m_bAwaitingAccountAnswer = false; };
    actions.link = [this](int controlId) { OnCustomLoginLink(controlId); };
    const bool helpVisible =
        !DovGetSetting("custom_login:HelpURL", "").IsEmpty() || !LoginHelpFile().empty();
    // Posted calls run inside the dialog's loop; the window (its owner) may go meanwhile.
    QPointer<CDovCustomLoginDialog> dialog =
        new CDovCustomLoginDialog(m_customLogin, actions, helpVisible, m_pWindow.get());
    m_pCustomLoginDialog = dialog;
    const QPointer<QDialog> outer = TrackDialog(dialog);
    const int result = m_fnRunCustomLoginForTest ? m_fnRunCustomLoginForTest(*dialog)
                                                 : DovExecServingQueue(*dialog);
    TrackDialog(outer);
    m_pCustomLoginDialog = nullptr;
    delete dialog.data();
    // The dialog is gone: no request is out for it any more.
    m_customLogin.m_bCustomLoginPending = false;
    if (m_pSIPProtocol != nullptr) m_pSIPProtocol->NotifyDoneCustomLoginDialog();
    return result;
}

void CDovSIPUI::RequestCustomLogin(DWORD server) {
    m_customLogin.m_bCustomLoginPending = true;
    m_bAwaitingAccountAnswer = true;
    if (m_pHTTPCalls == nullptr) return;
    const CKoString* values = m_customLogin.m_cValues;
    m_pHTTPCalls->LoadCustomLoginSettings(
        server, values[eDovLoginDisplayName].GetString(), values[eDovLoginUsername].GetString(),
        values[eDovLoginAuthorizationUsername].GetString(), values[eDovLoginPassword].GetString());
}

void CDovSIPUI::OnCustomLoginLink(int controlId) {
    if (controlId == kDovLoginIdForgotPassword) {
        OpenURLFromSetting("custom_login:ForgotPasswordURL");
    } else if (controlId == kDovLoginIdCreateNewAccount) {
        OpenURLFromSetting("custom_login:CreateNewAccountURL");
    } else if (controlId == kDovLoginIdHelp) {
        const std::filesystem::path file = LoginHelpFile();
        if (file.empty()) {
            OpenURLFromSetting("custom_login:HelpURL");
            return;
        }
        const QUrl url = QUrl::fromLocalFile(QString::fromStdString(file.string()));
        if (m_pfnOpenURL != nullptr)
            m_pfnOpenURL(CKoString(url.toString().toUtf8().constData()));
        else
            QDesktopServices::openUrl(url);
    }
}

HRESULT CDovSIPUI::NotifyCustomLoginFailed(DWORD dwServer) {
    // A withdrawn or finished request: its late failure changes nothing.
    if (!m_bAwaitingAccountAnswer) return S_OK;
    CKoString next;
    next.Format("custom_login:Server%u", static_cast<unsigned>(dwServer) + 1);
    if (!DovGetSetting(next, "").IsEmpty()) {
        RequestCustomLogin(dwServer + 1);
        return S_OK;
    }
    m_bAwaitingAccountAnswer = false;
    m_customLogin.m_bCustomLoginPending = false;
    CDovProxyInfo account;
    const bool usable =
        DovLoadProxyInfo(0, account, false, nullptr) && account.IsValid() && account.IsEnabled();
    if (!usable) {
        platform::PromptMessage message;
        message.text = DovGetSetting("custom_login:FailedLoginText", "").GetString();
        message.caption = DovGetSetting("custom_login:FailedLoginCaption", "").GetString();
        message.icon = platform::PromptIcon::Error;
        message.owner = m_pCustomLoginDialog != nullptr
                            ? static_cast<QWidget*>(m_pCustomLoginDialog)
                            : m_pWindow.get();
        platform::ShowPromptMessage(message);
    }
    if (m_pCustomLoginDialog != nullptr) m_pCustomLoginDialog->done(kDovLoginResultLogin);
    return S_OK;
}
