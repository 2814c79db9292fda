// CDovSIPUI: the lifetime phases, the skinned main window and its events, the tick and the
// repaint throttle.
#include "DovSIPUI.h"

#include "DovHandOff.h"
#include "DovHeadless.h"
#include "DovLogText.h"
#include "DovProxyInfo.h"
#include "DovServerMessageWindow.h"
#include "DovSoftdialModule.h"
#include "KoProxyRegistrar.h"
#include "PlatformMixer.h"
#include "PlatformProcess.h"
#include "PlatformRegistry.h"
#include "PlatformWindow.h"

#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>
#include <QScreen>
#include <QThread>

#include <algorithm>

namespace {

template <class I> I* LookupPeer(const char* key) {
    auto* peer = static_cast<I*>(KoGetProxyRegistrar()->LookupProxy(key));
    if (peer != nullptr) peer->Reference();
    return peer;
}

template <class I> void ReleasePeer(I*& peer) {
    if (peer != nullptr) peer->Unreference();
    peer = nullptr;
}

// The edges of the desktop the window is kept on.
RECT DesktopEdges() {
    RECT desktop;
    desktop.right = 1920;
    desktop.bottom = 1080;
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        desktop.left = area.left();
        desktop.top = area.top();
        desktop.right = area.left() + area.width();
        desktop.bottom = area.top() + area.height();
    }
    return desktop;
}

constexpr uint64_t kTickMs = 450;

} // namespace

CDovSIPUI::CDovSIPUI() {
    m_customLogin.LoadOptions();
}

// A window left over (its phase 5 never ran) belongs to the Qt thread: it goes there to be
// deleted. The published window is dropped by the window thread when it ends.
CDovSIPUI::~CDovSIPUI() {
    FreeLineInfos();
    if (m_pWindow == nullptr) return;
    if (QThread::currentThread() == m_pWindow->thread())
        m_pWindow.reset();
    else
        m_pWindow.release()->deleteLater();
}

HRESULT CDovSIPUI::Init(int phase) {
    if (phase == 1) LookupPeers();
    if (phase == 2) {
        LoadLayoutSettings();
        LoadUISettings();
        m_lastDialed.Load();
        m_bSettingsLoaded = true;
        // Headless, the window and its skin exist hidden: a handset works the elements.
        CreateMainWindow();
        CreateDiagnosticsAndMessages();
        CreateMenus();
        // The lock an installer looks for exists while the main window does (hidden or not).
        if (CDovSoftdialModule* module = DovGetModule()) module->CreateInstanceMutex();
        if (m_pTimer == nullptr) m_pTimer = KoGetTimer();
        if (m_pTimer != nullptr)
            m_dwTickTimerID = m_pTimer->SetTimer(&m_proxyIKoTimerSink, kTickMs, true);
    }
    return CKoLifeTime::Init(phase);
}

HRESULT CDovSIPUI::Done(int phase) {
    if (phase == 5) {
        SaveLevels();
        m_lastDialed.Save();
        m_bShuttingDown = true;
        DestroyMenus();
        DestroyMainWindow();
        DestroyDiagnosticsAndMessages();
        if (m_pTimer != nullptr && m_dwTickTimerID != 0) m_pTimer->KillTimer(m_dwTickTimerID);
        m_dwTickTimerID = 0;
        ReleasePeers();
        FreeLineInfos();
    }
    if (phase == 6) FreeLineInfos();
    return CKoLifeTime::Done(phase);
}

void CDovSIPUI::LookupPeers() {
    m_pSIPProtocol = LookupPeer<IDovSIPProtocol>(KEYTEXT_IDovSIPProtocol);
    m_pHTTPCalls = LookupPeer<IDovHTTPCalls>(KEYTEXT_IDovHTTPCalls);
    m_pAudioManager = LookupPeer<IDovAudioManager>(KEYTEXT_IDovAudioManager);
    m_pUSB = LookupPeer<IDovUSB>(KEYTEXT_IDovUSB);
    m_nHandsetRingSent = -1;
    m_pRTPManager = LookupPeer<IDovRTPManager>(KEYTEXT_IDovRTPManager);
    m_pBurrow = LookupPeer<IDovBurrow>(KEYTEXT_IDovBurrow);
    m_pMurmur = LookupPeer<IDovMurmur>(KEYTEXT_IDovMurmur);
}

