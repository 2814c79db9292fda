// CDovServerMessageWindow: the skin of the server message window, its composition with the
// head message's text, showing it without taking the focus, and its pointer input (elements
// first, then dragging, the hand cursor over the message area and the tooltips).
#include "DovServerMessageWindow.h"

#include "DovServerMessages.h"
#include "DovSkin.h"

#include <QCloseEvent>
#include <QMouseEvent>
#include <QPainter>

namespace {

// One row per clickable element. LoadElements reads its area, tooltip and paint switches from the
// settings section named here, and the numbers are skin image ids.
struct STMessageElement {
    DWORD id;
    const char* section;
    int normal, pressed, hotSpot; // 0: none
};
// LoadElements indexes this table by position in m_apElements, so both must keep the same order
// and length. The order counts elsewhere too: the first element to accept a press ends the search,
// and later elements are painted over earlier ones.
const STMessageElement kElements[4] = {{58, "message_window_question", 243, 242, 459},
                                       {59, "message_window_minimize", 245, 244, 458},
                                       {60, "message_window_close", 248, 247, 457},
                                       {61, "message_window_message_area", 0, 0, 0}};

constexpr Qt::WindowFlags kToolFlags =
    Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;
constexpr Qt::WindowFlags kTaskbarFlags =
    Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;

// The services' text drawing flags as Qt's alignment and wrapping.
int QtTextFlags(uint32_t style) {
    // Centre wins over right, and vertical centre over bottom, when both bits are set. With
    // neither bit the text goes left or top.
    int flags = (style & kDovDrawCentre)  ? Qt::AlignHCenter
                : (style & kDovDrawRight) ? Qt::AlignRight
                                          : Qt::AlignLeft;
    flags |= (style & kDovDrawVCentre)  ? Qt::AlignVCenter
             : (style & kDovDrawBottom) ? Qt::AlignBottom
                                        : Qt::AlignTop;
    // A single line rules out word wrapping even if both bits are set.
    if (style & kDovDrawSingleLine)
        flags |= Qt::TextSingleLine;
    else if (style & kDovDrawWordBreak)
        flags |= Qt::TextWordWrap;
    return flags;
}

} // namespace

CDovServerMessageWindow::CDovServerMessageWindow(IDovUIElementSink* sink)
    : QWidget(nullptr, kToolFlags), m_pSink(sink) {
    // Qt need not erase the background, because the composed image is filled completely before it
    // is drawn.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_ShowWithoutActivating);
    // Without tracking, Qt reports moves only while a button is held, and the hand cursor and
    // tooltips would not follow a hovering pointer.
    setMouseTracking(true);
    resize(32, 32);
}

CDovServerMessageWindow::~CDovServerMessageWindow() = default;

void CDovServerMessageWindow::LoadSkin(const RECT& desktop) {
    m_hBackground = DovLoadSkinImage(225).convertToFormat(QImage::Format_RGB32);
    m_hShape = DovLoadSkinImage(224);
    m_rcWindow = DovGetSettingRect("message_window");
    // A window at 0,0 has no place of its own yet: it goes to the bottom-right corner.
    const bool atOrigin = m_rcWindow.m_x == 0 && m_rcWindow.m_y == 0;
    // The sum is made in 64 bits so that a huge configured value cannot overflow. With a desktop
    // right edge of 1920, x 1700 and width 300 give 2000, so x becomes 1620.
    if (int64_t{m_rcWindow.m_x} + m_rcWindow.m_width >= desktop.right || atOrigin)
        m_rcWindow.m_x = desktop.right - m_rcWindow.m_width;
    if (int64_t{m_rcWindow.m_y} + m_rcWindow.m_height >= desktop.bottom || atOrigin)
        m_rcWindow.m_y = desktop.bottom - m_rcWindow.m_height;
    m_rcMessageArea = DovGetSettingRect("message_window_message_area");
    m_crTransparent = DovGetSettingColour("message_window", 0);
    m_crText = DovGetSettingColour("message_window_message_area", 0);
    LoadMessageFont();
    LoadElements();
    setGeometry(m_rcWindow.m_x, m_rcWindow.m_y, std::max(1, m_rcWindow.m_width),
                std::max(1, m_rcWindow.m_height));
    // The region is made from the shape image and the transparent colour, so that colour must have
    // been read before this point.
    if (!m_hShape.isNull())
        m_hRegion = DovCreateRegionFromImage(m_hShape.convertToFormat(QImage::Format_RGB32),
                                             DovColourOf(m_crTransparent).rgb());
    // An empty region sets no mask, and the window then stays a full rectangle.
    if (!m_hRegion.isEmpty()) setMask(m_hRegion);
}

