// The main window: a frameless, shaped Qt window that shows the composed image and hands
// mouse, key and focus events to its owner, which routes them to the skinned elements.
#pragma once
#include "DovKeys.h"
#include "KoString.h"
#include "KoTypes.h"

#include <QImage>
#include <QWidget>

// What the window needs of its owner (the UI component), all on the Qt thread.
class IDovMainWindowOwner {
public:
    // The composed image (composing when it is out of date).
    virtual const QImage& ComposeMainWindow(bool focused) = 0;
    // True when an element took the press; otherwise a press in the drag area moves the window.
    virtual bool OnMainMouseDown(const QPoint& point) = 0;
    virtual void OnMainMouseUp(const QPoint& point) = 0;
    virtual void OnMainMouseMove(const QPoint& point) = 0;
    virtual bool IsInDragArea(const QPoint& point) = 0;
    // Virtual-key code and modifier mask (1 Shift, 2 Control, 4 Alt).
    virtual void OnMainKey(bool down, DWORD key, DWORD modifiers) = 0;
    virtual void OnMainChar(DWORD code) = 0;
    virtual void OnMainFocusChanged(bool focused) = 0;
    virtual CKoString GetMainToolTip(const QPoint& point) = 0;
    virtual void OnMainCursor(const QPoint& point) = 0;
    // The window is asked to close (the window manager's close button).
    virtual void OnMainClose() = 0;
    // The right button went down at point.
    virtual void OnMainRightClick(const QPoint& point) = 0;
    // Another program's window gave the focus to this one.
    virtual void OnMainActivatedFromOutside() = 0;
    // The window moved to topLeft while the user dragged it; dragEnded at the release.
    virtual void OnMainMoved(const QPoint& topLeft, bool dragEnded) = 0;

protected:
    ~IDovMainWindowOwner() = default;
};

class CDovMainWindow final : public QWidget {
public:
    explicit CDovMainWindow(IDovMainWindowOwner* owner);

    // The window's shape; an empty region means nothing of the window is left, so it hides
    // (Qt would take an empty mask as no mask at all). Returns false then.
    bool ApplyShape(const QRegion& region);
    bool HasShape() const { return m_bShaped; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    bool event(QEvent* event) override;

private:
    IDovMainWindowOwner* m_pOwner;
    bool m_bDragging = false;
    bool m_bSystemMove = false; // the window manager moves the window
    QPoint m_dragOffset;
    bool m_bShaped = false;
};
