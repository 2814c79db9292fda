// The skin painters' shared image steps.
#include "DovArtKit.h"

#include <QFont>
#include <QPainter>

namespace dov_art {

QImage Blank(int width, int height, const QColor& fill) {
    // At least one pixel each way, because a zero-sized QImage is null and cannot be painted on.
    QImage image(qMax(1, width), qMax(1, height), QImage::Format_ARGB32);
    image.fill(fill);
    return image;
}

// Half coverage decides: alpha 128 gives index 0, black, and 127 gives index 1, white. Black marks
// the opaque pixels, as DovImageFromBitmapMask expects.
QImage MaskOf(const QImage& coverage) {
    QImage mono(coverage.size(), QImage::Format_Mono);
    mono.setColor(0, qRgb(0, 0, 0));
    mono.setColor(1, qRgb(255, 255, 255));
    mono.fill(1); // also the padding bits past each row's end, so the PNG bytes are stable
    for (int y = 0; y < coverage.height(); ++y)
        for (int x = 0; x < coverage.width(); ++x)
            mono.setPixel(x, y, qAlpha(coverage.pixel(x, y)) >= 128 ? 0 : 1);
    return mono;
}

QImage CaptionButtonArt(const QRect& box, const QString& section, bool pressed) {
    QImage image = Blank(box.width(), box.height(), kTitle);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(pressed ? kKeyPressed : kKey);
    painter.drawRoundedRect(QRectF(0.5, 0.5, box.width() - 1.0, box.height() - 1.0), 4, 4);
    // A section with neither ending gets the multiplication sign, drawn as a cross.
    const QString glyph = section.endsWith("question")   ? "?"
                          : section.endsWith("minimize") ? QString(QChar(0x2013))
                                                         : QString(QChar(0x00D7));
    QFont font("DejaVu Sans");
    // Leaves 4 pixels of the height free but never goes below 6: a box 18 high gives 14, one 8
    // high gives 6.
    font.setPixelSize(qMax(6, box.height() - 4));
    font.setBold(true);
    painter.setPen(kInk);
    painter.setFont(font);
    painter.drawText(QRectF(0, 0, box.width(), box.height()), Qt::AlignCenter, glyph);
    return image;
}

// Drawn without antialiasing, so the edge is hard before MaskOf applies its threshold.
QImage CaptionHotSpotArt(const QRect& box) {
    QImage coverage = Blank(box.width(), box.height(), Qt::transparent);
    QPainter painter(&coverage);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    painter.drawRoundedRect(QRectF(0, 0, box.width(), box.height()), 4, 4);
    // Ends painting before the pixels are read.
    painter.end();
    return MaskOf(coverage);
}

} // namespace dov_art
