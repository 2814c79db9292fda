// CDovMenuWindow: the menu display's skin (frame segments, outline, caption buttons), its
// composition, resizing by the corner grip, dragging by the caption strip, and the input it
// hands to the menu view.
#include "DovMenuRoot.h"

#include "DovMenuWindow.h"

#include "DovMainWindow.h"
#include "DovSkin.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

namespace {

// LoadSkin reads these sections into m_arcFrameSegments by position, and the enum below indexes
// that array, so both lists must keep the same order: by rows, left to right.
const char* const kSegments[9] = {
    "menu_display_bitmap_segment_top_left",  "menu_display_bitmap_segment_top_mid",
    "menu_display_bitmap_segment_top_right", "menu_display_bitmap_segment_mid_left",
    "menu_display_bitmap_segment_mid_mid",   "menu_display_bitmap_segment_mid_right",
    "menu_display_bitmap_segment_bot_left",  "menu_display_bitmap_segment_bot_mid",
    "menu_display_bitmap_segment_bot_right"};
enum { eTopLeft, eTopMid, eTopRight, eMidLeft, eMidMid, eMidRight, eBotLeft, eBotMid, eBotRight };

// The last three fields are image numbers for DovLoadSkinImage; the hotSpot image is not painted
// but turned into the mask of clickable pixels.
struct STCaptionButton {
    DWORD id;
    const char* section;
    int normal, pressed, hotSpot;
};
// LoadCaptionButtons walks this table with the size of m_apButtons, so the number of rows here and
// the size of that array must change together.
const STCaptionButton kCaptionButtons[3] = {
    {kDovMenuDisplayHelp, "menu_display_question", 234, 232, 471},
    {kDovMenuDisplayMinimize, "menu_display_minimize", 236, 235, 470},
    {kDovMenuDisplayClose, "menu_display_close", 239, 238, 469}};

QRect ToQRect(const CDovRectangle& r) {
    return QRect(r.m_x, r.m_y, r.m_width, r.m_height);
}

} // namespace

// Only the title is read here. Size, outline and buttons wait for LoadSkin and the view for
// SetView, which is why the handlers test m_pView for null.
CDovMenuWindow::CDovMenuWindow(IDovUIElementSink* sink, bool headless)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint), m_pSink(sink), m_bHeadless(headless) {
    // Qt does not clear the background before paintEvent, so the composed image has to cover the
    // whole window.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Without tracking, Qt reports moves only while a mouse button is held, and the corner cursor,
    // the tooltips and the view's hover would stand still.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setWindowTitle(
        QString::fromUtf8(DovGetSetting("ui_messages:MenuWindowTitle", "Menu").GetString()));
}

CDovMenuWindow::~CDovMenuWindow() = default;

// ---- skin

void CDovMenuWindow::LoadSkin(const RECT& desktop) {
    // The frame images are brought to the format of the composition surface once, so painting
    // needs no conversion and their alpha plays no part.
    m_hMenuDisplayBackground = DovLoadSkinImage(240).convertToFormat(QImage::Format_RGB32);
    m_hMenuDisplayAlternative = DovLoadSkinImage(339).convertToFormat(QImage::Format_RGB32);
    m_hMenuDisplayShape = DovLoadSkinImage(237);
    // This rectangle holds the position and the base size. The size the user has added is kept
    // apart in m_rcMenuDisplayResize, and the window's real size is the sum of the two.
    m_rcMenuDisplay = DovGetSettingRect("menu_display");
    m_rcMenuDisplayResize = DovGetSettingRect("menu_display_resize");
    m_rcMenuDisplayAppliedResize = m_rcMenuDisplayResize;
    // A negative added size from the settings counts as none, the same lower limit that
    // PointerMove keeps while resizing.
    if (m_rcMenuDisplayResize.m_width < 0) m_rcMenuDisplayResize.m_width = 0;
    if (m_rcMenuDisplayResize.m_height < 0) m_rcMenuDisplayResize.m_height = 0;
    m_rcResizeHotSpot = DovGetSettingRect("menu_display_resize_hotspot");
    for (size_t i = 0; i < m_arcFrameSegments.size(); ++i)
        m_arcFrameSegments[i] = DovGetSettingRect(kSegments[i]);
    m_rcMenuDisplayDragArea = DovGetSettingRect("menu_display_drag_window");
    m_crMenuDisplayCutOut = DovGetSettingColour("menu_display", 0);
    // This has to follow the reading of m_rcMenuDisplayResize, because the buttons are shifted by
    // the added width as they are built.
    LoadCaptionButtons();
    // The position is corrected before the shape is made, since ApplyMenuDisplayShape also moves
    // the window to it.
    DovClampRectToDesktop(m_rcMenuDisplay, desktop);
    ApplyMenuDisplayShape();
}

