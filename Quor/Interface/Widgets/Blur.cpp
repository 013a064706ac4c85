/*
 * Softens an image with repeated box averages, and makes transparent canvases with room around a
 * picture. blurred() takes three widths from boxWidths() and, for each, runs boxLine() over every
 * row and then every column, going through a scratch line that is copied back.
 */
#include "Quor/Interface/Widgets/Blur.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace quor {

namespace {

// Box widths whose three passes approximate a Gaussian of the given deviation.
std::vector<int> boxWidths(double sigma) {
    const int n = 3;
    double ideal = std::sqrt(12 * sigma * sigma / n + 1);
    int lower = static_cast<int>(std::floor(ideal));
    // Widths must be odd so that a box has equally many pixels on either side of its centre. For a
    // deviation of 2 the ideal is sqrt(17), about 4.12, so lower becomes 3 and upper 5; m is 1.5,
    // which rounds to 2, and the widths are 3, 3, 5.
    if (lower % 2 == 0) --lower;
    lower = std::max(lower, 1);
    const int upper = lower + 2;
    const double m = (12 * sigma * sigma - n * lower * lower - 4 * n * lower - 3 * n) / (-4.0 * lower - 4);
    const int lowerCount = static_cast<int>(std::lround(m));
    std::vector<int> widths;
    for (int i = 0; i < n; ++i)
        widths.push_back(i < lowerCount ? lower : upper);
    return widths;
}

// One box pass over `count` pixels of src at `stride`, into dst (contiguous); pixels beyond the ends are
// transparent.
void boxLine(const uint32_t* src, uint32_t* dst, int count, int stride, int half) {
    const int width = 2 * half + 1;
    int sum[4] = {0, 0, 0, 0};
    auto add = [&](int i, int sign) {
        if (i < 0 || i >= count) return;
        uint32_t p = src[i * stride];
        sum[0] += sign * static_cast<int>(p & 0xff);
        sum[1] += sign * static_cast<int>((p >> 8) & 0xff);
        sum[2] += sign * static_cast<int>((p >> 16) & 0xff);
        sum[3] += sign * static_cast<int>(p >> 24);
    };
    // Loads the part of the first window that lies before its last pixel. The loop below then adds
    // one pixel and drops one per step, so the cost does not grow with the box width.
    for (int i = -half; i < half; ++i)
        add(i, 1);
    for (int i = 0; i < count; ++i) {
        add(i + half, 1);
        uint32_t out = 0;
        // Adding half the width rounds to nearest. The divisor stays the full width at the ends
        // too, which is what makes missing pixels count as transparent.
        for (int c = 0; c < 4; ++c)
            out |= static_cast<uint32_t>((sum[c] + width / 2) / width) << (8 * c);
        dst[i] = out;
        // This reads a source pixel whose output is already written, so dst must not overlap src.
        add(i - half, -1);
    }
}

} // namespace

QImage blurred(const QImage& image, double radius) {
    // The result may share its pixels with the argument until scanLine() or bits() detaches it, so
    // the caller's image stays as it was.
    QImage result = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (!(radius > 0.3) || result.isNull()) return result; // NaN too: nothing to spread
    const int w = result.width();
    const int h = result.height();
    std::vector<uint32_t> scratch(static_cast<size_t>(std::max(w, h)));
    for (int box : boxWidths(radius)) {
        const int half = box / 2;
        for (int y = 0; y < h; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(result.scanLine(y));
            boxLine(row, scratch.data(), w, 1, half);
            std::copy(scratch.begin(), scratch.begin() + w, row);
        }
        auto* bits = reinterpret_cast<uint32_t*>(result.bits());
        const int stride = static_cast<int>(result.bytesPerLine() / 4);
        for (int x = 0; x < w; ++x) {
            boxLine(bits + x, scratch.data(), h, stride, half);
            for (int y = 0; y < h; ++y)
                bits[x + y * stride] = scratch[static_cast<size_t>(y)];
        }
    }
    return result;
}

QImage blankCanvas(QSizeF logicalSize, double margin, qreal devicePixelRatio) {
    const qreal dpr = devicePixelRatio > 0 ? devicePixelRatio : 1;
    // For 20 by 10 points, a margin of 6 and a ratio of 2 this gives 64 by 44 pixels; fractions
    // round up.
    QSize pixels(static_cast<int>(std::ceil((logicalSize.width() + 2 * margin) * dpr)),
                 static_cast<int>(std::ceil((logicalSize.height() + 2 * margin) * dpr)));
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    // A new QImage holds uninitialised pixels, so the fill is required.
    image.fill(Qt::transparent);
    return image;
}

} // namespace quor
