// CDovSIPUI, the user-interface component: the program's skinned main window, its elements,
// the status line that tells what the phone does (on standard error when headless) and what
// the other components report to the user.
#pragma once
#include "DovAddressBookCsv.h"
#include "DovAudioWizard.h"
#include "DovCustomLogin.h"
#include "DovDiagnostics.h"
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
#include "DovLines.h"
#include "DovMainView.h"
#include "DovMainWindow.h"
#include "DovMenuHost.h"
#include "DovProvisioning.h"
#include "DovServerMessages.h"
#include "DovSettingsCommands.h"
#include "DovWizardMixer.h"
#include "KoLifeTime.h"
#include "KoListMap.h"
#include "KoString.h"
#include "KoTimer.h"
#include "PlatformInstance.h"

#include <QDialog>
#include <QPoint>
#include <QPointer>

class CDovCustomLoginDialog;
class CDovProvisioningDialog;
class QSystemTrayIcon;
class QWidget;

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <vector>

// Class name of the main window; a second instance looks for a window of this class.
inline constexpr char kDovMainWindowClass[] = "DovSoftdialWndProcClass";
inline constexpr char kDovHeadlessWindowClass[] = "DovSoftdialHeadlessWndProcClass";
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
    HRESULT NotifyRequestLineSelect(DWORD dwLine, BYTE bFlag) override;
    HRESULT NotifyUsingCodec(DWORD dwLine, DWORD dwMagicNumber) override;
    HRESULT NotifyEnableConferencing(BYTE bEnabled) override;
    HRESULT NotifyEnableConferencingForLine(DWORD dwLine, BYTE bMember) override;
    HRESULT NotifySecureMode(DWORD dwLine, DWORD dwMode, const char* pszText,
                             const char* pszUnused) override;
    HRESULT NotifyCallRequested(DWORD dwLine, DWORD dwAccount, const char* pszName,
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
    // Reloads one part of the phone (DovSIPUIReload.cpp): 0 network, window and media, 1
    // accounts, 2 tunnel, 3 menus, 4 audio messages. Nothing unless every peer is there.
    HRESULT NotifyReloadSettingsByType(DWORD dwKind) override;
    HRESULT NotifyCalibrateAudioComplete(DWORD dwResult) override;
    // The menus (DovSIPUIMenus.cpp): the tree is built; a ring tone became available.
    HRESULT NotifyMenuLoaded() override;
    HRESULT NotifyRingTone(GUID guidClip, const char* pszText) override;
    // The custom login (DovSIPUICustomLogin.cpp): shows the dialog when allowed and returns
    // once it has closed; a login service gave no usable answer (the next one is tried).
    HRESULT NotifyRequestCustomLoginDialog() override;
    HRESULT NotifyCustomLoginFailed(DWORD dwServer) override;
    // ---- the provisioning (DovSIPUIProvisioning.cpp), UI thread. The dialog opens when allowed
    // and returns once closed; the provisioning text (null: failed) and the security picture
    // (both blocks owned here from the call on; freed in every case) feed it. An account
    // answer (bAnswer set: to a request) ends either dialog on success and applies it.
    HRESULT NotifyRequestProvisioningDialog() override;
    HRESULT NotifyProvisioningIniData(const char* pszText) override;
    HRESULT NotifyProvisioningSecurityJPG(STDovBitmap* pBitmap, BYTE* pPixels) override;
    HRESULT NotifyProvisioningAccountCreated(const char* pszText, BYTE bAnswer) override;
    CDovProvisioning& GetProvisioning() { return m_provisioning; }
    CDovProvisioningDialog* GetProvisioningDialog() const { return m_pProvisioningDialog; }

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

    // ---- line records and the line display (DovLines.cpp), UI thread
    using TLineInfo = TDovLineInfo;
    // The line's record (kDovUINoLine: null). A missing one is made unless onlyExisting
    // (and, while exiting, hung up at once); select selects the line.
    TLineInfo* GetLineInfo(DWORD line, bool onlyExisting, bool select);
    // Selects line (kDovUINoLine: none) and refreshes the line elements and indicators.
    void SelectLine(DWORD line);
    // The first line 1 to the visible lines without a record, else kDovUINoLine.
    DWORD FindFreeLine() const;
    // The selected line, else the first of 1 to the visible lines without a record, in
    // transfer mode or in dial tone; else kDovUINoLine.
    DWORD FindIdleLine() const;
    bool IsConferenceActive() const;
    DWORD GetConferenceSecureMode() const;
    // The line's element blinks every 500 ms (lines without an element are ignored).
    void SetLineFlashing(DWORD line, bool on);
    // Several ringing lines take turns on the incoming-call area. now [ms].
    void RotateIncomingDisplay(uint64_t now, bool repaint);
    void UpdateCallButtons();
    void RefreshCallTimer();
    // Sends the transfers whose lines are on hold; true when one waits or was sent.
    bool ProcessPendingTransfers(DWORD firstBlind, DWORD firstAttended);
    // The records in creation order.
    const CKoListMap<DWORD, TLineInfo*>& GetLineInfos() const { return m_lineInfos; }
    // The record of the last line hung up, kept for the display (null: none).
    TLineInfo* GetKeptLineInfo() const { return m_pKeptLineInfo; }
    // The texts the main window shows now, before they are fitted to their areas.
    STDovShownTexts GetShownTexts() const { return DovShownTexts(CurrentTexts()); }
    DWORD GetSelectedLine() const { return m_dwSelectedLine; }
    DWORD GetActiveLine() const { return m_dwActiveLine; }
    void SetActiveLine(DWORD line) { m_dwActiveLine = line; }
    DWORD GetDisplayedIncomingLine() const { return m_dwDisplayedIncomingLine; }
    bool IsConferenceEnabled() const { return m_bConferenceEnabled; }
    // A line state asked for the window to be raised; cleared by whoever raises it.
    bool IsBringToFrontPending() const { return m_bBringToFront; }
    void ClearBringToFront() { m_bBringToFront = false; }

    // ---- dialling (DovDialingActions.cpp), UI thread
    // Edits the typed text of the selected line, or of an idle line that it selects.
    void AddDialCharacter(char ch);
    void UpdateSuggestion(TLineInfo& record);
    // Places the call typed on the selected line (useText), runs the hidden dial number, or
    // hangs the line up.
    void Dial(bool useText);
    // The dial plan over the accounts of the settings and the phone book's speed dial.
    bool ResolveDialTarget(CKoString& text, int& account, int preferred);
    // Dials target on a free line (command line, second instance, redial).
    void DialTarget(const CKoString& target);
    // Dials a menu entry (phone book or call list) through account proxy (4294967295:
    // automatic) on the selected line while it waits in dial tone, else on a free line.
    void CallPhoneBookEntry(DWORD proxy, const CKoString& uri);
    // A keyboard character of the main window after the elements had their chance.
    void OnMainWindowChar(DWORD ch);
    // Shift+Insert or Ctrl+V pastes; Ctrl+Insert or Ctrl+C copies (mask 1 Shift, 2 Ctrl,
    // 4 Alt). Runs after each key-down of the main window.
    void HandleClipboardKeys(DWORD key, DWORD modifiers);
    bool CopyDialStringToClipboard();
    bool PasteFromClipboard();
    // The clear (30) and tab (31) elements, on a press.
    void OnClearPressed();
    void OnTabPressed();
    const CKoString& GetLastDialledNumber() const { return m_sLastDialledNumber; }

    // ---- handset hook and tooltips: bodies belong to the element commands
    void OnOffHook(bool fromHandset);
    void OnOnHook(bool fromHandset);
    void UpdateHandsetRing();
    void SendHandsetRing(bool ring);
    // Refreshes one button's tooltip with suffix (null: keep the suffix it has).
    void UpdateElementToolTip(DWORD elementId, const char* suffix);
    // Every button's tooltip by the rules above, suffixes kept (after the skin is read).
    void RefreshElementToolTips();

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

    // ---- IDovSIPUI: elements, keys and the hook worked by other components (the USB host)
    // A press from outside the window; the exit element (57) is also how a quit signal
    // ends a running phone in order.
    HRESULT NotifyUIEvent(DWORD dwElement, DWORD dwValue) override;
    HRESULT NotifyDialIfCanDial(BYTE bFlag) override;
    HRESULT NotifyAllowTones(BYTE bAllow) override;
    HRESULT NotifyActivateMenuIfNotActive() override;
    HRESULT NotifyVirtualKeyDown(DWORD dwKey, DWORD dwModifiers, BYTE bToMenu) override;
    HRESULT NotifyVirtualKeyUp(DWORD dwKey, DWORD dwModifiers, BYTE bToMenu) override;
    HRESULT NotifyOffHook() override;
    HRESULT NotifyOnHook() override;
    HRESULT NotifyRequestShowHeadless(BYTE bHeadless) override;

    // ---- keys and the hook (DovElementCommands.cpp, DovHandset.cpp), UI thread
    // A key to the buttons in id order, then the sliders and the meters, until one takes it
    // (key-down) or to all of them (key-up). Ignored while exiting or a dialog is open.
    void OnMainWindowKeyDown(DWORD key, DWORD modifiers);
    void OnMainWindowKeyUp(DWORD key, DWORD modifiers);
    // The command of an element without a rectangle whose key this is; false when none.
    bool PressUnplacedElementByKey(DWORD key, DWORD modifiers);
    // Run by the tick: the push-to-talk key, and a handset put down longer than 1000 ms
    // hanging up. now [ms].
    void PollPushToTalkKey();
    void CheckHookFlash(uint64_t now);
    // The target of a link element (hyperlink, logo, hyperlink_2); isLink false for others.
    static CKoString GetElementHref(DWORD elementId, bool* isLink);
    // The first codec index whose indicator is elementId (0 when none); the indicator of a
    // codec index (0 when none).
    int32_t CodecIndexOfElement(DWORD elementId) const;
    DWORD ElementOfCodec(int32_t codecIndex) const;
    // Keeps one changeable codec enabled and the codec table's flags following the elements.
    void EnsureCodecAllowed();

    // ---- showing, hiding, the tray, URLs and launch at logon (DovWindowShell.cpp)
    void HideMainWindow();
    void BringToFront();
    // Cancels the modal dialog that is up, if any (exit, the headless switch).
    void CloseOpenDialog();
    // The menu display is up: the menu (22) or the address (21) element is down.
    bool IsMenuDisplayShown() const;
    // Shows or hides the notification-area icon; false when there is none to show.
    bool SetTrayIcon(bool show);
    // The tray's menu: show the phone (28) or exit (57); chosen presses and releases it.
    void OnTrayCommand(DWORD elementId);
    // The tray icon was clicked: the left button raises the phone.
    void OnTrayClicked();
    // Expands the URL's cookies and fields, then opens the custom login, the page behind a
    // session key, or the URL in the user's browser (http, https and mailto only).
    void OpenURL(const CKoString& url);
    void OpenURLFromSetting(const char* key);
    // Launch at logon: an XDG autostart entry that starts this program.
    static bool IsRunAtLogon();
    static bool SetRunAtLogon(bool on);
    // The main window was activated by another program's window (not ours).
    void OnMainActivatedFromOutside() override;
    // The main window asks to close: the close element is pressed and released.
    void OnMainClose() override;
    // The right-click menu of accounts at point (window coordinates); its account commands
    // 1 to 10 move the typed text to account command - 1, or enable that account.
    void OnMainRightClick(const QPoint& point) override;
    void OnAccountMenuCommand(DWORD command);
    // The window was moved by a drag to top-left; stored when the drag ends.
    void OnMainMoved(const QPoint& topLeft, bool dragEnded) override;

    // ---- the diagnostics log and the server messages (DovSIPUIDiagnostics.cpp), UI thread
    using CMessageWindowInfo = CDovMessageWindowInfo;
    // Appends to the log (senders end their lines with "\r\n"); ignored while shutting down.
    HRESULT NotifyAddDiagnosticInformation(const char* pszText) override;
    // Shows the hidden diagnostics window or hides the shown one (diagnostics_button, F9, the
    // right-click menu and the menus' "showdiagnostic").
    void ToggleDiagnostics();
    CDovDiagnostics& GetDiagnostics() { return m_diagnostics; }
    CDovServerMessages& GetServerMessages() { return m_serverMessages; }
    // Answers the show-again question instead of a message box (null: the message box).
    void SetShowAgainAnswerForTest(std::function<bool(const CKoString&)> answer) {
        m_fnShowAgainAnswerForTest = std::move(answer);
    }

    // ---- for the tests (UI thread)
    bool IsOffHook() const { return m_bOffHook; }
    uint64_t GetHookFlashTime() const { return m_qwHookFlashTime; }
    bool AreTonesAllowed() const { return m_bAllowTones; }
    bool IsTrayShown() const { return m_bTrayShown; }
    void SetUSBForTest(IDovUSB* usb) { m_pUSB = usb; }
    // The sound devices the device menus list (not owned; null: the configured backend).
    void SetAudioBackendForTest(platform::AudioBackend* backend) { m_pAudioBackend = backend; }
    // Where OpenURL's browser pages go instead of the desktop's opener.
    void SetURLOpenerForTest(void (*opener)(const CKoString&)) { m_pfnOpenURL = opener; }
    // Whether a tray exists (null: ask the desktop).
    void SetTrayAvailableForTest(int available) { m_nTrayAvailableForTest = available; }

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
    const STDovLetterEntry& GetLetterEntry() const { return m_letterEntry; }
    // The SIP component called by the UI (not referenced; null: calls skipped).
    void SetSIPProtocolForTest(IDovSIPProtocol* sip) { m_pSIPProtocol = sip; }
    void SetHTTPCallsForTest(IDovHTTPCalls* http) { m_pHTTPCalls = http; }
    // The peers a settings reload tells (not referenced; null: none).
    void SetReloadPeersForTest(IDovAudioManager* audio, IDovRTPManager* rtp, IDovBurrow* burrow,
                               IDovMurmur* murmur) {
        m_pAudioManager = audio;
        m_pRTPManager = rtp;
        m_pBurrow = burrow;
        m_pMurmur = murmur;
    }
    CDovMenuHost* GetMenus() const { return m_pMenus.get(); }
    // The custom login's state; the open dialog (null when none).
    CDovCustomLogin& GetCustomLogin() { return m_customLogin; }
    CDovCustomLoginDialog* GetCustomLoginDialog() const { return m_pCustomLoginDialog; }
    bool IsAwaitingAccountAnswer() const { return m_bAwaitingAccountAnswer; }
    // Runs the custom login dialog instead of its modal loop and returns its result.
    void SetCustomLoginRunnerForTest(std::function<int(CDovCustomLoginDialog&)> runner) {
        m_fnRunCustomLoginForTest = std::move(runner);
    }

    // ---- small dialogs: run minimized, the minimize and exit tips, the settings request
    // (DovTipDialogs.cpp), UI thread. None opens while shutting down, headless, or while
    // another modal dialog or popup menu is up.
    // Asks once per run whether the program should start minimized (after a custom login).
    void OfferRunMinimized();
    // Before the minimize and close elements minimize or hide the window.
    void ShowMinimizeTip();
    void ShowExitTip();
    // Opens the menus' account settings; refused within 5000 ms of the last opening.
    HRESULT NotifyRequestSettingsDialog() override;
    // The last settings-dialog opening [ms] (0: none); the provisioning dialog and the
    // diagnostics window clear it so that their request passes at once.
    uint64_t GetLastSettingsDialogTick() const { return m_qwLastSettingsDialogTick; }
    void SetLastSettingsDialogTick(uint64_t tick) { m_qwLastSettingsDialogTick = tick; }
    bool IsDialogOpen() const { return m_bDialogOpen; }

    // ---- the tuning wizard's mixer: a change notice of the system mixer reaches the main
    // window and goes on to the mixer of the running wizard (none: dropped). UI thread.
    void OnMixerControlChange(uintptr_t mixer, int64_t controlId) {
        if (m_pActiveWizardMixer != nullptr)
            m_pActiveWizardMixer->OnControlChanged(mixer, controlId);
    }

    // ---- the audio tuning wizard (DovSIPUIAudioWizard.cpp), UI thread. It runs modally, not
    // while shutting down, headless or over another dialog; the request tells the SIP
    // protocol that it is done also when it did not run.
    HRESULT NotifyRequestAudioTuningWizard() override;
    HRESULT NotifyMicrophoneTestState(BYTE bState) override;
    // Runs the wizard without telling the SIP protocol (the element and the right-click menu).
    void RunAudioTuningWizard();
    CDovAudioWizard* GetAudioWizard() const { return m_pAudioWizard; } // null when not running
    void SetAudioManagerForTest(IDovAudioManager* audio) { m_pAudioManager = audio; }
    // The wizard's mixer devices (not owned; null: the machine's own).
    void SetMixerSystemForTest(platform::MixerSystem* system) { m_pMixerSystem = system; }

    // ---- address book import and export (DovAddressBookDialogs.cpp), UI thread
    // Reads the import options of the settings.
    void LoadImportOptions();
    // Runs the import options dialog over owner; true when the import may go on.
    bool ShowImportOptions(QWidget* owner);
    // Asks for the options and a file, then adds its entries to the phone book; proxy is
    // given to entries of files that carry none. Nothing until the menus are loaded.
    void ImportAddressBook(DWORD proxy);
    // Asks for a file name and writes the phone book there.
    void ExportAddressBook();
    const STDovImportOptions& GetImportOptions() const { return m_importOptions; }

    // ---- for the tests of the dialogs (UI thread)
    // Runs a modal dialog instead of its own event loop: returns the result the dialog
    // ended with. templateId names the dialog (0: a message box).
    using DialogRunner = int (*)(QDialog& dialog, DWORD templateId);
    void SetDialogRunnerForTest(DialogRunner runner) { m_pfnRunDialog = runner; }
    // Answers the open (save false) or save file dialog: a path, or "" for cancel.
    using FileChooser = CKoString (*)(bool save);
    void SetFileChooserForTest(FileChooser chooser) { m_pfnChooseFile = chooser; }
    // The menus, loaded with their completion told to notified (the test waits for it and
    // then calls NotifyMenuLoaded).
    void CreateMenusForTest(IDovSIPUI* notified) { CreateMenus(notified); }

protected:
    ~CDovSIPUI() override;

private:
    void LookupPeers();
    void ReleasePeers();
    void LoadLayoutSettings();
    void LoadUISettings();
    // The accounts as the window shows them (the number shown while nothing is dialled).
    void LoadAccounts();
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
    // Phase 2 makes the diagnostics and server message windows; phase 5 destroys them.
    void CreateDiagnosticsAndMessages();
    void DestroyDiagnosticsAndMessages();
    STDovServerMessageHooks ServerMessageHooks();
    // notified gets NotifyMenuLoaded (null: this component through its proxy).
    void CreateMenus(IDovSIPUI* notified = nullptr);
    void DestroyMenus();
    bool OnMenuElementState(DWORD elementId, DWORD value);
    void ReleaseMenuButtons();

    // Peers, looked up in phase 1 (null when missing: calls through them are skipped).
    IDovSIPProtocol* m_pSIPProtocol = nullptr;
    IDovHTTPCalls* m_pHTTPCalls = nullptr;
    IDovAudioManager* m_pAudioManager = nullptr;
    IDovUSB* m_pUSB = nullptr;
    int m_nHandsetRingSent = -1; // the ring state the handset was last told; -1: none yet
    platform::AudioBackend* m_pAudioBackend = nullptr; // test seam; null: the configured one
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
    const char* m_pszWindowClass = kDovMainWindowClass;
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
    DWORD m_dwUnplacedKeyHeld = 0; // worked an element without a rectangle; repeats are ignored
    bool m_bPushToTalk = false;
    bool m_bMinimizeHides = false;
    bool m_bHideExits = false;
    // Dialling: the entry mode carries over from one line to the next; the last dialled
    // numbers are loaded in phase 2 and saved in phase 5.
    STDovLetterEntry m_letterEntry;
    bool m_bLettersKept = true;     // keyboard letters are typed as letters, not as digit presses
    CKoString m_sLastDialledNumber; // the last call placed in this run
    CDovLastDialed m_lastDialed;
    // Line records, keyed by line, in creation order; the kept record is out of the map.
    // Both own their records.
    void FreeLineInfos();
    CDovButton* ButtonOf(DWORD id) const { return m_view.m_skin.Button(id); }
    void ClearMeters();
    // The open menu display offers an entry the phone book can dial.
    bool MenuOffersDialEntry() const;
    // Per codec index the element of its indicator (0 none), for the current codec table.
    void RebuildCodecElements();
    // The record the display shows: the selected line's, else the kept one of the active line.
    const TLineInfo* DisplayedLineInfo() const;
    CKoListMap<DWORD, TLineInfo*> m_lineInfos{17, 10};
    TLineInfo* m_pKeptLineInfo = nullptr;
    DWORD m_dwSelectedLine = kDovUINoLine;
    DWORD m_dwActiveLine = 1;
    DWORD m_dwDisplayedIncomingLine = kDovUINoLine;
    bool m_bConferenceEnabled = false;
    std::vector<DWORD> m_codecElements;
    uint64_t m_qwFlashIncomingPeriod = 1000; // [ms] each ringing line shows this long
    bool m_bAllowIgnore = true;
    bool m_bAllowSendToVoiceMail = true;
    bool m_bBringToFront = false; // the next tick raises the main window
    uint64_t m_qwLastCallTimerRefresh = 0;
    // The custom login's user name and password, for the balance (empty without a login).
    CKoString m_sLoginUsername;
    CKoString m_sLoginPassword;
    // The custom login: its fields and flags (options read at construction), the dialog
    // while it is up, and whether a login or provisioning answer is awaited.
    CDovCustomLogin m_customLogin;
    CDovCustomLoginDialog* m_pCustomLoginDialog = nullptr;
    bool m_bAwaitingAccountAnswer = false;
    std::function<int(CDovCustomLoginDialog&)> m_fnRunCustomLoginForTest;
    int RunCustomLoginDialog();
    // Posts the values to login service server (1 and up) and waits for its answer.
    void RequestCustomLogin(DWORD server);
    void OnCustomLoginLink(int controlId);
    // The provisioning: its state, the dialog while it is up, and its steps.
    CDovProvisioning m_provisioning;
    CDovProvisioningDialog* m_pProvisioningDialog = nullptr;
    int RunProvisioningDialog();
    void RequestProvisioningAccount();
    void UpdateProvisioningControls();
    void OnProvisioningNATMode(DWORD mode);
    void ShowAccountFailure(const CDovSettingsMap& answer);
    void ShowAccountMessage(QWidget* owner, const CKoString& text, const CKoString& caption,
                            bool warning);
    uint64_t (*m_pfnClock)() = KoGetTickCount64;
    CKoTimer* m_pTimer = nullptr; // null: KoGetTimer()
    std::unique_ptr<CMenuOwner, CMenuOwnerDeleter> m_pMenuOwner;
    std::unique_ptr<CDovMenuHost> m_pMenus;
    std::FILE* m_pStatusStream = stderr;
    // Element commands, keys and the hook.
    bool m_bOffHook = false;
    uint64_t m_qwHookFlashTime = 0; // [ms] the handset went down during a call; 0 none
    bool m_bPushToTalkKeyDown = false;
    bool m_bAllowTones = true;
    bool m_bSkipFirstRaise = true;
    // The tray icon (null until first shown) and whether it shows.
    QSystemTrayIcon* m_pTrayIcon = nullptr;
    bool m_bTrayShown = false;
    int m_nTrayAvailableForTest = -1;
    QPoint m_windowPosition;
    void (*m_pfnOpenURL)(const CKoString&) = nullptr;
    // The diagnostics log (kept whether its window shows or not) and the server messages.
    CDovDiagnostics m_diagnostics;
    CDovServerMessages m_serverMessages{this, ServerMessageHooks()};
    std::function<bool(const CKoString&)> m_fnShowAgainAnswerForTest;
    // The small dialogs and the address book's.
    int RunModalDialog(QDialog& dialog, DWORD templateId);
    // The modal dialog that is up (null: none) becomes dialog; gives the one it replaces,
    // which is tracked again once dialog closes.
    QPointer<QDialog> TrackDialog(QDialog* dialog);
    QPointer<QDialog> m_pCurrentDialog;
    CKoString ChooseAddressBookFile(bool save);
    void ShowExportFailure();
    QWidget* MenuDisplayWindow() const;
    QWidget* m_hRunMinimizedDialog = nullptr;
    uint64_t m_qwRunMinimizedShownTick = 0; // [ms] non-zero: asked in this run
    bool m_bRunMinimizedRemember = false;
    uint64_t m_qwLastSettingsDialogTick = 0;         // [ms]
    CDovWizardMixer* m_pActiveWizardMixer = nullptr; // the running wizard's, not owned
    CDovAudioWizard* m_pAudioWizard = nullptr;       // the running wizard, not owned
    platform::MixerSystem* m_pMixerSystem = nullptr; // test seam; null: the machine's own
    STDovWizardColours m_wizardColours = DovLoadWizardColours();
    STDovImportOptions m_importOptions;
    QWidget* m_hImportOptionsDialog = nullptr;
    DialogRunner m_pfnRunDialog = nullptr;
    FileChooser m_pfnChooseFile = nullptr;
    void PressAndRelease(DWORD elementId);
    void OnLineElement(DWORD line);
    void OnTransferElement();
    void OnConferenceElement(DWORD value);
    void OnDialOrCallElement(DWORD elementId);
    static bool InDialTone(const TLineInfo& record);
    void OnMeterSwitch();
    void OnFeatureSwitch(DWORD elementId, DWORD value);
    void OnIncomingCallButton(DWORD elementId);
    void OnCodecElement(DWORD elementId, DWORD value);
    void OnKeypadElement(DWORD elementId);
    void OnMinimizeElement();
    void OnCloseElement();
    void OnRedialElement();
    bool TrayAvailable() const;
    bool IsLineIncoming() const;
};
