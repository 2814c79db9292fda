// The skin painters' shared image steps.
#include "DovArtKit.h"

namespace dov_art {

QImage Blank(int width, int height, const QColor& fill) {
    QImage image(qMax(1, width), qMax(1, height), QImage::Format_ARGB32);
    image.fill(fill);
    return image;
}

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

} // namespace dov_art
