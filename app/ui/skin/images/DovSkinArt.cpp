// The skin's drawing: a dark graphite phone with a blue accent, a dark display, rounded keys
// and LED meters, all placed by the skin sections.
#include "DovSkinArt.h"

#include "DovArtKit.h"
#include "DovSkinTables.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>

#include <array>

namespace {

using namespace dov_art;

// These two aren't the ends of one gradient: kKeyTop is the face a button starts from in
// DrawButton, kKeyBottom the face of the question and minimize buttons.
const QColor kKeyTop(0x42, 0x4c, 0x5b);
const QColor kKeyBottom(0x33, 0x3b, 0x48);
const QColor kGreen(0x27, 0xae, 0x60);
const QColor kRed(0xe5, 0x48, 0x4d);
const QColor kAmber(0xf2, 0x99, 0x4a);
const QColor kTeal(0x2b, 0xb3, 0xa3);
const QColor kLEDOff(0x2a, 0x30, 0x38);
// Shared by DrawBody and Shape, so the painted body and the window's outline keep the same
// corners.
constexpr int kBodyRadius = 22;

// The groups of buttons that look alike. KindOf derives one from the section name, and it then
// decides face colour, corner radius and text size.
enum class Kind { Key, Line, Feature, Codec, Dial, Hangup, Round, Link, Logo, Glyph, Small };

// Goes by the section name, case-sensitive, and the first match wins: "button5" is a Key, "line2"
// a Line, "g729_button" a Codec. Names that match nothing, such as "menu" or "redial_button",
// become Small, so a new section still gets drawn.
Kind KindOf(const QString& s) {
    if (s.startsWith("button")) return Kind::Key;
    if (s.startsWith("line")) return Kind::Line;
    if (s.endsWith("_button") && s.startsWith("g7")) return Kind::Codec;
    // Codec names that the g7 test above doesn't catch.
    for (const char* codec : {"speex_button", "ilbc_button", "gsm_button", "evrc_button"})
        if (s == codec) return Kind::Codec;
    if (s == "dial") return Kind::Dial;
    if (s == "hangup") return Kind::Hangup;
    if (s == "question" || s == "minimize" || s == "close") return Kind::Round;
    if (s == "hyperlink") return Kind::Link;
    if (s == "logo") return Kind::Logo;
    if (s == "clear" || s == "microphone_button" || s == "keyboard_button" || s == "secure_button")
        return Kind::Glyph;
    if (s == "mute" || s == "conference" || s == "transfer" || s == "dnd_button" ||
        s == "auto_answer_button" || s == "auto_conference_button")
        return Kind::Feature;
    return Kind::Small;
}

// The text on a button, from the table first and from the name's ending second.
QString LabelOf(const QString& s) {
    static const QMap<QString, QString> labels = {{"button_star", "*"},
                                                  {"button_hash", "#"},
                                                  {"mute", "Mute"},
                                                  {"conference", "Conf"},
                                                  {"transfer", "Xfer"},
                                                  {"dnd_button", "DND"},
                                                  {"auto_answer_button", "Auto"},
                                                  {"auto_conference_button", "AConf"},
                                                  {"dial", "Call"},
                                                  {"hangup", "End"},
                                                  {"menu", "Menu"},
                                                  {"address", "Book"},
                                                  {"question", "?"},
                                                  {"minimize", QString(QChar(0x2013))},
                                                  {"close", QString(QChar(0x00D7))},
                                                  {"clear", QString(QChar(0x232B))},
                                                  {"ignore_button", "Ignore"},
                                                  {"send_to_voice_mail_button", "To VM"},
                                                  {"redial_button", "Redial"},
                                                  {"keyboard_button", "abc"},
                                                  {"g711u_button", "G711u"},
                                                  {"g711a_button", "G711a"},
                                                  {"g723_button", "G723"},
                                                  {"g729_button", "G729"},
                                                  {"speex_button", "Speex"},
                                                  {"ilbc_button", "iLBC"},
                                                  {"gsm_button", "GSM"},
                                                  {"evrc_button", "EVRC"}};
    // The table has to be asked before the prefixes: "button_star" would otherwise be labelled
    // "_star". The prefix rules turn "button5" into "5" and "line2" into "L2". A name known to
    // neither gives an empty string and the button carries no text.
    if (labels.contains(s)) return labels.value(s);
    if (s.startsWith("button")) return s.mid(6);
    if (s.startsWith("line")) return "L" + s.mid(4);
    return QString();
}

// Rounds to whole pixels and never goes below 6, so a label in a very low box keeps a valid size:
// 4.95 becomes 5 and then 6.
QFont FontOf(qreal pixels, bool bold) {
    QFont font("DejaVu Sans");
    font.setPixelSize(qMax(6, qRound(pixels)));
    font.setBold(bold);
    font.setHintingPreference(QFont::PreferFullHinting);
    return font;
}

QPainterPath RoundedBox(const QRectF& box, qreal radius) {
    QPainterPath path;
    path.addRoundedRect(box, radius, radius);
    return path;
}

// DrawButton and ButtonMask both take the radius from here, so a look and its mask get the same
// corners. Half the height makes a circle of a square box. The default is a third of the height up
// to 6: a height of 12 gives 4, a height of 30 gives 6.
qreal RadiusOf(Kind kind, const QRectF& box) {
    switch (kind) {
    case Kind::Round:
        return box.height() / 2;
    case Kind::Codec:
        return 3;
    case Kind::Link:
    case Kind::Logo:
        return 0;
    default:
        return qMin<qreal>(6, box.height() / 3);
    }
}

} // namespace

