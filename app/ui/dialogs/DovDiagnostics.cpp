// CDovDiagnostics: appending to the log with its trim, showing and hiding the window, pausing
// and clearing the log, and the window with its Log menu, keys and kept rectangle.
#include "DovDiagnostics.h"

#include "DovDiagnosticsWindow.h"
#include "DovDialogTexts.h"

#include "DovSettings.h"
#include "DovSkin.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QThread>
#include <QVBoxLayout>

#include <string>

namespace {

// Texts of the Log menu as the window's resources give them.
constexpr char kUpdatesItem[] = "Enable/Disable &Updates";
// The ampersand marks the key that picks the item in the open menu: R here, C for the next one.
constexpr char kClearItem[] = "Clea&r Window";
constexpr char kCloseItem[] = "&Close Window";

} // namespace

// Removes the control characters an edit box cannot show as text, but keeps line breaks, tabs and
// all other UTF-8 bytes: "a\x01b" becomes "ab". Null gives an empty text.
CKoString DovDiagnosticText(const char* text) {
    if (text == nullptr) return CKoString();
    std::string out;
    for (const char* p = text; *p != '\0'; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if ((c < 0x20 && c != '\r' && c != '\n' && c != '\t') || c == 0x7F) continue;
        // C1 controls in UTF-8 (U+0080 to U+009F): 0xC2 followed by 0x80 to 0x9F.
        const auto next = static_cast<unsigned char>(p[1]);
        if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
            ++p;
            continue;
        }
        out.push_back(*p);
    }
    return CKoString(out.c_str(), static_cast<int>(out.size()));
}

