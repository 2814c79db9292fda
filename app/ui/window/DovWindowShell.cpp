// CDovSIPUI's window among the desktop's: hiding to the notification-area icon (or
// minimizing where the desktop has none), raising, the tray's menu, closing and dragging the
// window, switching to and from headless, opening URLs, and the launch-at-logon entry.
#include "DovSIPUI.h"

#include "DovAccountMenu.h"
#include "DovDiagnosticsWindow.h"
#include "DovHeadless.h"
#include "DovModalLoop.h"
#include "DovOpenURL.h"
#include "DovURLTemplate.h"
#include "PlatformFiles.h"
#include "PlatformProcess.h"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

constexpr DWORD kRestoreElement = 28, kExitElement = 57;

// The autostart entry of the desktop session (XDG autostart).
std::filesystem::path AutostartFile() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::filesystem::path folder =
        config != nullptr && *config == '/'
            ? std::filesystem::path(config)
            : std::filesystem::path(platform::HomeFolderPath()) / ".config";
    return folder / "autostart" / "softdial.desktop";
}

// The program as the Exec key names it: quoted, with the characters that are special inside
// quotes escaped, then the backslashes of the key's value doubled. Empty for a path the entry
// cannot hold (control characters would end the line).
std::string ExecValueOf(const std::string& path) {
    std::string quoted = "\"";
    for (const char c : path) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::string();
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string value;
    for (const char c : quoted) {
        if (c == '\\') value += '\\';
        value += c;
    }
    return value;
}

// The Exec value of the entry, or "" when there is none.
std::string ReadExecValue(const std::filesystem::path& file) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("Exec=", 0) == 0) return line.substr(5);
    return std::string();
}

} // namespace

bool CDovSIPUI::TrayAvailable() const {
    if (m_nTrayAvailableForTest >= 0) return m_nTrayAvailableForTest != 0;
    return QSystemTrayIcon::isSystemTrayAvailable();
}

bool CDovSIPUI::SetTrayIcon(bool show) {
    if (DovIsHeadless() || m_pWindow == nullptr || m_bTrayShown == show) return m_bTrayShown;
    if (show && !TrayAvailable()) return false;
    if (m_pTrayIcon == nullptr) {
        const QImage& image = m_view.m_skin.m_appIcon;
        m_pTrayIcon = new QSystemTrayIcon(m_pWindow.get()); // the window deletes it
        if (!image.isNull()) m_pTrayIcon->setIcon(QIcon(QPixmap::fromImage(image)));
        m_pTrayIcon->setToolTip(QStringLiteral("Calderix"));
        auto* menu = new QMenu(m_pWindow.get());
        const struct {
            const char* key;
            DWORD element;
        } items[] = {{"ui_messages:SysTrayContextMenuShowThePhone", kRestoreElement},
                     {"ui_messages:SysTrayContextMenuExit", kExitElement}};
        for (const auto& item : items) {
            QAction* action =
                menu->addAction(QString::fromUtf8(DovGetSetting(item.key, "").GetString()));
            const DWORD element = item.element;
            QObject::connect(action, &QAction::triggered, menu,
                             [this, element] { OnTrayCommand(element); });
        }
        // The menu is modal for the window's purposes while it is open.
        QObject::connect(menu, &QMenu::aboutToShow, menu, [this] { m_bDialogOpen = true; });
        QObject::connect(menu, &QMenu::aboutToHide, menu, [this] { m_bDialogOpen = false; });
        m_pTrayIcon->setContextMenu(menu);
        QObject::connect(m_pTrayIcon, &QSystemTrayIcon::activated, m_pTrayIcon,
                         [this](QSystemTrayIcon::ActivationReason reason) {
                             if (reason == QSystemTrayIcon::Trigger) OnTrayClicked();
                         });
    }
    m_pTrayIcon->setVisible(show);
    m_bTrayShown = show;
    return true;
}

void CDovSIPUI::OnTrayCommand(DWORD elementId) {
    if (elementId == kRestoreElement || elementId == kExitElement) PressAndRelease(elementId);
}

void CDovSIPUI::OnTrayClicked() {
    m_bBringToFront = true;
}

