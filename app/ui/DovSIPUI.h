// CDovSIPUI, the user-interface component: the program's skinned main window, its elements,
// the status line that tells what the phone does (on standard error when headless) and what
// the other components report to the user.
#pragma once
#include "DovDialing.h"
#include "DovIfaceIDovAudioManager.h"
#include "DovIfaceIDovBurrow.h"
#include "DovIfaceIDovHTTPCalls.h"
#include "DovIfaceIDovMurmur.h"
#include "DovIfaceIDovRTPManager.h"
#include "DovIfaceIDovSIPProtocol.h"
#include "DovIfaceIDovSIPUI.h"
#include "DovIfaceIDovUSB.h"
#include "DovInterfaceMap.h"
#include "DovMainView.h"
#include "DovMainWindow.h"
#include "DovMenuHost.h"
#include "DovSettingsCommands.h"
#include "KoLifeTime.h"
#include "KoString.h"
#include "KoTimer.h"
#include "PlatformInstance.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>

// Class name of the main window; a second instance looks for a window of this class.
inline constexpr char kDovMainWindowClass[] = "DovSoftdialWndProcClass";
// Asks the main window to show and raise itself (wParam non-zero), as a window is told
// when it is shown; a second instance sends it through the published window.
inline constexpr UINT kDovShowMainWindowMessage = platform::kMessageShowRaise;

// A status-line text as a terminal shows it: "HH:MM:SS.mmm text", control characters of the
// text removed (it may come from a peer).
CKoString DovStatusLineForTerminal(const char* text, uint64_t wallClockMs);