// The whole text must be a number that fits an int: "12" gives 12, while "12px" or an empty string
// gives the fallback. Callers therefore can't tell a missing key from a malformed one.
int CDovSkinLayout::Int(const QString& section, const QString& key, int fallback) const {
    bool ok = false;
    const int value = Text(section, key).toInt(&ok);
    return ok ? value : fallback;
}

// Absent keys count as 0, so an absent section gives an empty rectangle; callers test isEmpty()
// for that.
QRect CDovSkinLayout::Rect(const QString& section) const {
    return QRect(Int(section, "x", 0), Int(section, "y", 0), Int(section, "width", 0),
                 Int(section, "height", 0));
}

// Paints the body once, without buttons. The other methods copy from m_body or read its size, so
// it must be complete before they run. The corners outside the rounded body stay white.
CDovSkinArt::CDovSkinArt(const CDovSkinLayout& layout) : m_layout(layout) {
    const QRect window = m_layout.Rect("background");
    m_body = QImage(window.size(), QImage::Format_RGB32);
    m_body.fill(Qt::white);
    QPainter painter(&m_body);
    DrawBody(painter);
}

// Order matters: the outline comes after the title strip, which would otherwise cover it, and the
// display, grooves and unlit LEDs lie on top of the body.
void CDovSkinArt::DrawBody(QPainter& painter) const {
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF window(QPointF(0, 0), m_layout.Rect("background").size());
    const QPainterPath body = RoundedBox(window.adjusted(0.5, 0.5, -0.5, -0.5), kBodyRadius);
    painter.fillPath(body, kBody);
    // The title strip, darker, clipped to the body's rounded top.
    painter.save();
    // The strip is a plain rectangle; without the clip its square corners would stick out past the
    // rounded top. save and restore confine the clip to the strip.
    painter.setClipPath(body);
    const QRect drag = m_layout.Rect("drag_window");
    QLinearGradient title(0, 0, 0, drag.height());
    title.setColorAt(0, kTitle.lighter(130));
    title.setColorAt(1, kTitle);
    painter.fillRect(QRectF(0, 0, window.width(), drag.height()), title);
    painter.restore();
    painter.setPen(QPen(kBodyEdge, 1));
    painter.drawPath(body);
    // The display panel around the text areas.
    const QRectF display = QRectF(m_layout.Rect("background_alternative")).adjusted(-5, -5, 5, 5);
    // The panel is 5 pixels larger on each side than the background_alternative area, while
    // AlternativeBackground has just the area's size.
    painter.setPen(QPen(QColor(0x2a, 0x3a, 0x48), 1));
    painter.setBrush(kDisplay);
    painter.drawRoundedRect(display.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    // Slider grooves and the unlit LEDs of both meters.
    painter.setPen(Qt::NoPen);
    // A 4-pixel groove down the middle of the area, over its full height: an area at x 100, 20
    // wide, has its centre at 110 and its groove from 108 to 112.
    for (const char* area : {"microphone_area", "speaker_area"}) {
        const QRectF track = m_layout.Rect(area);
        painter.setBrush(QColor(0x10, 0x15, 0x1a));
        painter.drawRoundedRect(QRectF(track.center().x() - 2, track.top(), 4, track.height()), 2,
                                2);
    }
    painter.setBrush(kLEDOff);
    // The braces turn both tables into pointers and lose their length, so the count is written
    // out; both tables must hold at least ten records.
    for (const auto* leds : {kDovMicrophoneLEDs, kDovSpeakerLEDs})
        for (int i = 0; i < 10; ++i)
            painter.drawRoundedRect(QRectF(m_layout.Rect(leds[i].section)), 1, 1);
}

// Repeats the inset and radius of the body path in DrawBody. A change to either must be made in
// both, or the outline will cut into the body or leave a white rim.
QImage CDovSkinArt::Shape() const {
    QImage coverage(m_body.size(), QImage::Format_ARGB32_Premultiplied);
    coverage.fill(Qt::transparent);
    QPainter painter(&coverage);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(
        RoundedBox(QRectF(coverage.rect()).adjusted(0.5, 0.5, -0.5, -0.5), kBodyRadius), Qt::black);
    painter.end();
    return MaskOf(coverage);
}

// Paints on a copy: the painter makes image detach from m_body, which stays free of buttons.
// ButtonLook cuts its backing from m_body, and an up look painted there would show behind the
// other looks.
QImage CDovSkinArt::Background() {
    QImage image = m_body;
    QPainter painter(&image);
    // The up looks of the buttons drawn with the background (PaintNormalState 0).
    for (size_t i = 0; i < kDovButtonTableSize; ++i) {
        const STDovButtonRecord& record = kDovButtonTable[i];
        const QString section = record.section;
        // The fallback of 1 means a button is left out unless its section sets PaintNormalState to
        // 0 explicitly. Records without an up image are left out as well.
        if (record.normal == 0 || m_layout.Int(section, "PaintNormalState", 1) != 0) continue;
        // A missing Hide gives -1 and the button is drawn, as it is for 0; a positive value hides
        // it.
        if (m_layout.Int(section, "Hide", -1) > 0) continue;
        DrawButton(painter, section, m_layout.Rect(section), Look::Up);
    }
    return image;
}

// One flat colour, the same as the display's ground in the menu's alternative frame.
QImage CDovSkinArt::AlternativeBackground() const {
    const QRect area = m_layout.Rect("background_alternative");
    QImage image(area.size(), QImage::Format_RGB32);
    image.fill(kDisplayAlt);
    return image;
}

// Keeps its alpha channel, unlike the RGB32 pictures here, so the corners around the rounded tile
// stay transparent.
QImage CDovSkinArt::Icon() const {
    QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient fill(0, 0, 0, 64);
    fill.setColorAt(0, kAccent.lighter(120));
    fill.setColorAt(1, kAccent.darker(130));
    painter.setBrush(fill);
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(QRectF(2, 2, 60, 60), 14, 14);
    painter.setPen(Qt::white);
    painter.setFont(FontOf(40, false));
    painter.drawText(QRectF(0, 0, 64, 64), Qt::AlignCenter, QString(QChar(0x260E)));
    return image;
}

QImage CDovSkinArt::PictureFrame() const {
    QImage image(164, 84, QImage::Format_RGB32);
    image.fill(kBody);
    QPainter painter(&image);
    painter.setPen(QPen(kBodyEdge, 2));
    painter.setBrush(kDisplay);
    // The 2-pixel pen is centred 1 pixel in and covers the outer 2 pixels, leaving 160 x 80 of the
    // 164 x 84 image inside the border.
    painter.drawRoundedRect(QRectF(1, 1, 162, 82), 6, 6);
    return image;
}

// Draws a small picture for the microphone and secure sections and text for the rest. It changes
// pen, brush and font without putting them back, relying on the save and restore around it in
// DrawButton.
void CDovSkinArt::DrawLabel(QPainter& painter, const QString& section, const QRectF& box,
                            const QColor& ink) {
    const Kind kind = KindOf(section);
    painter.setPen(ink);
    if (section == "microphone_button") {
        // A microphone: capsule, cradle and stem.
        const QPointF c = box.center();
        painter.setBrush(ink);
        painter.drawRoundedRect(QRectF(c.x() - 2, box.top() + 2, 4, box.height() * 0.45), 2, 2);
        painter.setBrush(Qt::NoBrush);
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock.
        // Starting at 180 and sweeping 180 gives the lower half, a cradle open at the top.
        painter.drawArc(QRectF(c.x() - 4, box.top() + 2, 8, box.height() * 0.55), 180 * 16,
                        180 * 16);
        painter.drawLine(QPointF(c.x(), box.bottom() - 4), QPointF(c.x(), box.bottom() - 2));
        return;
    }
    if (section == "secure_button") {
        // A padlock.
        const QRectF lock(box.center().x() - 4, box.center().y() - 1, 8, 6);
        painter.setBrush(ink);
        painter.drawRect(lock);
        painter.setBrush(Qt::NoBrush);
        // Starting at 0 and sweeping 180 gives the upper half, the shackle. Its box reaches 4
        // pixels into the lock, so the arc's ends come down to the lock's top edge.
        painter.drawArc(QRectF(lock.left() + 1, lock.top() - 5, 6, 9), 0, 180 * 16);
        return;
    }
    QString text = LabelOf(section);
    // The logo and the link have no entry in LabelOf; their words come from the skin's own texts.
    if (kind == Kind::Logo) text = m_layout.Text("identity", "ApplicationName");
    if (kind == Kind::Link) text = m_layout.Text(section, "ToolTip");
    qreal size = box.height() * 0.5;
    bool bold = true;
    // Most sizes follow the box, so labels scale with the skin: a Key 20 high gets 12.4, which
    // FontOf rounds to 12. Codec, dial and hang-up texts are fixed. The default stops at 10: a
    // height of 16 gives 8.8, a height of 30 gives 10.
    switch (kind) {
    case Kind::Key:
        size = box.height() * 0.62;
        break;
    case Kind::Round:
        size = box.height() * 0.7;
        break;
    case Kind::Codec:
        size = 7;
        break;
    case Kind::Link:
        size = box.height() * 0.8;
        bold = false;
        break;
    case Kind::Logo:
        size = box.height() * 0.85;
        break;
    case Kind::Dial:
    case Kind::Hangup:
        size = 12;
        break;
    default:
        size = qMin<qreal>(10, box.height() * 0.55);
        break;
    }
    QFont font = FontOf(size, bold);
    if (kind == Kind::Link) font.setUnderline(true);
    painter.setFont(font);
    const Qt::Alignment align = kind == Kind::Logo || kind == Kind::Link
                                    ? Qt::AlignLeft | Qt::AlignVCenter
                                    : Qt::AlignCenter;
    painter.drawText(box, align, text);
}

// Settles a face and an ink colour first, then paints the face and finally the label on top. The
// colour rules run from general to special and later ones overwrite earlier ones, so their order
// is part of the result. The painter's state is restored at the end because Background uses one
// painter for a whole row of buttons.
void CDovSkinArt::DrawButton(QPainter& painter, const QString& section, const QRectF& box,
                             Look look) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const Kind kind = KindOf(section);
    // A look is split into two independent facts, pressed and on. Alt is neither, and AltPressed
    // counts as pressed but not on.
    const bool pressed =
        look == Look::Pressed || look == Look::OnPressed || look == Look::AltPressed;
    const bool on = look == Look::On || look == Look::OnPressed;
    QColor face = kKeyTop;
    QColor ink = kInk;
    if (kind == Kind::Dial) face = kGreen;
    if (kind == Kind::Hangup) face = kRed;
    if (kind == Kind::Round) face = section == "close" ? QColor(0x5a, 0x2a, 0x2e) : kKeyBottom;
    if (kind == Kind::Codec) face = QColor(0x16, 0x24, 0x30);
    // Switched on replaces the kind's own face, so it must follow the lines above.
    if (on) face = kind == Kind::Line ? kGreen : kind == Kind::Codec ? kTeal : kAmber;
    if (look == Look::Alt || look == Look::AltPressed) {
        // Dial and hang-up while they cannot be used: dimmed.
        face = face.darker(220);
        ink = QColor(0x8a, 0x94, 0xa0);
    }
    // A pressed button that is on keeps its state's colour, only lighter; one that is off turns to
    // the accent, or to a lighter red for hang-up.
    if (pressed)
        face = on ? face.lighter(135) : (kind == Kind::Hangup ? kRed.lighter(125) : kAccent);
    // A line down is the call being talked on (green); its in-use look, which a waiting line
    // (on hold, ringing) blinks with against the down look, is amber, never a near green.
    // The down look serves both image states of a line.
    if (kind == Kind::Line) face = pressed ? kGreen : on ? kAmber : kKeyTop;
    // A plain pressed dial button lights up in its own green instead of the accent. Its on state
    // is excluded and keeps the lighter amber chosen above.
    if (kind == Kind::Dial && pressed && !on && look != Look::AltPressed)
        face = kGreen.lighter(125);
    const QRectF inner = box.adjusted(0.5, 0.5, -0.5, -0.5);
    // Link and logo get no face; a press shows in the ink alone.
    if (kind == Kind::Link || kind == Kind::Logo) {
        ink = kind == Kind::Link ? (pressed ? kInk : QColor(0x6f, 0xa8, 0xf5))
                                 : (pressed ? kAccent.lighter(140) : kInk);
    } else if (kind == Kind::Glyph && section != "clear") {
        // The small symbols lie bare on the body and get a face when pressed or on. The clear
        // button is left out of this branch and is drawn as a normal key.
        if (pressed || on) painter.fillPath(RoundedBox(inner, 3), face);
        if (section == "secure_button")
            ink = look == Look::On ? kGreen : look == Look::Alt ? kAmber : QColor(0x8a, 0x94, 0xa0);
    } else {
        // A released key runs from lighter to darker and looks raised; a pressed one starts at the
        // face colour and darkens further, so it looks sunk.
        QLinearGradient fill(box.topLeft(), box.bottomLeft());
        fill.setColorAt(0, pressed ? face : face.lighter(112));
        fill.setColorAt(1, pressed ? face.darker(115) : face.darker(108));
        // The inset and the radius, taken from the full box, match those in ButtonMask; keep them
        // equal so the mask follows the painted edge.
        const QPainterPath path = RoundedBox(inner, RadiusOf(kind, box));
        painter.fillPath(path, fill);
        painter.setPen(QPen(pressed ? face.lighter(130) : QColor(255, 255, 255, 28), 1));
        painter.drawPath(path);
    }
    DrawLabel(painter, section, box, ink);
    painter.restore();
}