// Gives the offset from which about the last keep bytes remain. It only moves forward from a cut
// inside a character, so the rest is never longer than keep: with length 10 and keep 4 the cut is
// at 6, or at 7 when byte 6 is a continuation byte, leaving 3 bytes.
size_t DovTrimStart(const char* text, size_t length, size_t keep) {
    if (keep >= length) return 0;
    size_t start = length - keep;
    // A UTF-8 continuation byte (10xxxxxx) belongs to the character before it.
    while (start < length && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
        ++start;
    return start;
}

// ---- the log

CDovDiagnostics::CDovDiagnostics() = default;
// Defined here, where CDovDiagnosticsWindow is a complete type, because deleting the owned window
// needs its full definition.
CDovDiagnostics::~CDovDiagnostics() = default;

void CDovDiagnostics::LoadSettings() {
    // Both limits are compared with the log's length in bytes. A negative setting becomes a very
    // large unsigned number, so a limit of -1 means the log is never trimmed.
    m_nDiagnosticsTrimAt = static_cast<uint32_t>(
        DovGetSettingInt("diagnostics_window:TrimDiagnosticWindowWhenLengthTooBigInChars", 50000));
    m_nDiagnosticsTrimTo = static_cast<uint32_t>(
        DovGetSettingInt("diagnostics_window:DiagnosticWindowLengthInCharsAfterTrim", 10000));
    // A configuration may keep the log from its users altogether.
    m_bDiagnosticsAllowed = DovGetSettingInt("settings:AllowDiagnosticsWindow", 1) != 0;
    // The log lines up its columns (SIP headers, addresses) only in a fixed-width font.
    m_hDiagnosticsFont =
        std::make_unique<QFont>(DovGetSetting("diagnostics_window:FontFace", "").IsEmpty()
                                    ? QFontDatabase::systemFont(QFontDatabase::FixedFont)
                                    : DovCreateFontFromSettings("diagnostics_window"));
    // Settings may be loaded again while the window exists; its menu text and font are then
    // brought up to date in place.
    if (m_hDiagnosticsWindow) {
        m_hDiagnosticsWindow->RefreshUpdatesMenuItem();
        if (m_hDiagnosticsFont) m_hDiagnosticsWindow->setFont(*m_hDiagnosticsFont);
    }
}

// The callback and the rectangle are renewed on every call, but an existing window is neither
// moved nor replaced. Nothing is created without a QCoreApplication or off its thread, as Qt
// allows widgets only there. The new window stays hidden until ToggleDiagnostics shows it.
void CDovDiagnostics::CreateDiagnosticsWindow(const RECT& desktop,
                                              std::function<void()> onSettingsKey) {
    m_fnSettingsKey = std::move(onSettingsKey);
    m_rcDiagnosticsWindow = DovGetSettingRect("diagnostics_window");
    DovClampRectToDesktop(m_rcDiagnosticsWindow, desktop);
    const QCoreApplication* application = QCoreApplication::instance();
    if (m_hDiagnosticsWindow || application == nullptr ||
        QThread::currentThread() != application->thread())
        return;
    auto window = std::make_unique<CDovDiagnosticsWindow>(this);
    if (m_hDiagnosticsFont) window->setFont(*m_hDiagnosticsFont);
    window->move(m_rcDiagnosticsWindow.m_x, m_rcDiagnosticsWindow.m_y);
    // At least one pixel each way, so an empty stored rectangle still gives a valid size.
    window->resize(std::max(1, m_rcDiagnosticsWindow.m_width),
                   std::max(1, m_rcDiagnosticsWindow.m_height));
    m_hDiagnosticsWindow = std::move(window);
}

// The window goes first, so no key press can reach the callback once that is cleared. The log text
// is kept, and a window created later can show it.
void CDovDiagnostics::DestroyDiagnosticsWindow() {
    m_hDiagnosticsWindow.reset();
    m_bDiagnosticsVisible = false;
    m_fnSettingsKey = nullptr;
}

// Text that arrives while updates are off is dropped, not held back for later.
void CDovDiagnostics::AddDiagnosticInformation(const char* text) {
    if (!m_bDiagnosticsAllowed || !m_bDiagnosticsUpdates || text == nullptr) return;
    m_cDiagnosticsText += DovDiagnosticText(text);
    const size_t length = static_cast<size_t>(m_cDiagnosticsText.GetLength());
    // Trimming well below the limit keeps it rare. With 50000 and 10000, a log of 50001 bytes is
    // cut to its last 10000, and the next cut comes only after 40001 more. If the kept length is
    // not below the current one, DovTrimStart gives 0 and the text stays whole.
    if (length > m_nDiagnosticsTrimAt) {
        const size_t start =
            DovTrimStart(m_cDiagnosticsText.GetString(), length, m_nDiagnosticsTrimTo);
        m_cDiagnosticsText = m_cDiagnosticsText.Mid(static_cast<int>(start));
    }
    // A hidden window is not refreshed; ToggleDiagnostics fills it when it is shown.
    if (m_bDiagnosticsVisible) ShowLogInWindow();
}

void CDovDiagnostics::ToggleDiagnostics(bool headless) {
    if (!m_bDiagnosticsAllowed || !m_hDiagnosticsWindow) return;
    // Headless blocks only the showing; a window that is already visible can still be hidden.
    if (!m_bDiagnosticsVisible && headless) return;
    m_bDiagnosticsVisible = !m_bDiagnosticsVisible;
    if (!m_bDiagnosticsVisible) {
        m_hDiagnosticsWindow->hide();
        return;
    }
    // Filled before it appears, because additions made while it was hidden did not reach the edit
    // box.
    ShowLogInWindow();
    // A window hidden while minimized would come back minimized with show().
    if (m_hDiagnosticsWindow->isMinimized())
        m_hDiagnosticsWindow->showNormal();
    else
        m_hDiagnosticsWindow->show();
    m_hDiagnosticsWindow->raise();
}

// A hidden window may keep the old text for now, as the next ToggleDiagnostics replaces it.
void CDovDiagnostics::ClearDiagnostics() {
    m_cDiagnosticsText = CKoString();
    if (m_bDiagnosticsVisible && m_hDiagnosticsWindow) m_hDiagnosticsWindow->SetLogText("");
}

void CDovDiagnostics::SwitchDiagnosticsUpdates() {
    // The message itself goes through AddDiagnosticInformation, which drops text while updates are
    // off. Updates are therefore switched on before the enabling message, and switched off only
    // after the disabling one.
    if (!m_bDiagnosticsUpdates) {
        m_bDiagnosticsUpdates = true;
        AddDiagnosticInformation(
            (DovGetSetting("ui_messages:DiagnosticWindowEnableUpdatesMessage", "") + "\r\n")
                .GetString());
    } else {
        AddDiagnosticInformation(
            (DovGetSetting("ui_messages:DiagnosticWindowDisableUpdatesMessage", "") + "\r\n")
                .GetString());
        m_bDiagnosticsUpdates = false;
    }
    if (m_hDiagnosticsWindow) m_hDiagnosticsWindow->RefreshUpdatesMenuItem();
}

// Names what a click will do, not the current state: while updates are on, the item offers to
// disable them.
CKoString CDovDiagnostics::UpdatesMenuItemText() const {
    CKoString text =
        DovGetSetting(m_bDiagnosticsUpdates ? "ui_messages:DiagnosticWindowDisableUpdatesMenuItem"
                                            : "ui_messages:DiagnosticWindowEnableUpdatesMenuItem",
                      "");
    // A configuration without the texts keeps the item's own.
    return text.IsEmpty() ? CKoString(kUpdatesItem) : text;
}

void CDovDiagnostics::OnDiagnosticsPlacement(const CDovRectangle& rect) {
    m_rcDiagnosticsWindow = rect;
    DovSetSettingRect("diagnostics_window", rect, false);
}

// The callback is empty before CreateDiagnosticsWindow and after DestroyDiagnosticsWindow, and
// calling an empty std::function would throw.
void CDovDiagnostics::OnDiagnosticsSettingsKey() {
    if (m_fnSettingsKey) m_fnSettingsKey();
}

void CDovDiagnostics::ShowLogInWindow() {
    if (m_hDiagnosticsWindow) m_hDiagnosticsWindow->SetLogText(m_cDiagnosticsText);
}

// ---- the window

CDovDiagnosticsWindow::CDovDiagnosticsWindow(CDovDiagnostics* owner)
    : QWidget(nullptr, Qt::Window), m_pOwner(owner) {
    setWindowTitle("Diagnostics");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* bar = new QMenuBar(this);
    QMenu* log = bar->addMenu("&Log");
    m_pUpdates = log->addAction(kUpdatesItem);
    m_pClear = log->addAction(kClearItem);
    m_pClose = log->addAction(kCloseItem);
    // The menu actions only call the owner, which holds the log and its flags, so the owner must
    // outlive the window.
    QObject::connect(m_pUpdates, &QAction::triggered, this,
                     [this] { m_pOwner->SwitchDiagnosticsUpdates(); });
    QObject::connect(m_pClear, &QAction::triggered, this, [this] { m_pOwner->ClearDiagnostics(); });
    QObject::connect(m_pClose, &QAction::triggered, this, [this] {
        // The toggle would show a hidden window, so it is called only when there is something to
        // hide.
        if (m_pOwner->IsDiagnosticsVisible()) m_pOwner->ToggleDiagnostics(false);
    });
    layout->setMenuBar(bar);
    m_hDiagnosticsEdit = new QPlainTextEdit(this);
    m_hDiagnosticsEdit->setReadOnly(true);
    m_hDiagnosticsEdit->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_hDiagnosticsEdit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_hDiagnosticsEdit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Key presses go to the focused edit box first, so keyPressEvent alone would not reliably see
    // F8 and F9.
    m_hDiagnosticsEdit->installEventFilter(this);
    layout->addWidget(m_hDiagnosticsEdit);
    // Asks the owner for the text, which works although the owner has not yet stored the pointer
    // to this window.
    RefreshUpdatesMenuItem();
}

// Replaces the whole text, which puts the view back at the top, so it is then scrolled to the
// newest lines. A position the user had scrolled to is lost at each refresh.
void CDovDiagnosticsWindow::SetLogText(const CKoString& text) {
    m_hDiagnosticsEdit->setPlainText(DovQText(text));
    QScrollBar* bar = m_hDiagnosticsEdit->verticalScrollBar();
    bar->setValue(bar->maximum());
}

QString CDovDiagnosticsWindow::GetLogText() const {
    return m_hDiagnosticsEdit->toPlainText();
}

void CDovDiagnosticsWindow::RefreshUpdatesMenuItem() {
    m_pUpdates->setText(DovQText(m_pOwner->UpdatesMenuItemText()));
}

// True means the key was used and must not be passed on; both eventFilter and keyPressEvent rely
// on that.
bool CDovDiagnosticsWindow::OnKey(int key) {
    if (key == Qt::Key_F9) {
        m_pOwner->ToggleDiagnostics(false);
        return true;
    }
    if (key == Qt::Key_F8) {
        m_pOwner->OnDiagnosticsSettingsKey();
        return true;
    }
    return false;
}

// The edit box has the focus: its F8 and F9 are the window's.
bool CDovDiagnosticsWindow::eventFilter(QObject* watched, QEvent* event) {
    // The type is tested before the cast, which is valid only for key events. Returning true keeps
    // the key from the edit box.
    if (watched == m_hDiagnosticsEdit && event->type() == QEvent::KeyPress &&
        OnKey(static_cast<QKeyEvent*>(event)->key()))
        return true;
    return QWidget::eventFilter(watched, event);
}

void CDovDiagnosticsWindow::keyPressEvent(QKeyEvent* event) {
    if (!OnKey(event->key())) QWidget::keyPressEvent(event);
}

// Only an ordinary, visible placement is kept. This also ignores the move and resize made by
// CreateDiagnosticsWindow before the window is shown. x() and y() include the frame while width()
// and height() do not, which matches the move() and resize() that restore them.
void CDovDiagnosticsWindow::SavePlacement() {
    if (isMinimized() || isMaximized() || !isVisible()) return;
    m_pOwner->OnDiagnosticsPlacement(CDovRectangle(x(), y(), width(), height()));
}

void CDovDiagnosticsWindow::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    SavePlacement();
}

void CDovDiagnosticsWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    SavePlacement();
}

void CDovDiagnosticsWindow::changeEvent(QEvent* event) {
    // ActivationChange comes on gaining and on losing activation; only the gain reads the item's
    // text from the settings again.
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) RefreshUpdatesMenuItem();
    QWidget::changeEvent(event);
}

void CDovDiagnosticsWindow::closeEvent(QCloseEvent* event) {
    // Closing only hides the window; it lives until shutdown.
    event->ignore();
    // Hiding through the owner keeps its visible flag right; otherwise the next toggle would hide
    // an already hidden window instead of showing it.
    if (m_pOwner->IsDiagnosticsVisible()) m_pOwner->ToggleDiagnostics(false);
}