void CDovSIPUI::HideMainWindow() {
    m_bBringToFront = false;
    if (m_pWindow == nullptr) return;
    // The phone's other windows go with it and come back with it (BringToFront).
    if (CDovDiagnosticsWindow* diagnostics = m_diagnostics.GetWindow();
        diagnostics != nullptr && m_diagnostics.IsDiagnosticsVisible())
        diagnostics->hide();
    if (m_pMenus && m_pMenus->GetWindow() != nullptr && IsMenuDisplayShown())
        m_pMenus->GetWindow()->hide();
    // Without a tray nothing would bring a hidden window back: it is minimized instead.
    if (SetTrayIcon(true))
        m_pWindow->hide();
    else
        m_pWindow->showMinimized();
}

void CDovSIPUI::BringToFront() {
    if (m_pWindow == nullptr) return;
    if (CDovDiagnosticsWindow* diagnostics = m_diagnostics.GetWindow();
        diagnostics != nullptr && m_diagnostics.IsDiagnosticsVisible())
        diagnostics->show();
    if (CDovMenuWindow* menu = m_pMenus ? m_pMenus->GetWindow() : nullptr;
        menu != nullptr && IsMenuDisplayShown()) {
        if (menu->isMinimized())
            menu->showMinimized();
        else
            menu->showNormal();
    }
    if (m_pWindow->isMinimized())
        m_pWindow->showNormal();
    else
        m_pWindow->show();
    m_pWindow->raise();
    m_pWindow->activateWindow();
    if (!m_bHasFocus) m_pWindow->setFocus(Qt::ActiveWindowFocusReason);
}

void CDovSIPUI::OnMainActivatedFromOutside() {
    if (m_bShuttingDown || m_bDialogOpen || m_pWindow == nullptr || m_pWindow->isMinimized())
        return;
    m_bBringToFront = true;
}

void CDovSIPUI::OnMainClose() {
    if (m_bShuttingDown) return;
    PressAndRelease(29);
}

void CDovSIPUI::OnMainMoved(const QPoint& topLeft, bool dragEnded) {
    m_windowPosition = topLeft;
    if (!dragEnded) return;
    DovSetSettingInt("background:x", topLeft.x(), false);
    DovSetSettingInt("background:y", topLeft.y(), false);
}

HRESULT CDovSIPUI::NotifyRequestShowHeadless(BYTE bHeadless) {
    if (m_bShuttingDown) return S_OK;
    CDovMenuWindow* menu = m_pMenus ? m_pMenus->GetWindow() : nullptr;
    if (bHeadless == 0) {
        DovClearHeadless();
        if (m_pWindow == nullptr) CreateMainWindow();
        SetTrayIcon(true);
        if (menu != nullptr && IsMenuDisplayShown()) menu->show();
        if (m_pWindow != nullptr) m_pWindow->show();
        return S_OK;
    }
    CloseOpenDialog();
    if (m_pWindow != nullptr) m_pWindow->hide();
    if (menu != nullptr && IsMenuDisplayShown()) menu->hide();
    SetTrayIcon(false);
    DovSetHeadless();
    return S_OK;
}

// ---- URLs

void CDovSIPUI::OpenURL(const CKoString& url) {
    if (url.IsEmpty()) return;
    // The templates see the NAT mode last reported (0 until one is).
    const CKoString expanded =
        DovExpandURLTemplate(DovExpandCookies(url), m_provisioning.m_dwNATMode);
    if (KoStrICmp(expanded.GetString(), "custom_login") == 0) {
        // Asked for by the user: at once, and a Cancel does not end the program.
        m_customLogin.m_qwCustomLoginClosedTick = 0;
        m_customLogin.m_bLinkOpened = true;
        NotifyRequestCustomLoginDialog();
        return;
    }
    if (expanded.Find(0, "$sessionID$") >= 0 || expanded.Find(0, "$sessionid$") >= 0) {
        // The web calls fetch the key and open the page, with the custom login's account
        // once one has logged in.
        if (m_pHTTPCalls != nullptr)
            m_pHTTPCalls->OpenURLWithSessionKey(m_sLoginUsername.GetString(),
                                                m_sLoginPassword.GetString(), expanded.GetString());
        return;
    }
    // Only pages and mail: a link from the configuration never starts a local program.
    const bool web = expanded.Left(7).Compare("http://", true) == 0 ||
                     expanded.Left(8).Compare("https://", true) == 0 ||
                     expanded.Left(7).Compare("mailto:", true) == 0;
    if (!web) return;
    if (m_pfnOpenURL != nullptr)
        m_pfnOpenURL(expanded);
    else
        DovOpenURL(expanded, true);
}