void CDovServerMessageWindow::LoadMessageFont() {
    m_hFont = DovCreateFontFromSettings("message_window_message_area");
}

// Builds the elements afresh; assigning into m_apElements destroys those of an earlier load. A
// slot is null until this has run, which is why the loops over the elements test each one.
void CDovServerMessageWindow::LoadElements() {
    for (size_t i = 0; i < m_apElements.size(); ++i) {
        const STMessageElement& record = kElements[i];
        std::unique_ptr<CDovHotSpotBitmapMask> hotSpot;
        if (record.hotSpot != 0) hotSpot = DovCreateHotSpotMask(DovLoadSkinImage(record.hotSpot));
        auto element = std::make_unique<CDovButton>(m_pSink, this, record.id, std::move(hotSpot),
                                                    false, 0, true, true);
        element->SetArea(DovGetSettingRect(record.section));
        element->SetKey1(0, 0);
        element->SetKey2(0, 0);
        const CKoString section(record.section);
        QImage normal, pressed;
        // An image is loaded only if the table names one and the section has not switched that
        // state off. Otherwise the element gets a null image for it.
        if (record.normal != 0 && DovGetSettingInt(section + ":PaintNormalState", 1) != 0)
            normal = DovLoadSkinImage(record.normal);
        if (record.pressed != 0 && DovGetSettingInt(section + ":PaintPressedState", 1) != 0)
            pressed = DovLoadSkinImage(record.pressed);
        element->AddStateImages(normal, pressed, QImage(), QImage(), 0);
        element->SetToolTip(DovGetSetting(section + ":ToolTip", ""), CKoString());
        m_apElements[i] = std::move(element);
    }
}

// Only the pointer is kept, so the message must stay alive until another one, or null, is set
// here. With null the window shows its skin without text.
void CDovServerMessageWindow::SetMessage(const CDovMessageWindowInfo* message) {
    m_pMessage = message;
    InvalidateMessageWindow();
}

void CDovServerMessageWindow::SetToolWindow(bool tool) {
    const Qt::WindowFlags wanted = tool ? kToolFlags : kTaskbarFlags;
    // Changing the flags hides a Qt window, so it is done only when the type really differs, and
    // the caller has to show the window again. Qt::Tool contains the Qt::Window bit, so both bits
    // are masked and compared as a whole: 0x0b for the tool window against 0x01 for the taskbar
    // one.
    if ((windowFlags() & (Qt::Tool | Qt::Window)) != (wanted & (Qt::Tool | Qt::Window)))
        setWindowFlags(wanted);
}

// Places the window by m_rcWindow, which follows every drag, so it comes back where the user left
// it. The window type is left as SetToolWindow last set it.
void CDovServerMessageWindow::PutUp() {
    setGeometry(m_rcWindow.m_x, m_rcWindow.m_y, std::max(1, m_rcWindow.m_width),
                std::max(1, m_rcWindow.m_height));
    update();
    // show() alone would leave a minimized window minimized.
    if (isMinimized())
        showNormal();
    else
        show();
}

void CDovServerMessageWindow::TakeDown() {
    hide();
}

// A tool window normally has no taskbar entry, so the type changes first; showMinimized must come
// last because the flag change hides the window. Without a message the previous title stays.
void CDovServerMessageWindow::MinimizeToTaskbar(const CKoString& title, bool hasMessage) {
    hide();
    SetToolWindow(false);
    if (hasMessage) setWindowTitle(QString::fromUtf8(title.GetString(), title.GetLength()));
    showMinimized();
}

void CDovServerMessageWindow::TickElements() {
    for (auto& element : m_apElements)
        if (element) element->OnTimer();
}

void CDovServerMessageWindow::InvalidateMessageWindow() {
    // A hidden window needs no repaint request here, since PutUp asks for one when it shows the
    // window.
    if (isVisible()) update();
}