void CDovSIPUI::ReleasePeers() {
    ReleasePeer(m_pSIPProtocol);
    ReleasePeer(m_pHTTPCalls);
    ReleasePeer(m_pAudioManager);
    ReleasePeer(m_pUSB);
    ReleasePeer(m_pRTPManager);
    ReleasePeer(m_pBurrow);
    ReleasePeer(m_pMurmur);
}

void CDovSIPUI::LoadLayoutSettings() {
    // Unsigned, as the counts are kept: a negative setting becomes a huge count, then 6.
    m_dwTotalLines = static_cast<DWORD>(DovGetSettingInt("settings:TotalLinesIncludingHidden", 6));
    m_dwTotalLines = std::max<DWORD>(m_dwTotalLines, 1);
    m_dwVisibleLines = static_cast<DWORD>(DovGetSettingInt("settings:TotalLines", 6));
    m_dwVisibleLines = std::clamp<DWORD>(std::min(m_dwVisibleLines, m_dwTotalLines), 1, 6);
    m_view.LoadFonts();
}

void CDovSIPUI::LoadUISettings() {
    RebuildCodecElements();
    m_bMinimizeHides = DovGetSettingInt("settings:minimize_button_hides", 0) != 0;
    m_bHideExits = DovGetSettingInt("settings:hide_button_exits", 0) != 0;
    LoadImportOptions();
    m_bPushToTalk = DovGetSettingInt("settings:PushToTalk", 0) != 0;
    m_bLettersKept = DovGetSettingInt("settings:LettersToDigitMode", 1) == 0;
    m_view.m_dwInactiveGreyness =
        static_cast<DWORD>(DovGetSettingInt("settings:InactiveGreyness", 0));
    m_qwFlashIncomingPeriod = static_cast<uint64_t>(
        std::max(0, DovGetSettingInt("settings:FlashIncomingCallDisplayInMilliseconds", 1000)));
    m_bAllowIgnore = DovGetSettingInt("settings:AllowIgnore", 1) != 0;
    m_bAllowSendToVoiceMail = DovGetSettingInt("settings:AllowSendToVoiceMail", 1) != 0;
    m_qwActiveRepaintInterval = static_cast<uint64_t>(std::max(
        0, DovGetSettingInt("settings:DoNotRepaintActiveMoreFrequentlyThanInMilliseconds", 100)));
    m_qwGreyRepaintInterval = static_cast<uint64_t>(std::max(
        0, DovGetSettingInt("settings:DoNotRepaintGreyMoreFrequentlyThanInMilliseconds", 1500)));
    if (!m_bPushToTalk)
        if (CDovButton* talk = m_view.m_skin.Button(eDovButtonPushToTalk))
            talk->SetDown(false, false);
    LoadAccounts();
    m_view.m_skin.ApplySkinSettings(m_dwVisibleLines);
    RefreshElementToolTips();
    RequestRepaint(nullptr, false);
    m_diagnostics.LoadSettings();
    m_serverMessages.LoadSettings();
}

void CDovSIPUI::CreateSkinnedWindow() {
    if (m_pWindow != nullptr) return;
    if (!m_bSettingsLoaded) {
        LoadLayoutSettings();
        LoadUISettings();
    }
    m_pWindow = std::make_unique<CDovMainWindow>(this);
    if (DovGetSettingInt("settings:AlwaysOnTop", 0) != 0)
        m_pWindow->setWindowFlag(Qt::WindowStaysOnTopHint);
    // Qt's offscreen platform shows nobody anything: the terminal keeps telling.
    m_bWindowUnseen = QGuiApplication::platformName() == QLatin1String("offscreen");
    CDovMainSkin& skin = m_view.m_skin;
    skin.LoadSkin(this, m_pWindow.get(), m_dwVisibleLines, DesktopEdges());
    m_pWindow->setWindowTitle(QString::fromUtf8(skin.m_sWindowTitle.GetString()));
    if (!skin.m_appIcon.isNull())
        m_pWindow->setWindowIcon(QIcon(QPixmap::fromImage(skin.m_appIcon)));
    const CDovRectangle& area = skin.m_rcBackground;
    m_pWindow->setFixedSize(std::max(1, area.m_width), std::max(1, area.m_height));
    m_pWindow->move(area.m_x, area.m_y);
    // No shape bitmap leaves the window rectangular.
    if (!skin.m_backgroundShape.isNull()) m_pWindow->ApplyShape(skin.m_windowRegion);
    RefreshElementToolTips();
    m_view.Invalidate();
}

