// The menu display: the second skinned window beside the main window, with a nine-part frame
// that stretches as the user resizes it by its corner, three caption buttons, a drag strip,
// and the menu view drawn inside; its position and size are kept in the settings.
#pragma once
#include "DovMenuRoot.h"
#include "DovRectangle.h"
#include "DovUIElement.h"

#include <QImage>
#include <QRegion>
#include <QWidget>

#include <array>
#include <memory>

// Element ids of the caption buttons.
inline constexpr DWORD kDovMenuDisplayHelp = 62;
inline constexpr DWORD kDovMenuDisplayMinimize = 63;
inline constexpr DWORD kDovMenuDisplayClose = 64;

// Qt thread only. The sink (the UI component) gets the caption buttons' reports and repaint
// requests; the view, when set, draws inside and takes the input first. Neither is owned.
class CDovMenuWindow final : public QWidget {
public:
    CDovMenuWindow(IDovUIElementSink* sink, bool headless);
    ~CDovMenuWindow() override;

    // Reads the skin sections and images, builds the caption buttons and shapes the window
    // (position kept on the desktop given).
    void LoadSkin(const RECT& desktop);
    void SetView(CDovRootMenu2* view) { m_pView = view; }
    void SetUseAlternativeColour(bool on) { m_bUseAlternativeColour = on; }
    void SetInactiveGreyness(DWORD level) { m_dwInactiveGreyness = level; }

    void ShowMenuDisplay(bool show);
    // Asks for a new composition at the next paint (not when headless or hidden).
    void InvalidateMenuDisplay();
    // The caption buttons' timers (from the UI's tick).
    void TickMenuDisplay();
    // A caption button's report: minimize (63) or close (64) with value 1 hide the window.
    void OnMenuDisplayElementCommand(DWORD id, DWORD value);

    // The composed image (frame, buttons, view, greying); a pending resize is applied first.
    const QImage& ComposeMenuDisplay();
    bool IsInResizeHotSpot(int32_t x, int32_t y) const;
    int32_t CurrentWidth() const { return m_rcMenuDisplay.m_width + m_rcMenuDisplayResize.m_width; }
    int32_t CurrentHeight() const {
        return m_rcMenuDisplay.m_height + m_rcMenuDisplayResize.m_height;
    }
    const CDovRectangle& GetPlacement() const { return m_rcMenuDisplay; }
    const CDovRectangle& GetAddedSize() const { return m_rcMenuDisplayResize; }
    CDovButton* CaptionButton(size_t index) const { return m_apButtons[index].get(); }
    bool IsResizing() const { return m_bResizing; }

    // Pointer input in client coordinates (also what the Qt events call).
    void PointerDown(const QPoint& point, const QPoint& global);
    void PointerMove(const QPoint& point, const QPoint& global);
    void PointerUp(const QPoint& point);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void LoadCaptionButtons();
    void ApplyMenuDisplayShape();
    void ApplyMenuDisplayResize();
    void DrawNinePartFrame(QPainter& dest, const QImage& frame, int32_t width, int32_t height);

    IDovUIElementSink* m_pSink;
    CDovRootMenu2* m_pView = nullptr;
    bool m_bHeadless;
    QImage m_hMenuDisplayBackground;
    QImage m_hMenuDisplayAlternative;
    QImage m_hMenuDisplayShape;
    COLORREF m_crMenuDisplayCutOut = 0;
    QRegion m_hMenuDisplayRegion;
    CDovRectangle m_rcMenuDisplay;
    CDovRectangle m_rcMenuDisplayResize;
    CDovRectangle m_rcMenuDisplayAppliedResize;
    CDovRectangle m_rcResizeHotSpot;
    std::array<CDovRectangle, 9> m_arcFrameSegments;
    std::array<std::unique_ptr<CDovButton>, 3> m_apButtons;
    CDovRectangle m_rcMenuDisplayDragArea;
    CKoString m_sMenuDisplayToolTip;
    bool m_bResizing = false;
    QPoint m_ptResizeAnchor;
    bool m_bResizePending = false;
    bool m_bDragging = false;
    QPoint m_dragOffset;
    QImage m_hComposedMenuDisplay;
    bool m_bMenuDisplayComposed = false;
    bool m_bUseAlternativeColour = false;
    DWORD m_dwInactiveGreyness = 0;
};