void CDovMenuWindow::LoadCaptionButtons() {
    for (size_t i = 0; i < m_apButtons.size(); ++i) {
        const STCaptionButton& record = kCaptionButtons[i];
        auto button = std::make_unique<CDovButton>(
            m_pSink, this, record.id, DovCreateHotSpotMask(DovLoadSkinImage(record.hotSpot)), false,
            0, true, true);
        button->SetArea(DovGetSettingRect(record.section));
        // The buttons keep their distance from the right edge.
        button->Offset(m_rcMenuDisplayResize.m_width, 0);
        button->SetKey1(0, 0);
        button->SetKey2(0, 0);
        const CKoString section(record.section);
        QImage normal, pressed;
        // The image is loaded unless the section sets this to 0; then a null image is handed over
        // for that state.
        if (DovGetSettingInt(section + ":PaintNormalState", 1) != 0)
            normal = DovLoadSkinImage(record.normal);
        if (DovGetSettingInt(section + ":PaintPressedState", 1) != 0)
            pressed = DovLoadSkinImage(record.pressed);
        button->AddStateImages(normal, pressed, QImage(), QImage(), 0);
        button->SetToolTip(DovGetSetting(section + ":ToolTip", ""), CKoString());
        m_apButtons[i] = std::move(button);
    }
}

// Stretches the outline image with the same nine parts as the visible frame, so the mask fits the
// frame at whatever size it has, then turns the pixels that differ from the cut-out colour into
// the window's region.
void CDovMenuWindow::ApplyMenuDisplayShape() {
    const int32_t width = CurrentWidth();
    const int32_t height = CurrentHeight();
    QImage shape(width, height, QImage::Format_RGB32);
    // White is what remains where no outline is drawn. With no shape image the whole area is kept,
    // unless the cut-out colour is white itself: then the region is empty and the mask is cleared.
    shape.fill(Qt::white);
    if (!m_hMenuDisplayShape.isNull()) {
        QPainter painter(&shape);
        DrawNinePartFrame(painter, m_hMenuDisplayShape.convertToFormat(QImage::Format_RGB32), width,
                          height);
    }
    m_hMenuDisplayRegion =
        DovCreateRegionFromImage(shape, DovColourOf(m_crMenuDisplayCutOut).rgb());
    // A region that cannot be made leaves the window rectangular.
    if (!m_hMenuDisplayRegion.isEmpty())
        setMask(m_hMenuDisplayRegion);
    else
        clearMask();
    // This sets the position along with the size, so m_rcMenuDisplay must hold the current place.
    // PointerMove writes it back after every drag step; otherwise the next resize would make the
    // window jump back.
    setGeometry(m_rcMenuDisplay.m_x, m_rcMenuDisplay.m_y, width, height);
}

