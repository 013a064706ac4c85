/*
 * Paints the requested mark in white, from the symbol set or as a plain circle.
 */
#include "Quor/Interface/Widgets/LidMark.h"

#include "Platform/Desktop/QtSymbols.h"
#include "Quor/Interface/Widgets/Blur.h"

#include <QPainter>

#include <cmath>

namespace quor {

QImage lidMarkImage(LidMark mark, double size, qreal pixelRatio) {
    if (mark == LidMark::appleLogo) {
        // Symbol sizes are whole numbers, so 20.4 becomes 20; the circle below keeps the fraction.
        const int side = static_cast<int>(std::lround(size));
        QImage image = platform::Symbols::image("apple.logo", QSize(side, side), Qt::white, pixelRatio);
        return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
    QImage image = blankCanvas(QSizeF(size, size), 0, pixelRatio);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(0, 0, size, size));
    // The painter must finish before the image is handed on.
    p.end();
    return image;
}

} // namespace quor