// Renders one button as its own image, with the button's corner at (0, 0). The section's position
// in the window matters just for the piece of body copied behind an opaque look. A section without
// a size gives a 1 x 1 image, so its id still gets an entry.
QImage CDovSkinArt::ButtonLook(const QString& section, Look look, bool opaque) {
    const QRect area = m_layout.Rect(section);
    if (area.isEmpty()) return QImage(1, 1, QImage::Format_RGB32);
    // An opaque look carries the body behind its rounded corners; a masked one is cut out.
    QImage image = opaque ? m_body.copy(area).convertToFormat(QImage::Format_RGB32)
                          : QImage(area.size(), QImage::Format_RGB32);
    if (!opaque) image.fill(kBody); // cut out by the mask; edges blend into the body
    QPainter painter(&image);
    DrawButton(painter, section, QRectF(QPointF(0, 0), area.size()), look);
    return image;
}

// The button's outline, the same for all its looks. For a section without a size the mask is a
// single white pixel, matching the 1 x 1 image of ButtonLook.
QImage CDovSkinArt::ButtonMask(const QString& section) const {
    const QRect area = m_layout.Rect(section);
    if (area.isEmpty()) return MaskOf(Blank(1, 1, Qt::transparent));
    QImage coverage(area.size(), QImage::Format_ARGB32_Premultiplied);
    coverage.fill(Qt::transparent);
    QPainter painter(&coverage);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(QPointF(0, 0), area.size());
    painter.fillPath(RoundedBox(box.adjusted(0.5, 0.5, -0.5, -0.5), RadiusOf(KindOf(section), box)),
                     Qt::black);
    painter.end();
    return MaskOf(coverage);
}