// Constructed on the main thread before any component thread exists, with no arguments and
// without calling another component; its proxy declarations bind it to the registrar's window
// thread (the Qt thread), where every call, tick, window event and lifetime phase runs; no
// member is locked. Released with Unreference.
class CDovSIPUI : public CKoLifeTime,
                  public CKoNothingIKoTimerSink,
                  public IDovUIElementSink,
                  public CKoNothingIDovSIPUI,
                  public IDovMenuCommandSink,
                  public IDovMainWindowOwner {
public:
    CDovSIPUI();

    KO_REFERENCE_FACE()
    KO_INTERFACE_MAP(CDovSIPUI)
    KO_INTERFACE_MAP_ENTRY(IKoLifeTime)
    KO_INTERFACE_MAP_ENTRY(IKoTimerSink)
    KO_INTERFACE_MAP_ENTRY(IDovSIPUI)

    // Phase 1 finds the peers; phase 2 reads the layout and behaviour settings, creates the
    // main window (not when headless), publishes it to a second instance, takes the "-m="
    // lock and starts the 450 ms tick; phase 5 saves the levels and destroys the window.
    HRESULT Init(int phase) override;
    HRESULT Done(int phase) override;

    // Menu commands of the settings commands go to the root menu once it exists; until then
    // they are dropped.
    void ApplyMenuCommand(const CKoString& command) override;

    // ---- IKoTimerSink: the tick, for every event.
    HRESULT NotifyTimeEvent(DWORD timerId, DWORD reason) override;

    // ---- IDovSIPUI (status line, levels, exit)
    HRESULT NotifyLineState(DWORD dwLine, DWORD dwAccount, DWORD dwState, BYTE bRaise) override;
    HRESULT NotifyLineMessage(DWORD dwLine, DWORD dwMessage, const char* pszText) override;
    HRESULT NotifyLineHungUp(DWORD dwLine) override;
    HRESULT NotifyLineCallerID(DWORD dwLine, const char* pszName, const char* pszText,
                               const char* pszURL) override;
    HRESULT NotifyProtocolShutdownOk() override;
    HRESULT NotifyRegister(DWORD dwState) override;
    HRESULT NotifyRegisterForProxyID(DWORD dwAccount, DWORD dwState) override;
    HRESULT NotifyBurrow(DWORD dwState) override;
    HRESULT NotifyLevels(DWORD dwSpeakerLevel, DWORD dwMicrophoneLevel) override;
    HRESULT NotifyAudioState(DWORD dwState) override;
    HRESULT NotifyNATMode(BYTE bDiscovering, DWORD dwMode) override;
    HRESULT NotifyMessagesAvailable(const char* pszText, BYTE bFlag) override;
    HRESULT NotifyBalanceUpdated(const char* pszText) override;
    HRESULT NotifyReloadSettings() override;
    HRESULT NotifyCalibrateAudioComplete(DWORD dwResult) override;
    // The menus (DovSIPUIMenus.cpp): the tree is built; a ring tone became available.
    HRESULT NotifyMenuLoaded() override;
    HRESULT NotifyRingTone(GUID guidClip, const char* pszText) override;

    // ---- IDovUIElementSink
    void RequestRepaint(QWidget* host, bool immediate) override;
    void InvalidateElement(const CDovRectangle& area, QWidget* host) override;
    void NotifyElementState(DWORD elementId, DWORD value) override;
    int GetElementCursor(DWORD elementId) override;
    uint64_t GetNow() override { return m_pfnClock(); }

    // ---- IDovMainWindowOwner
    const QImage& ComposeMainWindow(bool focused) override;
    bool OnMainMouseDown(const QPoint& point) override;
    void OnMainMouseUp(const QPoint& point) override;
    void OnMainMouseMove(const QPoint& point) override;
    bool IsInDragArea(const QPoint& point) override;
    void OnMainKey(bool down, DWORD key, DWORD modifiers) override;
    void OnMainChar(DWORD code) override;
    void OnMainFocusChanged(bool focused) override;
    CKoString GetMainToolTip(const QPoint& point) override;
    void OnMainCursor(const QPoint& point) override;

    // The text of a NAT mode 0 to 14; empty for others.
    static CKoString GetFirewallTypeText(DWORD mode);

    // The published main window (null while there is none). Its thread only.
    HWND GetMainWindow() const { return m_hMainWindow.load(std::memory_order_acquire); }
    // The skinned window (null when headless or before phase 2).
    CDovMainWindow* GetSkinnedWindow() const { return m_pWindow.get(); }

    // The main window's handler: the copy-data message of a second instance and the request
    // to be shown. Runs on the window's thread.
    static intptr_t MainWindowProc(HWND window, uint32_t message, uintptr_t wParam,
                                   intptr_t lParam);

    // ---- for the tests (UI thread)
    // Reads the layout and behaviour settings and builds the skinned window (not shown).
    void CreateSkinnedWindow();
    // The clock of ticks, presses and repaints [ms]; the stream headless texts go to.
    void SetClockForTest(uint64_t (*clock)()) { m_pfnClock = clock; }
    void SetTimerForTest(CKoTimer* timer) { m_pTimer = timer; }
    void SetStatusStreamForTest(std::FILE* stream) { m_pStatusStream = stream; }
    void SetHasFocusForTest(bool focused) { m_bHasFocus = focused; }
    const CKoString& GetStatusText() const { return m_sStatusText; }
    const CKoString& GetBalanceText() const { return m_sBalance; }
    CDovMainView& GetView() { return m_view; }
    DWORD GetVisibleLines() const { return m_dwVisibleLines; }
    DWORD GetTotalLines() const { return m_dwTotalLines; }
    uint64_t GetPendingRepaint() const { return m_qwPendingRepaint; }
    uint64_t GetLastPaintTime() const { return m_qwLastPaintTime; }
    bool IsExiting() const { return m_bExiting; }
    bool IsQuitRequested() const { return m_bQuitRequested; }
    bool IsAccountRegistered(DWORD account) const {
        return m_registeredAccounts.count(account) != 0;
    }
    void SetExitingForTest() { m_bExiting = true; }
    const CDovLastDialed& GetLastDialed() const { return m_lastDialed; }
    bool AreLettersKept() const { return m_bLettersKept; }
    CDovMenuHost* GetMenus() const { return m_pMenus.get(); }

protected:
    ~CDovSIPUI() override;

private:
    void LookupPeers();
    void ReleasePeers();
    void LoadLayoutSettings();
    void LoadUISettings();
    void CreateMainWindow();
    void DestroyMainWindow();
    void SaveLevels();
    void SetStatusText(const CKoString& text);
    // One line of the phone's activity on the terminal when no window shows it.
    void EchoToTerminal(const CKoString& text);
    void Exit();
    void CheckExitComplete(uint64_t now);
    bool Greying() const { return m_view.m_dwInactiveGreyness != 0; }
    STDovMainTexts CurrentTexts() const;
    // The menus and the menu display (DovSIPUIMenus.cpp): made in phase 2 on the Qt thread,
    // saved and dropped in phase 5. The menu display's buttons and the main window's menu
    // and address buttons; true when the id was theirs.
    class CMenuOwner;
    struct CMenuOwnerDeleter {
        void operator()(CMenuOwner* owner) const;
    };
    void CreateMenus();
    void DestroyMenus();
    bool OnMenuElementState(DWORD elementId, DWORD value);
    void ReleaseMenuButtons();

    // Peers, looked up in phase 1 (null when missing: calls through them are skipped).
    IDovSIPProtocol* m_pSIPProtocol = nullptr;
    IDovHTTPCalls* m_pHTTPCalls = nullptr;
    IDovAudioManager* m_pAudioManager = nullptr;
    IDovUSB* m_pUSB = nullptr;
    IDovRTPManager* m_pRTPManager = nullptr;
    IDovBurrow* m_pBurrow = nullptr;
    IDovMurmur* m_pMurmur = nullptr;

    bool m_bShuttingDown = false;
    bool m_bExiting = false;
    uint64_t m_qwExitTime = 0;
    bool m_bQuitRequested = false;
    bool m_bProtocolShutDown = false;
    std::atomic<HWND> m_hMainWindow{nullptr};
    bool m_bClassRegistered = false; // by this object, so it unregisters it
    std::unique_ptr<CDovMainWindow> m_pWindow;
    CDovMainView m_view;
    CKoString m_sStatusText;
    CKoString m_sBalance;
    CKoString m_sLastEcho;
    CKoString m_sRegisteredNumber;
    uint64_t m_qwLastPaintTime = 0;
    uint64_t m_qwPendingRepaint = 0;
    uint64_t m_qwActiveRepaintInterval = 100;
    uint64_t m_qwGreyRepaintInterval = 1500;
    DWORD m_dwTickTimerID = 0;
    DWORD m_dwVisibleLines = 6;
    DWORD m_dwTotalLines = 6;
    std::map<DWORD, bool> m_registeredAccounts;
    DWORD m_dwAudioState = 0;
    bool m_bDialogOpen = false;
    bool m_bSettingsLoaded = false; // phase 2 read them
    bool m_bWindowUnseen = false;   // the window is on a platform without a screen
    bool m_bHasFocus = false;
    bool m_bPushToTalk = false;
    bool m_bMinimizeHides = false;
    bool m_bHideExits = false;
    // Dialling: the entry mode carries over from one line to the next; the last dialled
    // numbers are loaded in phase 2 and saved in phase 5.
    STDovLetterEntry m_letterEntry;
    bool m_bLettersKept = true;     // keyboard letters are typed as letters, not as digit presses
    CKoString m_sLastDialledNumber; // the last call placed in this run
    CDovLastDialed m_lastDialed;
    uint64_t (*m_pfnClock)() = KoGetTickCount64;
    CKoTimer* m_pTimer = nullptr; // null: KoGetTimer()
    std::unique_ptr<CMenuOwner, CMenuOwnerDeleter> m_pMenuOwner;
    std::unique_ptr<CDovMenuHost> m_pMenus;
    std::FILE* m_pStatusStream = stderr;
};
