// The server message window: a small skinned top-most pop-up with a shape of its own, the
// head message's text in its message area, and three caption buttons (help, minimize, close);
// dragged by any point that no element takes.
#pragma once
#include "DovRectangle.h"
#include "DovSettings.h"
#include "DovUIElement.h"
#include "KoString.h"

#include <QFont>
#include <QImage>
#include <QRegion>
#include <QWidget>

#include <array>
#include <memory>

struct CDovMessageWindowInfo;

// Qt thread only. The sink (the UI component) gets the elements' reports (ids 58 to 61) and
// repaint requests; neither it nor the shown message is owned.
class CDovServerMessageWindow final : public QWidget {
public:
    explicit CDovServerMessageWindow(IDovUIElementSink* sink);
    ~CDovServerMessageWindow() override;

    // Images, rectangles (the window's kept on the desktop, a window at 0,0 in the bottom-right
    // corner), colours, font, elements and the shape from bitmap 224.
    void LoadSkin(const RECT& desktop);
    void LoadMessageFont();
    // The message drawn in the message area (null: none). Kept until the next call.
    void SetMessage(const CDovMessageWindowInfo* message);
    // Shows the window top-most at its rectangle without taking the focus.
    void PutUp();
    void TakeDown();
    // Hides it, turns it into a window with a taskbar button titled title (when hasMessage),
    // and shows it minimized.
    void MinimizeToTaskbar(const CKoString& title, bool hasMessage);
    void TickElements();
    void InvalidateMessageWindow();

    // The composed image: background, message text, elements.
    QImage ComposeMessageWindow();
    const CDovRectangle& GetWindowRect() const { return m_rcWindow; }
    const CDovRectangle& GetMessageAreaRect() const { return m_rcMessageArea; }
    const QRegion& GetWindowRegion() const { return m_hRegion; }
    CDovButton* Element(size_t index) const { return m_apElements[index].get(); }
    bool IsDragging() const { return m_bDragging; }

    // Pointer input in client coordinates (also what the Qt events call).
    void PointerDown(const QPoint& point, const QPoint& global);
    void PointerMove(const QPoint& point, const QPoint& global);
    void PointerUp(const QPoint& point);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void LoadElements();
    void SetToolWindow(bool tool);

    IDovUIElementSink* m_pSink;
    QImage m_hBackground;
    QImage m_hShape;
    QRegion m_hRegion;
    CDovRectangle m_rcWindow;
    CDovRectangle m_rcMessageArea;
    COLORREF m_crTransparent = 0;
    COLORREF m_crText = 0;
    QFont m_hFont;
    std::array<std::unique_ptr<CDovButton>, 4> m_apElements; // ids 58 to 61
    CKoString m_sLastToolTip;
    const CDovMessageWindowInfo* m_pMessage = nullptr;
    bool m_bDragging = false;
    QPoint m_dragOffset;
};
