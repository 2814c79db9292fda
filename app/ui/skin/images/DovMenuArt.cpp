// The menu display's look, in the main window's style: the nine-part frame and its outline,
// the caption buttons, the view's command buttons, row icons and scroll pictures, placed by
// the menu display's skin sections.
#include "DovMenuArt.h"

#include "DovArtKit.h"

#include <QPainter>
#include <QPainterPath>

namespace {

using namespace dov_art;

// The selected row's icons sit beside its bar, on the display's dark ground: lit accent.
const QColor kSelectedInk = kAccent.lighter(135);

// Sizes are in pixels, not points, so text keeps its proportion to the skin's rectangles whatever
// the screen's resolution.
QFont Font(int pixels, bool bold) {
    QFont font("DejaVu Sans");
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

// Centres text in box, in bold. The pen and font it sets stay on the painter, so whatever is drawn
// after it must choose its own; the callers here draw nothing more.
void Glyph(QPainter& painter, const QRectF& box, const QString& text, const QColor& ink,
           int pixels) {
    painter.setPen(ink);
    painter.setFont(Font(pixels, true));
    painter.drawText(box, Qt::AlignCenter, text);
}

} // namespace

CDovMenuArt::CDovMenuArt(const CDovSkinLayout& layout) : m_layout(layout) {}

// Paints in layers, later ones covering earlier: body, title strip, display, separator, caption
// text, grip. The flag changes the display's ground alone, so both frames share one geometry. The
// menu_display section gives just the size; the other sections are used as positions inside the
// window.
QImage CDovMenuArt::Frame(bool alternative) const {
    const QRect window = m_layout.Rect("menu_display");
    QImage image = Blank(window.width(), window.height(), Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the middle of the 1-pixel pen at 0.5, so the outline fills whole
    // pixels at the border instead of smearing over two.
    const QRectF body(0.5, 0.5, window.width() - 1.0, window.height() - 1.0);
    painter.setPen(QPen(kBodyEdge, 1));
    painter.setBrush(kBody);
    painter.drawRoundedRect(body, 12, 12);
    // Title strip over the drag area.
    const QRect drag = m_layout.Rect("menu_display_drag_window");
    painter.setPen(Qt::NoPen);
    painter.setBrush(kTitle);
    painter.drawRoundedRect(QRectF(2, 2, window.width() - 4, drag.height() - 2), 10, 10);
    // The display behind the caption and the rows.
    const QRect caption = m_layout.Rect("menu_display_caption");
    const QRect area = m_layout.Rect("menu_display_area");
    const QRect scroll = m_layout.Rect("menu_display_scroll_arrow");
    // Reaches 6 pixels left of the caption and 6 past scroll.right(), which QRect counts as the
    // last column inside. With caption x 10 and a scroll column at 180, 10 wide, right() is 189,
    // so the display runs from 4 to 195.
    const QRectF display(caption.x() - 6, caption.y() - 4, scroll.right() + 6 - (caption.x() - 6),
                         area.bottom() + 6 - (caption.y() - 4));
    painter.setBrush(alternative ? kDisplayAlt : kDisplay);
    painter.drawRoundedRect(display, 6, 6);
    painter.setPen(QPen(kAccent, 1));
    // Lies 3 pixels above the rows, parting them from the caption.
    painter.drawLine(QPointF(caption.x(), area.y() - 3), QPointF(area.right(), area.y() - 3));
    painter.setPen(kInk);
    painter.setFont(Font(11, true));
    painter.drawText(QRectF(10, 2, window.width() / 2.0, drag.height() - 2),
                     Qt::AlignLeft | Qt::AlignVCenter, "Menu");
    // The resize grip's dots in the bottom-right corner.
    painter.setPen(Qt::NoPen);
    painter.setBrush(kBodyEdge);
    // Rows of one, two and three dots, 4 pixels apart, build a triangle filling the corner: i = 0
    // draws one dot 16 pixels above the bottom edge, i = 2 draws three dots 8 pixels above it.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j <= i; ++j)
            painter.drawEllipse(
                QPointF(window.width() - 8 - 4 * j, window.height() - 8 - 4 * (2 - i)), 1.2, 1.2);
    return image;
}

// Uses the same size and corner radius, 12, as the body in Frame; change one and the outline no
// longer follows the picture. No pen is drawn, so the half-pixel inset isn't needed.
QImage CDovMenuArt::Shape() const {
    const QRect window = m_layout.Rect("menu_display");
    QImage coverage = Blank(window.width(), window.height(), Qt::transparent);
    QPainter painter(&coverage);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    painter.drawRoundedRect(QRectF(0, 0, window.width(), window.height()), 12, 12);
    // Drawing has to be finished before MaskOf reads the pixels.
    painter.end();
    return MaskOf(coverage);
}

QImage CDovMenuArt::CaptionButton(const QString& section, bool pressed) const {
    return CaptionButtonArt(m_layout.Rect(section), section, pressed);
}

QImage CDovMenuArt::CaptionHotSpot(const QString& section) const {
    return CaptionHotSpotArt(m_layout.Rect(section));
}

// The ground stays transparent around the rounded key, because AddAll takes the mask from this
// image's alpha. The glyph is 6 pixels smaller than the key: a height of 20 gives 14-pixel text.
QImage CDovMenuArt::CommandButton(const QString& section, const QString& glyph) const {
    const QRect box = m_layout.Rect(section);
    QImage image = Blank(qMax(1, box.width()), qMax(1, box.height()), Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kKey);
    painter.drawRoundedRect(QRectF(0.5, 0.5, box.width() - 1.0, box.height() - 1.0), 5, 5);
    Glyph(painter, QRectF(0, 0, box.width(), box.height()), glyph, kInk, box.height() - 6);
    return image;
}

// Draws a square icon whose side is the section's height, at least 8; the section's width plays no
// part. Numbers without a case of their own get the default letter.
QImage CDovMenuArt::Icon(int number, bool selected) const {
    const QRect box = m_layout.Rect("menu_display_left_icon");
    const int size = qMax(8, box.height());
    QImage image = Blank(size, size, Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor ink = selected ? kSelectedInk : kInk;
    const QRectF all(0, 0, size, size);
    switch (number) {
    // With size 14 the stroke is 2 pixels wide and runs from (2.8, 7.7) down to (5.9, 10.5) and up
    // to (11.2, 3.9). Unselected, it takes the accent instead of the common ink.
    case 1: { // chosen or checked
        QPainterPath tick;
        tick.moveTo(size * 0.2, size * 0.55);
        tick.lineTo(size * 0.42, size * 0.75);
        tick.lineTo(size * 0.8, size * 0.28);
        painter.setPen(
            QPen(selected ? kSelectedInk : kAccent, size / 7.0, Qt::SolidLine, Qt::RoundCap));
        painter.drawPath(tick);
        break;
    }
    case 2: // recent calls: a clock
        // The upright hand is a quarter of the size long and the level one a fifth, so the clock
        // reads three.
        painter.setPen(QPen(ink, 1.5));
        painter.drawEllipse(all.adjusted(2, 2, -2, -2));
        painter.drawLine(QPointF(size / 2.0, size / 2.0), QPointF(size / 2.0, size * 0.25));
        painter.drawLine(QPointF(size / 2.0, size / 2.0), QPointF(size * 0.7, size / 2.0));
        break;
    case 3:
        Glyph(painter, all, "B", ink, size - 4);
        break; // phone book
    case 4:
        Glyph(painter, all, QString(QChar(0x263A)), ink, size - 2);
        break; // user
    case 5:
        Glyph(painter, all, QString(QChar(0x2699)), ink, size - 2);
        break; // system
    case 6:
        Glyph(painter, all, QString(QChar(0x2692)), ink, size - 2);
        break; // advanced
    case 7:
        Glyph(painter, all, "W", ink, size - 5);
        break; // work, fax
    case 8:
        Glyph(painter, all, "H", ink, size - 5);
        break; // home, main
    default:
        Glyph(painter, all, "M", ink, size - 5);
        break; // mobile, pager
    }
    return image;
}

// Arrows are as high as they are wide; the track piece is 4 pixels high. The width comes from the
// scroll column and is at least 4, which leaves room for the arrow's margins.
QImage CDovMenuArt::Scroll(int which) const {
    const QRect column = m_layout.Rect("menu_display_scroll_arrow");
    const int width = qMax(4, column.width());
    const int height = which == 2 ? 4 : width;
    QImage image = Blank(width, height, Qt::white);
    QPainter painter(&image);
    // Hard edges keep blended shades out of the border between the accent and the white ground.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kAccent);
    if (which == 2) {
        // A 2-pixel bar in the middle, from the top edge to the bottom, so pieces set one under
        // another join without a gap. In a width of 10 it covers x 4 to 6.
        painter.drawRect(QRectF(width / 2.0 - 1, 0, 2, height));
    } else {
        // For a width of 12 the up arrow has its tip at (6, 1) and its base at y 10; the down
        // arrow has its base at y 2 and its tip at (6, 11).
        QPolygonF arrow;
        if (which == 0)
            arrow << QPointF(width / 2.0, 1) << QPointF(width - 1, height - 2)
                  << QPointF(1, height - 2);
        else
            arrow << QPointF(1, 2) << QPointF(width - 1, 2) << QPointF(width / 2.0, height - 1);
        painter.drawPolygon(arrow);
    }
    return image;
}

// An image already in the map under one of these ids is replaced.
void CDovMenuArt::AddAll(std::map<int, QImage>& images) const {
    images[240] = Frame(false);
    images[339] = Frame(true);
    images[237] = Shape();
    const struct {
        const char* section;
        int normal, pressed, hotSpot;
    } caption[] = {{"menu_display_question", 234, 232, 471},
                   {"menu_display_minimize", 236, 235, 470},
                   {"menu_display_close", 239, 238, 469}};
    for (const auto& b : caption) {
        images[b.normal] = CaptionButton(b.section, false);
        images[b.pressed] = CaptionButton(b.section, true);
        images[b.hotSpot] = CaptionHotSpot(b.section);
    }
    // Image and mask ids are written out in pairs because the mask isn't always the next number:
    // select has 312 and 313, but add has 319 and 318.
    const struct {
        const char* section;
        int image, mask;
        const char* glyph;
    } commands[] = {{"menu_display_command_select", 312, 313, "OK"},
                    {"menu_display_command_back", 306, 307, "\xE2\x97\x80"},
                    {"menu_display_command_delete", 320, 321, "\xE2\x9C\x95"},
                    {"menu_display_command_add", 319, 318, "+"},
                    {"menu_display_command_up", 314, 315, "\xE2\x96\xB2"},
                    {"menu_display_command_down", 308, 309, "\xE2\x96\xBC"}};
    for (const auto& c : commands) {
        // One drawing serves both ids, so picture and mask can't drift apart. The mask must come
        // from look itself: the RGB32 copy has no alpha left to tell key from ground.
        const QImage look = CommandButton(c.section, QString::fromUtf8(c.glyph));
        images[c.image] = look.convertToFormat(QImage::Format_RGB32);
        images[c.mask] = MaskOf(look);
    }
    // The first number selects the case in Icon; 9 has no case there and takes the default.
    const struct {
        int number, normal, selected;
    } icons[] = {{1, 287, 288}, {2, 300, 301}, {3, 282, 283}, {4, 322, 323}, {5, 302, 303},
                 {6, 285, 286}, {7, 304, 305}, {8, 289, 290}, {9, 291, 292}};
    for (const auto& i : icons) {
        images[i.normal] = Icon(i.number, false);
        images[i.selected] = Icon(i.number, true);
    }
    images[328] = Scroll(0);
    images[330] = Scroll(1);
    images[332] = Scroll(2);
}
