// The pictures' blur: it spreads like a Gaussian of the given deviation, evenly both ways, and keeps the
// light.
#include "Quor/Interface/Widgets/Blur.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

double alphaAt(const QImage& image, int x, int y) {
    return qAlpha(image.pixel(x, y)) / 255.0;
}

TEST(Blur, ASpotSpreadsLikeAGaussianAndKeepsItsLight) {
    // A 5 x 5 white square in the middle of a rectangle (not a square, so rows and columns differ in length).
    QImage image(81, 61, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    for (int y = 28; y < 33; ++y)
        for (int x = 38; x < 43; ++x)
            image.setPixel(x, y, 0xffffffff);
    const QImage soft = quor::blurred(image, 4);

    double before = 0, after = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            before += alphaAt(image, x, y);
            after += alphaAt(soft, x, y);
        }
    EXPECT_NEAR(after, before, before * 0.03);

    const int cx = 40, cy = 30;
    const double centre = alphaAt(soft, cx, cy);
    EXPECT_LT(centre, 0.5) << "the spot is spread out";
    for (int d : {2, 4, 8}) {
        SCOPED_TRACE(d);
        const double right = alphaAt(soft, cx + d, cy);
        EXPECT_NEAR(alphaAt(soft, cx - d, cy), right, 0.01);
        EXPECT_NEAR(alphaAt(soft, cx, cy + d), right, 0.01);
        EXPECT_NEAR(alphaAt(soft, cx, cy - d), right, 0.01);
        EXPECT_LT(right, centre);
    }
    // About a Gaussian of deviation 4 (widened by the square's own size): at 4 px out, ~0.6 of the centre.
    EXPECT_NEAR(alphaAt(soft, cx + 4, cy) / centre, std::exp(-0.5 * 16 / (16 + 25 / 12.0)), 0.1);
    // Premultiplied: the colour never exceeds the alpha.
    EXPECT_LE(qRed(soft.pixel(cx + 3, cy)), qAlpha(soft.pixel(cx + 3, cy)));
}

TEST(Blur, NoRadiusOrANonFiniteOneLeavesTheImage) {
    QImage image(9, 9, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    image.setPixel(4, 4, 0xffffffff);
    EXPECT_EQ(quor::blurred(image, 0), image);
    EXPECT_EQ(quor::blurred(image, std::nan("")), image);
}

} // namespace