void CDovSIPUI::OpenURLFromSetting(const char* key) {
    OpenURL(DovGetSetting(key, ""));
}

// ---- launch at logon

bool CDovSIPUI::IsRunAtLogon() {
    const std::string exec = ExecValueOf(platform::ProgramPath());
    return !exec.empty() && ReadExecValue(AutostartFile()) == exec;
}

bool CDovSIPUI::SetRunAtLogon(bool on) {
    const std::filesystem::path file = AutostartFile();
    std::error_code error;
    if (!on) {
        std::filesystem::remove(file, error);
        return !error;
    }
    const std::string exec = ExecValueOf(platform::ProgramPath());
    if (exec.empty()) return false;
    std::filesystem::create_directories(file.parent_path(), error);
    // Written beside and renamed, so a session never reads half an entry.
    const std::filesystem::path temporary = file.string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << "[Desktop Entry]\nType=Application\nName=softdial\nExec=" << exec
            << "\nX-GNOME-Autostart-enabled=true\n";
        if (!out.flush()) return false;
    }
    std::filesystem::rename(temporary, file, error);
    return !error;
}

// ---- the right-click menu of accounts

void CDovSIPUI::OnMainRightClick(const QPoint& point) {
    if (m_bShuttingDown || m_bExiting || m_bDialogOpen || m_pWindow == nullptr) return;
    const STDovAccountMenu built = DovBuildAccountMenu(
        DovLoadDialAccount, [this](int index) { return IsAccountRegistered(index); },
        m_diagnostics.IsDiagnosticsVisible());
    QMenu menu(m_pWindow.get());
    for (const STDovMenuItem& item : built.items) {
        if (item.separator) {
            menu.addSeparator();
            continue;
        }
        QAction* action = menu.addAction(QString::fromUtf8(item.text.GetString()));
        action->setCheckable(item.checked);
        action->setChecked(item.checked);
        action->setData(static_cast<uint>(item.command));
    }
    // Open, the menu serves the calls other components post (an incoming call rings on).
    DWORD command = 0;
    bool chosen = false;
    QObject::connect(&menu, &QMenu::triggered, &menu, [&](QAction* action) {
        chosen = true;
        command = action->data().toUInt();
    });
    m_bDialogOpen = true;
    menu.popup(m_pWindow->mapToGlobal(point));
    DovServeWhileVisible(menu);
    m_bDialogOpen = false;
    if (!chosen || m_bShuttingDown) return;
    if (command == built.diagnosticsCommand) {
        ToggleDiagnostics();
        return;
    }
    if (command == built.wizardCommand) {
        RunAudioTuningWizard();
        return;
    }
    OnAccountMenuCommand(command);
}

void CDovSIPUI::OnAccountMenuCommand(DWORD command) {
    if (command < 1 || command > 10) return;
    const int account = static_cast<int>(command) - 1;
    CDovProxyInfo record;
    if (!DovLoadDialAccount(account, record)) return;
    if (!record.IsValid() || !record.IsEnabled()) {
        CKoString key("general:ProxyServerEnabled");
        if (account > 0) {
            CKoString number;
            number.Format("%d", account);
            key += number;
        }
        if (DovIsSettingPermanent(key)) return;
        DovSetSettingInt(key, 1, false);
        if (m_pSIPProtocol != nullptr) m_pSIPProtocol->NotifySettingsChanged();
        return;
    }
    // The text typed so far goes to this account.
    DWORD line = kDovUINoLine;
    if (m_dwSelectedLine != kDovUINoLine && !IsConferenceActive()) {
        const TLineInfo* selected = GetLineInfo(m_dwSelectedLine, true, false);
        if (selected != nullptr && selected->m_bDialTone) line = m_dwSelectedLine;
    }
    if (line == kDovUINoLine) line = FindFreeLine();
    if (line == kDovUINoLine) return;
    TLineInfo* target = GetLineInfo(line, false, true);
    if (target == nullptr) return;
    CKoString& text = target->m_bTransferMode ? target->m_cTransferTarget : target->m_cDialString;
    text = DovRedirectTextToAccount(text, account, DovLoadDialAccount);
    if (!target->m_bTransferMode && m_pSIPProtocol != nullptr)
        m_pSIPProtocol->RequestDigitDialed(line, !text.IsEmpty());
    UpdateSuggestion(*target);
    RequestRepaint(m_pWindow.get(), false);
}