// Each segment rectangle serves twice: as the part to copy out of the frame image and, before
// shifting and stretching, as its place in the target.
void CDovMenuWindow::DrawNinePartFrame(QPainter& dest, const QImage& frame, int32_t width,
                                       int32_t height) {
    if (frame.isNull()) return;
    const auto& s = m_arcFrameSegments;
    // This is the width beyond what the segments cover. With columns of 20, 260 and 20 and a width
    // of 340, dW is 40: the top middle part is drawn 300 wide and the right corner moves 40 to the
    // right.
    const int32_t dW = width - (s[eTopLeft].m_width + s[eTopMid].m_width + s[eTopRight].m_width);
    const int32_t dH =
        height - (s[eTopLeft].m_height + s[eMidLeft].m_height + s[eBotLeft].m_height);
    auto blit = [&](int segment, int32_t dx, int32_t dy, int32_t dw, int32_t dh) {
        const CDovRectangle& r = s[segment];
        dest.drawImage(QRect(r.m_x + dx, r.m_y + dy, r.m_width + dw, r.m_height + dh), frame,
                       ToQRect(r));
    };
    // Corners at their own size first, then the stretched edges and middle.
    blit(eTopLeft, 0, 0, 0, 0);
    blit(eTopRight, dW, 0, 0, 0);
    blit(eBotLeft, 0, dH, 0, 0);
    blit(eBotRight, dW, dH, 0, 0);
    blit(eTopMid, 0, 0, dW, 0);
    blit(eMidLeft, 0, 0, 0, dH);
    blit(eMidMid, 0, 0, dW, dH);
    blit(eMidRight, dW, 0, 0, dH);
    blit(eBotMid, 0, dH, dW, 0);
}

// The buttons and the view are moved by differences, so only the change since the last applied
// size is passed on. With 30 applied and 45 wanted, dx is 15; without storing the new size as
// applied, the next call would add those 15 again.
void CDovMenuWindow::ApplyMenuDisplayResize() {
    ApplyMenuDisplayShape();
    const int32_t dx = m_rcMenuDisplayResize.m_width - m_rcMenuDisplayAppliedResize.m_width;
    const int32_t dy = m_rcMenuDisplayResize.m_height - m_rcMenuDisplayAppliedResize.m_height;
    m_rcMenuDisplayAppliedResize = m_rcMenuDisplayResize;
    // Caption buttons follow the right edge only; a change in height leaves them where they are.
    for (auto& button : m_apButtons)
        if (button) button->Offset(dx, 0);
    if (m_pView != nullptr) m_pView->Resize(dx, dy);
}

// ---- composing and showing

const QImage& CDovMenuWindow::ComposeMenuDisplay() {
    // PointerMove just records the new size. Doing the costly reshaping here means that several
    // moves between two paints lead to one new region.
    if (m_bResizePending) {
        // Cleared before the call, so that a composition started from within it would not apply
        // the same resize again.
        m_bResizePending = false;
        ApplyMenuDisplayResize();
        m_bMenuDisplayComposed = false;
    }
    // The image is kept until InvalidateMenuDisplay or a resize drops it. The reference returned
    // is to the member, so the next composition replaces its content.
    if (m_bMenuDisplayComposed) return m_hComposedMenuDisplay;
    const int32_t width = CurrentWidth();
    const int32_t height = CurrentHeight();
    // At least one pixel each way, because a QPainter cannot work on an image without a size.
    QImage surface(qMax(1, width), qMax(1, height), QImage::Format_RGB32);
    surface.fill(Qt::black);
    {
        // The block ends the painter before the greying below writes to the pixels directly.
        QPainter painter(&surface);
        DrawNinePartFrame(
            painter, m_bUseAlternativeColour ? m_hMenuDisplayAlternative : m_hMenuDisplayBackground,
            width, height);
        // The buttons go over the frame and the view goes last, over both.
        for (auto& button : m_apButtons)
            if (button) button->Paint(painter);
        if (m_pView != nullptr) m_pView->Paint(painter);
    }
    // The greying becomes part of the cached image, so a change of activation has to invalidate
    // it; changeEvent does that.
    if (m_dwInactiveGreyness != 0 && !isActiveWindow())
        DovBlendImageTowardsGrey(surface, m_dwInactiveGreyness);
    m_hComposedMenuDisplay = surface;
    m_bMenuDisplayComposed = true;
    return m_hComposedMenuDisplay;
}

// The flag is dropped even when headless or hidden, so a later ComposeMenuDisplay draws afresh;
// just the repaint request is left out.
void CDovMenuWindow::InvalidateMenuDisplay() {
    m_bMenuDisplayComposed = false;
    if (!m_bHeadless && isVisible()) update();
}

void CDovMenuWindow::ShowMenuDisplay(bool show) {
    if (m_bHeadless) return;
    if (!show) {
        hide();
        return;
    }
    // A plain show() would leave a minimized window minimized.
    if (isMinimized())
        showNormal();
    else
        QWidget::show();
}

