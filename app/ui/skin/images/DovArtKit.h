// What the skin's painters share: the palette of the graphite look and the image steps every
// window's art needs (a filled canvas, the 1-bit outline mask).
#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>

namespace dov_art {

inline const QColor kBody(0x1f, 0x25, 0x2d);
inline const QColor kBodyEdge(0x3a, 0x45, 0x53);
inline const QColor kTitle(0x17, 0x1b, 0x21);
inline const QColor kDisplay(0x0b, 0x16, 0x20);
inline const QColor kDisplayAlt(0x0c, 0x2a, 0x28);
inline const QColor kKey(0x3a, 0x44, 0x52);
inline const QColor kKeyPressed(0x2f, 0x80, 0xed);
inline const QColor kInk(0xe8, 0xee, 0xf5);
inline const QColor kAccent(0x2f, 0x80, 0xed);

// A canvas of at least 1 x 1 pixels filled with one colour.
QImage Blank(int width, int height, const QColor& fill);
// A 1-bit image: black (0) where the coverage is opaque, white (1) elsewhere.
QImage MaskOf(const QImage& coverage);
// A window's caption button of box's size on the title colour: a rounded key, pressed or not,
// with the glyph its section names (question, minimize, else close).
QImage CaptionButtonArt(const QRect& box, const QString& section, bool pressed);
// The hot spot of such a button: the rounded key's outline as a 1-bit mask.
QImage CaptionHotSpotArt(const QRect& box);

} // namespace dov_art