void CDovSIPUI::RefreshElementToolTips() {
    for (size_t i = 0; i < kDovButtonTableSize; ++i)
        UpdateElementToolTip(kDovButtonTable[i].id, nullptr);
}

void CDovSIPUI::CreateMainWindow() {
    if (GetMainWindow() == nullptr) {
        // A headless phone's window has its own class: a second instance does not find it.
        m_pszWindowClass = DovIsHeadless() ? kDovHeadlessWindowClass : kDovMainWindowClass;
        if (platform::RegisterWindowClass(m_pszWindowClass, MainWindowProc) != 0)
            m_bClassRegistered = true;
        HWND window = platform::CreateWindowOfClass(m_pszWindowClass, "softdial");
        // The handler finds the component in the window's user data; the reference is
        // given back when the window goes.
        if (window != nullptr &&
            platform::SetWindowUserData(window, reinterpret_cast<uintptr_t>(this)))
            Reference();
        m_hMainWindow.store(window, std::memory_order_release);
        // A second instance finds the window by its class, raises it and hands over its target.
        if (window != nullptr && platform::PublishWindow(window, m_pszWindowClass))
            platform::DebugOutput("softdial: main window published");
    }
    // Widgets live on the Qt application's thread only; without Qt there is nothing to show.
    const QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr || QThread::currentThread() != application->thread()) return;
    // The module ends the program; a window hidden to the tray or closed by the window
    // manager must not end Qt's loop behind its back.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    CreateSkinnedWindow();
    // The tray icon comes with the skin (not when headless), so a hidden phone is reachable.
    SetTrayIcon(true);
    if (DovIsHeadless()) return;
    const bool shaped = m_pWindow->HasShape() || m_view.m_skin.m_backgroundShape.isNull();
    if (!shaped) return;
    if (DovGetSettingInt("settings:StartMinimized", 0) == 0) {
        m_pWindow->show();
        m_pWindow->activateWindow();
        return;
    }
    // Started hidden, no activation comes for the first raise to swallow: the user's first
    // request to see the phone must raise it.
    m_bSkipFirstRaise = false;
    // Without a tray the phone would be unreachable hidden: it starts minimized instead.
    if (!m_bTrayShown) m_pWindow->showMinimized();
}

void CDovSIPUI::DestroyMainWindow() {
    SetTrayIcon(false);
    m_pTrayIcon = nullptr; // a child of the window
    m_pWindow.reset();
    HWND window = m_hMainWindow.exchange(nullptr, std::memory_order_acq_rel);
    if (window != nullptr) {
        platform::UnpublishWindow(window);
        const bool referenced = platform::GetWindowUserData(window) != 0;
        platform::SetWindowUserData(window, 0);
        platform::DestroyWindowHandle(window);
        if (referenced) Unreference();
    }
    if (m_bClassRegistered) platform::UnregisterWindowClass(m_pszWindowClass);
    m_bClassRegistered = false;
}

void CDovSIPUI::SaveLevels() {
    const CDovMainSkin& skin = m_view.m_skin;
    if (skin.Slider(0) != nullptr)
        DovSetSettingInt("settings:MicrophoneLevel",
                         static_cast<int32_t>(skin.Slider(0)->GetValue()), false);
    if (skin.Slider(1) != nullptr)
        DovSetSettingInt("settings:SpeakerLevel", static_cast<int32_t>(skin.Slider(1)->GetValue()),
                         false);
    if (skin.Meter(0) != nullptr)
        DovSetSettingInt("settings:SilenceDetectionLevel",
                         static_cast<int32_t>(skin.Meter(0)->GetValue()), false);
}

void CDovSIPUI::ApplyMenuCommand(const CKoString& command) {
    if (m_pMenus) m_pMenus->ApplyMenuCommand(command);
}

// ---- tick and repaint throttle

