// CDovSIPUI's side of the diagnostics log and the server messages: the log fed by every
// component, the toggle of its window, and what the server message queue asks of the UI.
#include "DovSIPUI.h"

#include "DovHeadless.h"
#include "DovModalLoop.h"
#include "DovServerMessageWindow.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QThread>

namespace {

RECT Desktop() {
    RECT desktop{0, 0, 1920, 1080};
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        desktop = RECT{area.left(), area.top(), area.right() + 1, area.bottom() + 1};
    }
    return desktop;
}

} // namespace

HRESULT CDovSIPUI::NotifyAddDiagnosticInformation(const char* pszText) {
    if (m_bShuttingDown) return S_OK;
    m_diagnostics.AddDiagnosticInformation(pszText);
    return S_OK;
}

void CDovSIPUI::ToggleDiagnostics() {
    if (m_bShuttingDown) return;
    m_diagnostics.ToggleDiagnostics(DovIsHeadless());
}

void CDovSIPUI::CreateDiagnosticsAndMessages() {
    const QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr || QThread::currentThread() != application->thread()) return;
    const RECT desktop = Desktop();
    // F8 in the log window asks for the settings dialog at once: the cleared tick lets the
    // request past the guard against repeated openings.
    m_diagnostics.CreateDiagnosticsWindow(desktop, [this] {
        if (m_bShuttingDown) return;
        m_qwLastSettingsDialogTick = 0;
        NotifyRequestSettingsDialog();
    });
    m_serverMessages.CreateMessageWindow(desktop);
    m_serverMessages.LoadSettings();
}

void CDovSIPUI::DestroyDiagnosticsAndMessages() {
    m_serverMessages.DestroyMessageWindow();
    m_diagnostics.DestroyDiagnosticsWindow();
}

STDovServerMessageHooks CDovSIPUI::ServerMessageHooks() {
    STDovServerMessageHooks hooks;
    hooks.checkForMessages = [this] {
        if (m_pHTTPCalls != nullptr) m_pHTTPCalls->CheckForMessages();
    };
    hooks.isDialogOpen = [this] { return m_bDialogOpen; };
    hooks.setDialogOpen = [this](bool open) { m_bDialogOpen = open; };
    hooks.askShowAgain = [this](CDovServerMessageWindow* owner, const CKoString& text,
                                const CKoString& title) {
        if (m_fnShowAgainAnswerForTest) return m_fnShowAgainAnswerForTest(text);
        // The question serves the posted calls while it is up (an incoming call rings on).
        QPointer<QMessageBox> box = new QMessageBox(
            QMessageBox::Question, QString::fromUtf8(title.GetString()),
            QString::fromUtf8(text.GetString()), QMessageBox::Yes | QMessageBox::No, owner);
        const bool yes = DovExecServingQueue(*box) == QMessageBox::Yes;
        delete box.data();
        return yes;
    };
    hooks.openURL = [this](const CKoString& url) { OpenURL(url); };
    return hooks;
}
