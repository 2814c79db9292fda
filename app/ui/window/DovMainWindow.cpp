// The main window's widget: its picture, and the mouse, keys, focus, closing and moves it
// hands to its owner.
#include "DovMainWindow.h"

#include "DovSkinTables.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMoveEvent>
#include <QTimer>

#include <QHelpEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QToolTip>
#include <QWindow>

CDovMainWindow::CDovMainWindow(IDovMainWindowOwner* owner)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint), m_pOwner(owner) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    // The program becomes active when one of its windows is activated from another
    // program's; a change between our own windows leaves it active and says nothing.
    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(application, &QGuiApplication::applicationStateChanged, this,
                [this](Qt::ApplicationState state) {
                    if (state != Qt::ApplicationActive) return;
                    QTimer::singleShot(0, this, [this] {
                        if (isActiveWindow()) m_pOwner->OnMainActivatedFromOutside();
                    });
                });
}

bool CDovMainWindow::ApplyShape(const QRegion& region) {
    if (region.isEmpty()) {
        m_bShaped = false;
        hide();
        return false;
    }
    setMask(region);
    m_bShaped = true;
    return true;
}

void CDovMainWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawImage(QPoint(0, 0), m_pOwner->ComposeMainWindow(isActiveWindow()));
}

void CDovMainWindow::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        m_pOwner->OnMainRightClick(event->position().toPoint());
        return;
    }
    if (event->button() != Qt::LeftButton) return;
    const QPoint point = event->position().toPoint();
    if (m_pOwner->OnMainMouseDown(point)) return;
    if (m_pOwner->IsInDragArea(point)) {
        // The window manager moves the window where it can; elsewhere we follow the mouse.
        if (windowHandle() != nullptr && windowHandle()->startSystemMove()) {
            m_bSystemMove = true;
            return;
        }
        m_bDragging = true;
        m_dragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
    }
}

void CDovMainWindow::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    if (m_bDragging || m_bSystemMove) m_pOwner->OnMainMoved(pos(), true);
    m_bSystemMove = false;
    if (m_bDragging) {
        m_bDragging = false;
        return;
    }
    m_pOwner->OnMainMouseUp(event->position().toPoint());
}

void CDovMainWindow::mouseMoveEvent(QMouseEvent* event) {
    if (m_bDragging) {
        move(event->globalPosition().toPoint() - m_dragOffset);
        return;
    }
    if (m_bSystemMove && event->buttons() == Qt::NoButton) {
        // The window manager ended its move without a release reaching us.
        m_bSystemMove = false;
        m_pOwner->OnMainMoved(pos(), true);
    }
    const QPoint point = event->position().toPoint();
    m_pOwner->OnMainCursor(point);
    m_pOwner->OnMainMouseMove(point);
}

void CDovMainWindow::keyPressEvent(QKeyEvent* event) {
    const DWORD modifiers = DovModifierMaskOf(event->modifiers());
    const DWORD key = DovVirtualKeyOf(event->key(), (event->modifiers() & Qt::KeypadModifier) != 0);
    if (key != 0) {
        DovNoteKeyDown(key);
        m_pOwner->OnMainKey(true, key, modifiers);
    }
    // Characters as typed (no control characters), unless a shortcut is being pressed.
    if (!DovKeyTypesCharacters(event->modifiers())) return;
    for (const QChar c : event->text())
        if (c.unicode() >= 0x20 && c.unicode() != 0x7F) m_pOwner->OnMainChar(c.unicode());
}

void CDovMainWindow::keyReleaseEvent(QKeyEvent* event) {
    if (event->isAutoRepeat()) return;
    const DWORD key = DovVirtualKeyOf(event->key(), (event->modifiers() & Qt::KeypadModifier) != 0);
    if (key == 0) return;
    DovNoteKeyUp(key);
    m_pOwner->OnMainKey(false, key, DovModifierMaskOf(event->modifiers()));
}

void CDovMainWindow::focusInEvent(QFocusEvent*) {
    m_pOwner->OnMainFocusChanged(true);
}

void CDovMainWindow::focusOutEvent(QFocusEvent*) {
    m_pOwner->OnMainFocusChanged(false);
}

void CDovMainWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ActivationChange) {
        const bool active = isActiveWindow();
        if (!active) DovForgetHeldKeys(); // their releases go to another window
        m_pOwner->OnMainFocusChanged(active);
    }
    QWidget::changeEvent(event);
}

void CDovMainWindow::closeEvent(QCloseEvent* event) {
    // Closing is the close element's business: it hides or exits as the settings say.
    event->ignore();
    m_pOwner->OnMainClose();
}

void CDovMainWindow::moveEvent(QMoveEvent* event) {
    if (m_bDragging || m_bSystemMove) m_pOwner->OnMainMoved(event->pos(), false);
    QWidget::moveEvent(event);
}

bool CDovMainWindow::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const CKoString tip = m_pOwner->GetMainToolTip(help->pos());
        if (tip.IsEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), QString::fromUtf8(tip.GetString()), this);
        return true;
    }
    return QWidget::event(event);
}