void CDovMenuWindow::TickMenuDisplay() {
    for (auto& button : m_apButtons)
        if (button) button->OnTimer();
}

void CDovMenuWindow::OnMenuDisplayElementCommand(DWORD id, DWORD value) {
    if (value != 1) return;
    if (id == kDovMenuDisplayMinimize || id == kDovMenuDisplayClose) ShowMenuDisplay(false);
}

// With a width of 300 and a hot spot 16 wide, x counts from 285 on. There is no upper limit, so
// points beyond the corner count too.
bool CDovMenuWindow::IsInResizeHotSpot(int32_t x, int32_t y) const {
    return x > CurrentWidth() - m_rcResizeHotSpot.m_width &&
           y > CurrentHeight() - m_rcResizeHotSpot.m_height;
}

void CDovMenuWindow::paintEvent(QPaintEvent*) {
    // Composing comes before the painter is opened on the widget, because it can change the
    // window's mask and geometry.
    const QImage& image = ComposeMenuDisplay();
    QPainter painter(this);
    painter.drawImage(0, 0, image);
}

// ---- input

void CDovMenuWindow::PointerDown(const QPoint& point, const QPoint& global) {
    // The press is offered to the view, the buttons, the resize corner and the drag strip in that
    // order, and the first to take it ends the search.
    if (m_pView != nullptr && m_pView->OnLButtonDown(point)) return;
    for (auto& button : m_apButtons)
        if (button && button->OnLButtonDown(point)) return;
    if (IsInResizeHotSpot(point.x(), point.y())) {
        m_bResizing = true;
        m_ptResizeAnchor = point;
        setCursor(Qt::SizeFDiagCursor);
        // The grab keeps moves coming when the pointer leaves the window, as it does when the
        // window is pulled larger. PointerUp has to release it.
        grabMouse();
    } else if (m_rcMenuDisplayDragArea.Contains(point.x(), point.y())) {
        m_bDragging = true;
        // Taken in global coordinates, since client coordinates shift with the window as it moves.
        // A pointer at 510,310 over a window at 500,300 gives 10,10, which PointerMove subtracts
        // again.
        m_dragOffset = global - pos();
    }
}

// Resizing and dragging each return early, so during either the buttons and the view hear nothing
// of the moves.
void CDovMenuWindow::PointerMove(const QPoint& point, const QPoint& global) {
    if (m_bResizing) {
        setCursor(Qt::SizeFDiagCursor);
        // Each move adds the step since the last one. Client coordinates serve here because
        // resizing leaves the top left corner in place.
        const QPoint delta = point - m_ptResizeAnchor;
        if (delta.isNull()) return;
        m_ptResizeAnchor = point;
        m_rcMenuDisplayResize.m_width += delta.x();
        m_rcMenuDisplayResize.m_height += delta.y();
        // At the base size the pointer stays anchored just inside the corner, so moving back
        // out widens the window again at once.
        if (m_rcMenuDisplayResize.m_width < 0) {
            // With a base width of 300 and 5 added, a step of 20 to the left gives -15, which
            // becomes 0 with the anchor at 292. Moving to 300 next adds 8.
            m_rcMenuDisplayResize.m_width = 0;
            m_ptResizeAnchor.setX(m_rcMenuDisplay.m_width - 8);
        }
        if (m_rcMenuDisplayResize.m_height < 0) {
            m_rcMenuDisplayResize.m_height = 0;
            m_ptResizeAnchor.setY(m_rcMenuDisplay.m_height - 7);
        }
        m_bResizePending = true;
        InvalidateMenuDisplay();
        return;
    }
    setCursor(IsInResizeHotSpot(point.x(), point.y()) ? Qt::SizeFDiagCursor : Qt::ArrowCursor);
    if (m_bDragging) {
        move(global - m_dragOffset);
        // The position is read back from the widget, so what PointerUp saves is the place Qt
        // reports.
        m_rcMenuDisplay.m_x = x();
        m_rcMenuDisplay.m_y = y();
        return;
    }
    CKoString tip;
    // If several buttons offer a text the last one wins, and the view is asked only when none
    // does.
    for (auto& button : m_apButtons) {
        if (!button) continue;
        button->OnMouseMove(point);
        CKoString text = button->GetToolTip(point);
        if (!text.IsEmpty()) tip = text;
    }
    if (tip.IsEmpty() && m_pView != nullptr) tip = m_pView->GetToolTip(point);
    // Qt's tooltip is set only when the text changes, not with each move.
    if (tip.Compare(m_sMenuDisplayToolTip) != 0) {
        m_sMenuDisplayToolTip = tip;
        setToolTip(QString::fromUtf8(tip.GetString()));
    }
    if (m_pView != nullptr) m_pView->OnMouseMove(point);
}