HRESULT CDovSIPUI::NotifyTimeEvent(DWORD, DWORD) {
    if (m_bShuttingDown) return S_OK;
    const uint64_t now = GetNow();
    CheckHookFlash(now);
    m_view.m_skin.ForEachElement([](IDovUIElement& element) { element.OnTimer(); });
    // A running call's timer moves once a second; greyed and unfocused, every ten seconds.
    if (now > m_qwLastCallTimerRefresh + 1000 &&
        !(Greying() && !m_bHasFocus && now <= m_qwLastCallTimerRefresh + 10000)) {
        m_qwLastCallTimerRefresh = now;
        RefreshCallTimer();
    }
    if (m_pMenus) m_pMenus->Tick(now);
    m_serverMessages.Tick(now);
    // Settings that could not be saved are only this run's: the user is told.
    for (const std::string& failure : platform::TakeRegSaveFailures())
        SetStatusText(failure.c_str());
    CheckExitComplete(now);
    PollPushToTalkKey();
    RotateIncomingDisplay(now, false);
    if (m_bBringToFront) {
        m_bBringToFront = false;
        // The dialog that is up takes the keyboard: the phone answers only through it.
        if (m_bDialogOpen && m_pCurrentDialog != nullptr) {
            m_pCurrentDialog->activateWindow();
        } else if (!m_bDialogOpen && !DovIsHeadless()) {
            if (m_bSkipFirstRaise)
                m_bSkipFirstRaise = false;
            else
                BringToFront();
        }
    }
    if (m_qwPendingRepaint != 0 && now > m_qwPendingRepaint) {
        m_qwPendingRepaint = 0;
        RequestRepaint(m_pWindow.get(), false);
    }
    return S_OK;
}

void CDovSIPUI::RequestRepaint(QWidget* host, bool immediate) {
    if (m_pMenus && host != nullptr && host == m_pMenus->GetWindow()) {
        m_pMenus->GetWindow()->InvalidateMenuDisplay();
        return;
    }
    if (CDovServerMessageWindow* messages = m_serverMessages.GetWindow()) {
        if (host == messages || host == nullptr) m_serverMessages.Repaint();
        if (host == messages) return;
    }
    if (DovIsHeadless() || m_pWindow == nullptr) return;
    if (host == nullptr) host = m_pWindow.get();
    if (host != m_pWindow.get()) return;
    uint64_t interval = m_qwActiveRepaintInterval;
    bool reset = immediate;
    if (Greying()) {
        if (!m_bHasFocus) {
            interval = m_qwGreyRepaintInterval;
            if (!m_view.IsGreyed()) reset = true;
        } else if (m_view.IsGreyed()) {
            reset = true;
        }
    }
    if (reset) {
        m_qwLastPaintTime = 0;
        m_qwPendingRepaint = 0;
    }
    const uint64_t now = GetNow();
    if (m_qwLastPaintTime + interval < now) {
        m_qwLastPaintTime = now;
        m_view.Invalidate();
        m_pWindow->update();
        return;
    }
    if (m_qwPendingRepaint != 0) return;
    m_qwPendingRepaint = m_qwLastPaintTime + interval + 1;
    // The tick performs it; a one-shot timer brings that tick on time.
    if (m_pTimer != nullptr)
        m_pTimer->SetTimer(&m_proxyIKoTimerSink, static_cast<int64_t>(m_qwPendingRepaint - now + 1),
                           false);
}

void CDovSIPUI::InvalidateElement(const CDovRectangle&, QWidget* host) {
    RequestRepaint(host, false);
}

// ---- the window's events

STDovMainTexts CDovSIPUI::CurrentTexts() const {
    STDovMainTexts texts;
    texts.record = DisplayedLineInfo();
    texts.recordIsPending = texts.record != nullptr && texts.record == m_pKeptLineInfo;
    TLineInfo* incoming = nullptr;
    if (m_lineInfos.Lookup(m_dwDisplayedIncomingLine, incoming)) {
        texts.incoming = incoming;
        texts.incomingLine = m_dwDisplayedIncomingLine;
    }
    texts.statusText = m_sStatusText;
    texts.balance = m_sBalance;
    texts.registeredNumber = m_sRegisteredNumber;
    texts.exiting = m_bExiting;
    texts.now = m_pfnClock();
    return texts;
}

