// CDovRootMenu2, the top item of the menu tree and the view that shows one menu of it on the
// menu display; and CDovLoadMenuThread2, the thread that builds the tree from the definition.
#pragma once
#include "DovIfaceIDovSIPUI.h"
#include "DovMenuTree.h"
#include "DovRectangle.h"
#include "DovSettings.h"
#include "DovUIElement.h"
#include "KoThread.h"

#include <QFont>
#include <QImage>
#include <QRect>

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

class QFontMetrics;
class QLineEdit;
class QWidget;

// The virtual key of a Qt key as the menu view reads it: the keys of the main window plus
// the page, home, end and insert keys; Shift+Tab arrives as Tab (0 when none).
DWORD DovMenuVirtualKeyOf(int qtKey);

// The text cut to fit width [px]: while it is too wide and not empty, its last character
// goes and "..." is put after it (so a text with no room at all becomes "...").
QString DovElideMenuText(const QFontMetrics& metrics, const QString& text, int width);
// The value a row shows: its display value, or "default" for a port left at 0.
CKoString DovMenuShownValue(CDovMenu2* row);

// Builds a root's tree from a definition text on a thread of its own, then posts
// IDovSIPUI::NotifyMenuLoaded. The sink is counted while the thread holds it.
class CDovLoadMenuThread2 : public CKoThread {
public:
    ~CDovLoadMenuThread2() override;
    // Takes text (a KoAlloc block of size bytes, freed by the thread) and root, which must
    // outlive the run. Called while the thread is idle.
    void Prepare(IDovSIPUI* sink, BYTE* text, DWORD size, CDovRootMenu2* root);
    int32_t OnRun() override;

private:
    void Forget();

    IDovSIPUI* m_pSink = nullptr;
    BYTE* m_pText = nullptr;
    DWORD m_dwSize = 0;
    CDovRootMenu2* m_pRoot = nullptr;
};

// Action codes of the view's command buttons.
enum EDovMenuAction : DWORD {
    eMenuActionSelect = 1,
    eMenuActionBack = 2,
    eMenuActionDelete = 3,
    eMenuActionAdd = 4,
    eMenuActionCall = 5,
    eMenuActionUp = 6,
    eMenuActionDown = 7,
    eMenuActionHome = 8,
    eMenuActionEnd = 9,
    eMenuActionTabBackward = 10,
    eMenuActionTabForward = 11,
};

// Virtual key numbers the view acts on (as the key events of the UI carry them).
inline constexpr DWORD kDovVKTab = 0x09;
inline constexpr DWORD kDovVKReturn = 0x0D;
inline constexpr DWORD kDovVKEscape = 0x1B;
inline constexpr DWORD kDovVKSpace = 0x20;
inline constexpr DWORD kDovVKPrior = 0x21;
inline constexpr DWORD kDovVKNext = 0x22;
inline constexpr DWORD kDovVKEnd = 0x23;
inline constexpr DWORD kDovVKHome = 0x24;
inline constexpr DWORD kDovVKLeft = 0x25;
inline constexpr DWORD kDovVKUp = 0x26;
inline constexpr DWORD kDovVKRight = 0x27;
inline constexpr DWORD kDovVKDown = 0x28;
inline constexpr DWORD kDovVKInsert = 0x2D;
inline constexpr DWORD kDovVKDelete = 0x2E;

// UI thread only, once loaded. Not ready (every view operation does nothing, the loading
// text shows) until the UI calls SetReady after NotifyMenuLoaded. The sink is not counted
// and must outlive the root.
class CDovRootMenu2 final : public CDovMenu2, public IDovUIElement {
public:
    explicit CDovRootMenu2(IDovMenu2Sink* sink);
    ~CDovRootMenu2() override;

    bool IsRootMenu() const override { return true; }
    IDovMenu2Sink* GetMenuSink() override { return m_pSink; }
    void ReloadSettings() override;

    // ---- loading (DovMenuRoot.cpp)
    // Starts the loader thread on text (a KoAlloc block it takes over); sink is the UI's own
    // IDovSIPUI proxy. False when the thread could not start (text freed).
    bool Load(IDovSIPUI* sink, BYTE* text, DWORD size);
    // The loader's body: parses text into the map and builds the tree from "menu_main".
    // False (tree emptied, GetLoadError tells why) when the build failed.
    bool BuildFromText(const char* text, size_t size, CKoThread* thread);
    const CKoString& GetLoadError() const { return m_sLoadError; }
    void SetReady();
    bool IsReady() const { return m_bReady; }
    bool IsLoadingHidden() const { return m_bLoadHidden; }
    void QueueCommand(const CKoString& command);
    void RunCommands();

    // ---- view set-up (DovMenuPaint.cpp)
    void Init(QWidget* host, const QFont& caption, const QFont& entry, const QFont& message,
              int32_t rowSpacing, int32_t minEditWidth);
    void SetLayout(const CDovRectangle& caption, const CDovRectangle& area,
                   const CDovRectangle& leftIcon, const CDovRectangle& rightIcon,
                   const CDovRectangle& scroll, COLORREF bar, COLORREF captionText, COLORREF entry,
                   COLORREF reversed, COLORREF editBackground);
    void AddButton(DWORD code, const QImage& image, const QImage& mask, const CDovRectangle& rect);
    void AddIcon(DWORD number, const QImage& normal, const QImage& selected);
    void SetScrollBitmaps(const QImage& up, const QImage& down, const QImage& track,
                          const QImage& upMask, const QImage& downMask, const QImage& trackMask);
    void Resize(int32_t dx, int32_t dy);

