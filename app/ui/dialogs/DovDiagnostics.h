// The diagnostics log and its window: what the components report for the user to follow
// (every SIP message sent and received, listening, NAT discovery, tunnel and audio-message
// events), kept in memory only and trimmed when it grows, shown in a plain resizable window.
#pragma once
#include "DovRectangle.h"
#include "KoString.h"
#include "KoTypes.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

// text (null gives "") without the control characters a peer may send: C0 controls other
// than CR, LF and tab, DEL, and C1 controls (U+0080 to U+009F in UTF-8) are removed.
CKoString DovDiagnosticText(const char* text);
// Where the last at most keep bytes of text (length bytes) start, moved forward past UTF-8
// continuation bytes so that no character is split; length when keep is 0.
size_t DovTrimStart(const char* text, size_t length, size_t keep);

class CDovDiagnosticsWindow;
class QFont;

// The log and its window. UI thread only; the log lives as long as the component, the window
// from phase 2 to shutdown. The log never goes to a file: it carries the authentication
// exchanges of every SIP message.
class CDovDiagnostics {
public:
    CDovDiagnostics();
    ~CDovDiagnostics();
    CDovDiagnostics(const CDovDiagnostics&) = delete;
    CDovDiagnostics& operator=(const CDovDiagnostics&) = delete;

    // The trim lengths, the allowed flag, the font and the menu texts (with the UI settings).
    void LoadSettings();
    // Reads the window rectangle (kept on the desktop) and makes the hidden window; without a
    // Qt application on this thread there is none. onSettingsKey runs for F8 in the window.
    void CreateDiagnosticsWindow(const RECT& desktop, std::function<void()> onSettingsKey);
    void DestroyDiagnosticsWindow();

    // Appends text (cleaned of control characters) unless the window is not allowed or
    // updates are off; trims to the last m_nDiagnosticsTrimTo bytes once the log is longer
    // than m_nDiagnosticsTrimAt; a shown window then shows the whole log, scrolled to its end.
    void AddDiagnosticInformation(const char* text);
    // Shows the hidden window with the whole log, or hides the shown one (only when allowed
    // and the window exists; never while headless).
    void ToggleDiagnostics(bool headless);
    void ClearDiagnostics();
    // Updates off: turns them on and logs the enable notice. On: logs the disable notice and
    // turns them off, so the notice is the last line before the pause.
    void SwitchDiagnosticsUpdates();

    bool IsDiagnosticsVisible() const { return m_bDiagnosticsVisible; }
    bool AreDiagnosticsUpdatesEnabled() const { return m_bDiagnosticsUpdates; }
    const CKoString& GetDiagnosticsText() const { return m_cDiagnosticsText; }
    const CDovRectangle& GetDiagnosticsRect() const { return m_rcDiagnosticsWindow; }
    uint32_t GetTrimAt() const { return m_nDiagnosticsTrimAt; }
    uint32_t GetTrimTo() const { return m_nDiagnosticsTrimTo; }
    // The text of the Log menu's first item for the current state.
    CKoString UpdatesMenuItemText() const;
    CDovDiagnosticsWindow* GetWindow() const { return m_hDiagnosticsWindow.get(); }

    // ---- from the window (UI thread)
    // The frame moved or was resized to rect (neither minimized nor maximized): kept and
    // written to the settings.
    void OnDiagnosticsPlacement(const CDovRectangle& rect);
    void OnDiagnosticsSettingsKey();

private:
    void ShowLogInWindow();

    std::unique_ptr<CDovDiagnosticsWindow> m_hDiagnosticsWindow;
    CDovRectangle m_rcDiagnosticsWindow;
    bool m_bDiagnosticsVisible = false;
    bool m_bDiagnosticsAllowed = true;
    std::unique_ptr<QFont> m_hDiagnosticsFont; // null: the system font
    CKoString m_cDiagnosticsText;
    bool m_bDiagnosticsUpdates = true;
    // [bytes] Until the UI settings are read the log trims at 50000 down to 1000.
    uint32_t m_nDiagnosticsTrimAt = 50000;
    uint32_t m_nDiagnosticsTrimTo = 1000;
    std::function<void()> m_fnSettingsKey;
};