const QImage& CDovSIPUI::ComposeMainWindow(bool focused) {
    return m_view.Compose(CurrentTexts(), focused);
}

bool CDovSIPUI::OnMainMouseDown(const QPoint& point) {
    if (m_bShuttingDown || m_bDialogOpen || m_bExiting) return true;
    bool handled = false;
    m_view.m_skin.ForEachElement([&](IDovUIElement& element) {
        if (!handled) handled = element.OnLButtonDown(point);
    });
    return handled;
}

void CDovSIPUI::OnMainMouseUp(const QPoint& point) {
    if (m_bShuttingDown) return;
    m_view.m_skin.ForEachElement([&](IDovUIElement& element) { element.OnLButtonUp(point); });
}

void CDovSIPUI::OnMainMouseMove(const QPoint& point) {
    if (m_bShuttingDown) return;
    m_view.m_skin.ForEachElement([&](IDovUIElement& element) { element.OnMouseMove(point); });
}

bool CDovSIPUI::IsInDragArea(const QPoint& point) {
    return m_view.m_skin.m_rcDragWindow.Contains(point.x(), point.y());
}

void CDovSIPUI::OnMainKey(bool down, DWORD key, DWORD modifiers) {
    if (m_bShuttingDown) return;
    if (!down) {
        OnMainWindowKeyUp(key, modifiers);
        return;
    }
    OnMainWindowKeyDown(key, modifiers);
    if (!m_bExiting && !m_bDialogOpen) HandleClipboardKeys(key, modifiers);
}

void CDovSIPUI::OnMainChar(DWORD code) {
    if (m_bShuttingDown || m_bDialogOpen || m_bExiting) return;
    OnMainWindowChar(code);
}

void CDovSIPUI::OnMainFocusChanged(bool focused) {
    if (m_bHasFocus == focused) return;
    m_bHasFocus = focused;
    if (Greying()) RequestRepaint(m_pWindow.get(), false);
}

CKoString CDovSIPUI::GetMainToolTip(const QPoint& point) {
    CKoString tip;
    m_view.m_skin.ForEachElement([&](IDovUIElement& element) {
        if (tip.IsEmpty()) tip = element.GetToolTip(point);
    });
    // A text cut short with "..." shows whole where no element has a tip.
    if (tip.IsEmpty()) tip = m_view.ElidedTextAt(point);
    return tip;
}

void CDovSIPUI::OnMainCursor(const QPoint&) {
    // Each move starts from the arrow; a link under the pointer sets the hand again, so the
    // hand does not stay once the pointer has left the link.
    if (m_pWindow != nullptr && m_pWindow->testAttribute(Qt::WA_SetCursor))
        m_pWindow->unsetCursor();
}

// ---- the published window

intptr_t CDovSIPUI::MainWindowProc(HWND window, uint32_t message, uintptr_t wParam,
                                   intptr_t lParam) {
    auto* ui = reinterpret_cast<CDovSIPUI*>(platform::GetWindowUserData(window));
    if (message == WM_COPYDATA) {
        // The text is another process's: only the received bytes are read.
        const auto* record = reinterpret_cast<const platform::CopyDataRecord*>(lParam);
        if (record == nullptr) return 0;
        COPYDATASTRUCT data;
        data.dwData = record->dwData;
        data.cbData = record->cbData;
        data.lpData = record->lpData;
        CKoString target = DovParseHandOffMessage(&data);
        if (target.IsEmpty()) return 0;
        // Another process's text: no terminal escapes or URI passwords reach the log.
        CKoString line("call target: ");
        line += DovTextForLog(target.GetString());
        platform::DebugOutput(line.GetString());
        if (ui != nullptr && !ui->m_bShuttingDown) ui->DialTarget(target);
        return 1;
    }
    if (message == platform::kMessageMixerControlChange) {
        // Posted by the mixer's watcher; handled here, on the thread that owns the wizard.
        if (ui != nullptr && !ui->m_bShuttingDown)
            ui->OnMixerControlChange(wParam, static_cast<int64_t>(lParam));
        return 0;
    }
    if (message == kDovShowMainWindowMessage && wParam != 0) {
        platform::DebugOutput("raised");
        if (ui != nullptr && !ui->m_bShuttingDown) ui->m_bBringToFront = true;
        return 0;
    }
    return 0;
}