    // ---- navigation (DovMenuView.cpp); each does nothing while not ready
    void ShowMenu(CDovMenu2* menu);
    void Back();
    void TabBackward();
    void TabForward();
    void Up(bool wrap);
    void Down(bool wrap);
    void FirstRow();
    void LastRow();
    void PageUp();
    void PageDown();
    void DeleteRow();
    void AddRow();
    bool CanCall();
    void Call();
    void ShowRoot() { ShowMenu(nullptr); }
    void ShowProxyMenu();
    void ShowPhoneBook();
    void StartEdit(CDovMenu2* row);
    void CommitEdit();
    void CancelEdit();
    void DoAction(DWORD code, bool fromMouse);
    void OnDoubleClick(const QPoint& point);
    void OnMouseWheel(int delta);
    void OnActivate(bool active, bool minimized);
    // The 450 ms tick and every host timer event.
    void Tick(uint64_t now);
    // The number of rows the view shows; 0 before it is laid out.
    uint32_t GetVisibleRows() const;
    // The row shown at point, or null.
    CDovMenu2* RowAt(const QPoint& point);
    // Text of a row as painted (label, display value, numbering; the edited form for the
    // row being edited).
    CKoString RowText(CDovMenu2* row);
    CKoString CaptionText();

    // ---- IDovUIElement
    void OnMouseMove(const QPoint&) override {}
    // The whole text of a row or caption that the last paint cut short under point.
    CKoString GetToolTip(const QPoint& point) override;
    bool OnLButtonDown(const QPoint& point) override;
    bool OnLButtonUp(const QPoint& point) override;
    bool OnKeyDown(DWORD key, DWORD modifiers) override;
    bool OnKeyUp(DWORD, DWORD) override { return false; }
    bool OnChar(DWORD code) override;
    void Paint(QPainter& dest) override;
    void OnTimer() override;

    // Commits the text typed into the edit field through its keys (for the edit field).
    bool OnEditKey(DWORD key, DWORD modifiers);

    CDovMenu2* GetCurrent() const { return m_pCurrent; }
    CDovMenu2* GetEditing() const { return m_pEditing; }
    QLineEdit* GetEditControl() const { return m_pEdit; }
    bool IsAddedMessageShown() const { return m_qwAddedMessageTick != 0; }
    bool IsButtonHeld() const { return m_bButtonDown; }
    void SetClock(uint64_t (*clock)()) { m_pfnClock = clock; }

    // The parsed definition while a load runs.
    CDovSettingsMap m_mapMenuText{true, 17, 10};

private:
    void AutoEdit();
    void SelectRow(CDovMenu2* row);
    void StartRepeat(DWORD code);
    void StopRepeat();
    void HideRemove(const CKoString& section);
    void PlaceEdit(CDovMenu2* row);
    void DrawCentred(QPainter& dest, const CKoString& text);
    void DrawScroll(QPainter& dest);
    void DrawRow(QPainter& dest, CDovMenu2* row, uint32_t k);
    QRect RowRect(uint32_t k) const;

    CDovMenu2* m_pCurrent = this;
    CDovMenu2* m_pEditing = nullptr;
    IDovMenu2Sink* m_pSink = nullptr;
    bool m_bReady = false;
    bool m_bLoadHidden = false;
    QWidget* m_hWndHost = nullptr;
    QFont m_hCaptionFont, m_hEntryFont, m_hMessageFont;
    int32_t m_nRowSpacing = 1;
    int32_t m_nMinEditWidth = 1;
    CDovRectangle m_rcCaption, m_rcArea, m_rcLeftIcon, m_rcRightIcon, m_rcScroll;
    std::vector<std::pair<QRect, CKoString>> m_elidedRows; // of the last paint, with whole texts
    QLineEdit* m_pEdit = nullptr;                          // child of the host, owned by it
    bool m_bFocusEdit = false;
    CKoString m_cEditStartText;
    COLORREF m_crBar = 0, m_crCaption = 0, m_crEntry = 0, m_crReversed = 0xFFFFFF,
             m_crEditBackground = 0xFFFFFF;
    DWORD m_dwAddedMessageMs = 0;
    uint64_t m_qwAddedMessageTick = 0;
    CKoString m_cLoadingText, m_cAddedText;
    DWORD m_dwRepeatMs = 0, m_dwFirstRepeatMs = 0;
    bool m_bButtonDown = false;
    uint64_t m_qwButtonTick = 0;
    bool m_bRepeating = false;
    DWORD m_dwButtonAction = 0;
    int m_uRepeatTimer = 0;
    struct STIcons {
        QImage normal, selected;
    };
    std::map<DWORD, STIcons> m_mapIcons;
    struct STButton {
        QImage image; // with the mask applied
        CDovRectangle rect;
        uint32_t order = 0;
    };
    std::map<DWORD, STButton> m_mapButtons;
    uint32_t m_nButtonOrder = 0;
    QImage m_hScrollUp, m_hScrollDown, m_hScrollTrack;
    CDovLoadMenuThread2* m_pLoader = nullptr; // one reference
    CKoList<CKoString> m_lCommands{10};
    CKoString m_sLoadError;
    uint64_t (*m_pfnClock)() = nullptr; // null: the 64-bit tick clock
};