void CDovMenuWindow::PointerUp(const QPoint& point) {
    if (m_bResizing) {
        releaseMouse();
        m_bResizing = false;
        // The size is saved once, when the gesture ends. The release that ends a resize or a drag
        // is not passed on to the view or the buttons.
        DovSetSettingRect("menu_display_resize", m_rcMenuDisplayResize, false);
        return;
    }
    if (m_bDragging) {
        m_bDragging = false;
        DovSetSettingInt("menu_display:x", m_rcMenuDisplay.m_x, false);
        DovSetSettingInt("menu_display:y", m_rcMenuDisplay.m_y, false);
        return;
    }
    if (m_pView != nullptr && m_pView->OnLButtonUp(point)) return;
    for (auto& button : m_apButtons)
        if (button && button->OnLButtonUp(point)) return;
}

void CDovMenuWindow::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        PointerDown(event->position().toPoint(), event->globalPosition().toPoint());
}

void CDovMenuWindow::mouseMoveEvent(QMouseEvent* event) {
    PointerMove(event->position().toPoint(), event->globalPosition().toPoint());
}

void CDovMenuWindow::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) PointerUp(event->position().toPoint());
}

void CDovMenuWindow::mouseDoubleClickEvent(QMouseEvent* event) {
    if (m_pView != nullptr) m_pView->OnDoubleClick(event->position().toPoint());
}

void CDovMenuWindow::wheelEvent(QWheelEvent* event) {
    if (m_pView != nullptr) m_pView->OnMouseWheel(event->angleDelta().y());
}

void CDovMenuWindow::keyPressEvent(QKeyEvent* event) {
    if (m_pView == nullptr) return;
    // A key without a menu equivalent gives 0 and is not reported as a key, though its text still
    // goes through the loop below.
    const DWORD key = DovMenuVirtualKeyOf(event->key());
    if (key != 0) m_pView->OnKeyDown(key, DovModifierMaskOf(event->modifiers()));
    // Characters go to the type-ahead as the key events carry them.
    for (const QChar c : event->text())
        if (c.unicode() >= 0x21 && c.unicode() < 0x7F) m_pView->OnChar(c.unicode());
}

void CDovMenuWindow::keyReleaseEvent(QKeyEvent* event) {
    if (m_pView == nullptr) return;
    const DWORD key = DovMenuVirtualKeyOf(event->key());
    if (key != 0) m_pView->OnKeyUp(key, DovModifierMaskOf(event->modifiers()));
}

void CDovMenuWindow::closeEvent(QCloseEvent* event) {
    // Closing only hides the menu display, and is told as the close button's press so that
    // the main window's menu and address buttons come up with it.
    event->ignore();
    ShowMenuDisplay(false);
    // The sink gets a press and then a release, as from a real click. The window has been hidden
    // already, so closing works without a sink too.
    if (m_pSink != nullptr) {
        m_pSink->NotifyElementState(kDovMenuDisplayClose, 1);
        m_pSink->NotifyElementState(kDovMenuDisplayClose, 0);
    }
}

void CDovMenuWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ActivationChange) {
        if (m_pView != nullptr) m_pView->OnActivate(isActiveWindow(), isMinimized());
        // The picture depends on activation only while a greyness is set; otherwise the cached
        // image stays valid.
        if (m_dwInactiveGreyness != 0) InvalidateMenuDisplay();
    }
    QWidget::changeEvent(event);
}