QImage CDovSkinArt::HotSpot(const QString& section) const {
    // Round buttons are hot only inside their circle; the rest in their whole rectangle.
    if (KindOf(section) == Kind::Round) return ButtonMask(section);
    // One opaque pixel, which MaskOf turns black, stands for the whole rectangle here; the
    // section's size isn't in the image.
    QImage whole(1, 1, QImage::Format_ARGB32);
    whole.fill(Qt::black);
    return MaskOf(whole);
}

// One lit LED. The size comes from the first microphone LED and serves both meters, so their
// sections should share one size. Indexes 0 to 5 are green, 6 and 7 yellow, 8 and up red.
QImage CDovSkinArt::LED(int index) const {
    const QRect area = m_layout.Rect(kDovMicrophoneLEDs[0].section);
    QImage image(area.size().expandedTo(QSize(1, 1)), QImage::Format_RGB32);
    image.fill(kBody);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor colour = index >= 8 ? kRed : index >= 6 ? QColor(0xf2, 0xc9, 0x4c) : kGreen;
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawRoundedRect(QRectF(image.rect()), 1, 1);
    return image;
}

// A slider knob of rect's size, light at the top and darker below. Its corners are filled with the
// body colour.
QImage CDovSkinArt::Thumb(const QRect& rect) {
    QImage image = m_body.copy(rect).convertToFormat(QImage::Format_RGB32);
    image.fill(kBody);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient fill(0, 0, 0, rect.height());
    fill.setColorAt(0, QColor(0xf4, 0xf6, 0xf9));
    fill.setColorAt(1, QColor(0xb8, 0xc2, 0xcf));
    painter.setBrush(fill);
    painter.setPen(QPen(QColor(0x10, 0x15, 0x1a), 1));
    painter.drawRoundedRect(QRectF(image.rect()).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    return image;
}

// Half a pixel is kept free at the edges. Pointing right at 8 x 9, the corners are (0.5, 0.5),
// (7.5, 4.5) and (0.5, 8.5).
QImage CDovSkinArt::Triangle(const QRect& rect, bool pointsRight) {
    QImage image(rect.size().expandedTo(QSize(1, 1)), QImage::Format_RGB32);
    image.fill(kBody);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal w = image.width(), h = image.height();
    QPainterPath path;
    if (pointsRight) {
        path.moveTo(0.5, 0.5);
        path.lineTo(w - 0.5, h / 2);
        path.lineTo(0.5, h - 0.5);
    } else {
        path.moveTo(w - 0.5, 0.5);
        path.lineTo(0.5, h / 2);
        path.lineTo(w - 0.5, h - 0.5);
    }
    path.closeSubpath();
    painter.fillPath(path, kAmber);
    return image;
}

// Goes through the button table first and the extra state images second, so where both name the
// same id the second pass wins. An id of 0 means there is no such image.
void CDovSkinArt::AddButtons(std::map<int, QImage>& images) {
    for (size_t i = 0; i < kDovButtonTableSize; ++i) {
        const STDovButtonRecord& r = kDovButtonTable[i];
        const QString section = r.section;
        // A look without a mask must be opaque and carry the body behind its corners; a look with
        // one is cut out by it.
        if (r.normal != 0) images[r.normal] = ButtonLook(section, Look::Up, r.normalMask == 0);
        if (r.pressed != 0)
            images[r.pressed] = ButtonLook(section, Look::Pressed, r.pressedMask == 0);
        if (r.normalMask != 0) images[r.normalMask] = ButtonMask(section);
        if (r.pressedMask != 0) images[r.pressedMask] = ButtonMask(section);
        if (r.hotSpot != 0) images[r.hotSpot] = HotSpot(section);
    }
    for (size_t i = 0; i < kDovExtraImagesSize; ++i) {
        const STDovExtraImages& e = kDovExtraImages[i];
        // Row and id agree up to 54; from 55 on the row is one less, so id 56 reads row 55. Adding
        // or removing rows in the button table must be matched here.
        const QString section = kDovButtonTable[e.id < 55 ? e.id : e.id - 1].section;
        // State 1 is a switched-on or in-use look; dial and hang-up use it for "not now",
        // the secure indicator for a secured call; dial's state 2 answers.
        const bool dimmed = (e.id == eDovButtonDial || e.id == eDovButtonHangup) && e.stateKey == 1;
        const bool alternative = e.id == eDovButtonSecure && e.stateKey == 2;
        // Alt also serves the secure section's state 2: it isn't "on", so no face is filled and
        // just the amber ink shows.
        Look up = dimmed || alternative ? Look::Alt : Look::On;
        Look down = dimmed || alternative ? Look::AltPressed : Look::OnPressed;
        if (e.id == eDovButtonDial && e.stateKey == 2) up = Look::On, down = Look::OnPressed;
        images[e.normal] = ButtonLook(section, up, e.normalMask == 0);
        // When both states share an id, the released look stays; without this test the pressed one
        // would replace it.
        if (e.pressed != e.normal)
            images[e.pressed] = ButtonLook(section, down, e.pressedMask == 0);
        if (e.normalMask != 0) images[e.normalMask] = ButtonMask(section);
        if (e.pressedMask != 0) images[e.pressedMask] = ButtonMask(section);
    }
}

// Adds the ten lit LEDs of both meters and the slider knobs. The unlit LEDs are already part of
// the body.
void CDovSkinArt::AddMeters(std::map<int, QImage>& images) {
    for (int i = 0; i < 10; ++i) {
        images[kDovMicrophoneLEDs[i].bitmap] = LED(i);
        images[kDovSpeakerLEDs[i].bitmap] = LED(i);
    }
    for (const STDovSliderRecord& s : kDovSliderTable) {
        if (s.knobBitmap == 0) continue;
        const QRect knob = m_layout.Rect(s.knob);
        // A record marked as a meter gets a triangle pointing right, the others a thumb. The
        // knob's section is used for its size.
        images[s.knobBitmap] = s.meter ? Triangle(knob, true) : Thumb(knob);
    }
}

// Builds a new map on each call. The parts all start from the m_body made in the constructor, not
// from one another, so their order matters just where ids coincide: the later image then replaces
// the earlier.
std::map<int, QImage> CDovSkinArt::RenderAll() {
    std::map<int, QImage> images;
    AddButtons(images);
    AddMeters(images);
    images[kDovBitmapBackground] = Background();
    images[kDovBitmapShape] = Shape();
    images[kDovBitmapAlternativeBackground] = AlternativeBackground();
    images[kDovIconApp] = Icon();
    images[kDovBitmapPictureFrame] = PictureFrame();
    return images;
}
