// The server message window's look, in the main window's style: a rounded panel with a title
// strip and a framed message area, the cut-out colour around it, and the caption buttons.
#include "DovMessageArt.h"

#include "DovArtKit.h"

#include <QPainter>
#include <QPainterPath>

namespace {

using namespace dov_art;

// Fixed here, while the menu display takes its strip's height from a drag section.
constexpr int kTitleHeight = 30;

// Reads the colour from the r, g and b keys of the window's section. A missing or unreadable part
// counts as 0, so a section without them gives black. Panel and Shape both call this, which keeps
// their surroundings the same colour.
QColor CutOut(const CDovSkinLayout& layout) {
    return QColor(layout.Int("message_window", "r", 0), layout.Int("message_window", "g", 0),
                  layout.Int("message_window", "b", 0));
}

} // namespace

CDovMessageArt::CDovMessageArt(const CDovSkinLayout& layout) : m_layout(layout) {}

// The canvas starts in the cut-out colour, which stays visible outside the rounded corners; the
// body, strip, message area and title are then painted over it in that order.
QImage CDovMessageArt::Panel() const {
    const QRect window = m_layout.Rect("message_window");
    QImage image = Blank(window.width(), window.height(), CutOut(m_layout));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(kBodyEdge, 1));
    painter.setBrush(kBody);
    painter.drawRoundedRect(QRectF(0.5, 0.5, window.width() - 1.0, window.height() - 1.0), 12, 12);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kTitle);
    painter.drawRoundedRect(QRectF(2, 2, window.width() - 4, kTitleHeight - 2), 10, 10);
    const QRect area = m_layout.Rect("message_window_message_area");
    painter.setBrush(kDisplay);
    // The dark ground extends 6 pixels beyond the message area at the sides and 4 above and below,
    // so text doesn't touch its edge.
    painter.drawRoundedRect(QRectF(area).adjusted(-6, -4, 6, 4), 6, 6);
    painter.setPen(QPen(kAccent, 1));
    // Runs along the top edge of that ground. Starting at the area's own left side, 6 pixels in,
    // it begins where the corner of radius 6 ends.
    painter.drawLine(QPointF(area.left(), area.top() - 4), QPointF(area.right(), area.top() - 4));
    painter.setPen(kInk);
    QFont font("DejaVu Sans");
    font.setPixelSize(11);
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(QRectF(12, 2, window.width() / 2.0, kTitleHeight - 2),
                     Qt::AlignLeft | Qt::AlignVCenter, "Message");
    return image.convertToFormat(QImage::Format_RGB32);
}

// Unlike the menu's outline this is a colour image, not a 1-bit mask. The rounded shape is drawn
// smoothly first and then cut to exactly two colours, so no blended shade is left at the edge.
QImage CDovMessageArt::Shape() const {
    const QRect window = m_layout.Rect("message_window");
    // Opaque where the window is, the cut-out colour elsewhere.
    QImage coverage = Blank(window.width(), window.height(), Qt::transparent);
    QPainter painter(&coverage);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    painter.drawRoundedRect(QRectF(0, 0, window.width(), window.height()), 12, 12);
    painter.end();
    QImage shape = Blank(window.width(), window.height(), CutOut(m_layout));
    // Picks an inside colour that differs clearly from the cut-out colour. value() is the largest
    // of the three parts: (255, 0, 255) gives 255 and so black inside, (0, 0, 0) gives white.
    const QColor inside = CutOut(m_layout).value() > 127 ? Qt::black : Qt::white;
    // A pixel belongs to the window from about half coverage on: alpha 128 is inside, 127 keeps
    // the cut-out colour.
    for (int y = 0; y < shape.height(); ++y)
        for (int x = 0; x < shape.width(); ++x)
            if (qAlpha(coverage.pixel(x, y)) >= 128) shape.setPixelColor(x, y, inside);
    return shape.convertToFormat(QImage::Format_RGB32);
}

// The shared painter's result is turned into RGB32, like the panel, so it carries no alpha.
QImage CDovMessageArt::CaptionButton(const QString& section, bool pressed) const {
    return CaptionButtonArt(m_layout.Rect(section), section, pressed)
        .convertToFormat(QImage::Format_RGB32);
}

QImage CDovMessageArt::CaptionHotSpot(const QString& section) const {
    return CaptionHotSpotArt(m_layout.Rect(section));
}

void CDovMessageArt::AddAll(std::map<int, QImage>& images) const {
    // A skin without this section yields a 0 x 0 rectangle; the map is then left as it was.
    if (m_layout.Rect("message_window").isEmpty()) return;
    images[225] = Panel();
    images[224] = Shape();
    const struct {
        const char* section;
        int normal, pressed, hotSpot;
    } caption[] = {{"message_window_question", 243, 242, 459},
                   {"message_window_minimize", 245, 244, 458},
                   {"message_window_close", 248, 247, 457}};
    for (const auto& b : caption) {
        images[b.normal] = CaptionButton(b.section, false);
        images[b.pressed] = CaptionButton(b.section, true);
        images[b.hotSpot] = CaptionHotSpot(b.section);
    }
}