// Paints from back to front: transparent colour, background, message text, then elements, so a
// button stays visible where text runs under it.
QImage CDovServerMessageWindow::ComposeMessageWindow() {
    QImage surface(std::max(1, m_rcWindow.m_width), std::max(1, m_rcWindow.m_height),
                   QImage::Format_RGB32);
    surface.fill(DovColourOf(m_crTransparent));
    QPainter painter(&surface);
    if (!m_hBackground.isNull()) painter.drawImage(0, 0, m_hBackground);
    if (m_pMessage != nullptr) {
        // The message's rectangle is added to the configured area and does not replace it. An area
        // of 10,20 sized 200x80 with an override of 5,0,-10,0 gives 15,20 sized 190x80.
        const CDovRectangle& offset = m_pMessage->m_rcOverride;
        const QRect area(m_rcMessageArea.m_x + offset.m_x, m_rcMessageArea.m_y + offset.m_y,
                         m_rcMessageArea.m_width + offset.m_width,
                         m_rcMessageArea.m_height + offset.m_height);
        painter.setFont(m_hFont);
        painter.setPen(DovColourOf(m_crText));
        painter.drawText(
            area, QtTextFlags(m_pMessage->m_nDrawStyle),
            QString::fromUtf8(m_pMessage->m_cText.GetString(), m_pMessage->m_cText.GetLength())
                .remove(QChar('\r')));
    }
    for (auto& element : m_apElements)
        if (element) element->Paint(painter);
    return surface;
}

void CDovServerMessageWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawImage(0, 0, ComposeMessageWindow());
}

// ---- input

void CDovServerMessageWindow::PointerDown(const QPoint& point, const QPoint& global) {
    // An element that takes the press ends the handling, so pressing a button never starts a drag.
    for (auto& element : m_apElements)
        if (element && element->OnLButtonDown(point)) return;
    if (!rect().contains(point)) return;
    m_bDragging = true;
    // The offset is the pointer's distance from the window's corner. Pressed at 500,400 with the
    // window at 450,380 it is 50,20, so a move to 520,410 puts the window at 470,390.
    m_dragOffset = global - pos();
}

void CDovServerMessageWindow::PointerMove(const QPoint& point, const QPoint& global) {
    // During a drag the elements, cursor and tooltip are left alone; m_rcWindow is kept in step
    // for PutUp and for the position stored on release.
    if (m_bDragging) {
        move(global - m_dragOffset);
        m_rcWindow.m_x = x();
        m_rcWindow.m_y = y();
        return;
    }
    setCursor(m_rcMessageArea.Contains(point.x(), point.y()) ? Qt::PointingHandCursor
                                                             : Qt::ArrowCursor);
    // If several elements offer a tip at this point, the last one in table order wins; if none
    // does, the empty text clears the old tip.
    CKoString tip;
    for (auto& element : m_apElements) {
        if (!element) continue;
        element->OnMouseMove(point);
        CKoString text = element->GetToolTip(point);
        if (!text.IsEmpty()) tip = text;
    }
    // Qt is told only about a changed tip, not on every mouse move.
    if (tip.Compare(m_sLastToolTip) != 0) {
        m_sLastToolTip = tip;
        setToolTip(QString::fromUtf8(tip.GetString()));
    }
}

void CDovServerMessageWindow::PointerUp(const QPoint& point) {
    // The release that ends a drag stores the position in the section LoadSkin reads the window
    // rectangle from. It is not passed to the elements, as none of them took the press.
    if (m_bDragging) {
        m_bDragging = false;
        DovSetSettingInt("message_window:x", m_rcWindow.m_x, false);
        DovSetSettingInt("message_window:y", m_rcWindow.m_y, false);
        return;
    }
    for (auto& element : m_apElements)
        if (element && element->OnLButtonUp(point)) return;
}

void CDovServerMessageWindow::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        PointerDown(event->position().toPoint(), event->globalPosition().toPoint());
}

void CDovServerMessageWindow::mouseMoveEvent(QMouseEvent* event) {
    PointerMove(event->position().toPoint(), event->globalPosition().toPoint());
}

void CDovServerMessageWindow::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) PointerUp(event->position().toPoint());
}

void CDovServerMessageWindow::closeEvent(QCloseEvent* event) {
    // The window manager's close acts as the close element.
    event->ignore();
    // Ignoring the event keeps Qt from closing the window; what happens is up to the sink, which
    // gets a press followed by a release. The 60 must match the close element's id in kElements.
    if (m_pSink != nullptr) {
        m_pSink->NotifyElementState(60, 1);
        m_pSink->NotifyElementState(60, 0);
    }
}
