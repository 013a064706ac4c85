#include "Platform/Desktop/QtStatusItem.h"
#include "Platform/Desktop/QtSymbols.h"
#include "tests/Platform/Desktop/QtTestApp.h"
#include "tests/support/TestPlatform.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace Symbols = platform::Symbols;

// Every symbol the application's status item, panel and windows ask for by name.
const std::vector<std::string> kUsedNames = {
    "apple.logo",
    "battery.75percent",
    "bolt.fill",
    "checkmark.circle",
    "checkmark.circle.fill",
    "checkmark.seal",
    "circle.fill",
    "envelope",
    "exclamationmark.circle.fill",
    "exclamationmark.triangle.fill",
    "eye",
    "gearshape",
    "hare",
    "keyboard",
    "laptopcomputer",
    "lightbulb.fill",
    "mic.fill",
    "music.note",
    "power",
    "sparkles",
    "sun.max.fill",
    "sun.min",
    "tortoise",
    "waveform",
    "wind",
    "xmark",
};

struct Ink {
    int pixels = 0;
    QRect bounds;
};

// The pixels with any coverage and the rectangle around them.
Ink inkOf(const QImage& image) {
    Ink ink;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 0) {
                ++ink.pixels;
                ink.bounds |= QRect(x, y, 1, 1);
            }
    return ink;
}

class SymbolsTest : public ::testing::Test {
protected:
    void SetUp() override { platform::testing::qtTestApp(); }
    platform::testing::TestPlatform platform_;
};

TEST_F(SymbolsTest, EveryUsedNameIsInTheCatalogueAndDrawsInk) {
    std::vector<std::string> names = Symbols::names();
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    for (const std::string& name : kUsedNames) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(Symbols::has(name));
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end());
    }
    // Every symbol in the catalogue, used or not, loads and draws something inside its square, not all of it.
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        QImage image = Symbols::image(name, QSize(32, 32), Qt::black, 1);
        ASSERT_EQ(image.size(), QSize(32, 32));
        Ink ink = inkOf(image);
        EXPECT_GT(ink.pixels, 32) << "too little ink to read";
        EXPECT_LT(ink.pixels, 32 * 32) << "a symbol is a shape, not a filled square";
    }
    EXPECT_TRUE(platform_.log.lines().empty());

    // Every drawing in the source folder is compiled in (symbols.qrc lists it) under its file's name.
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(SYMBOLS_DIR))
        if (entry.path().extension() == ".svg") files.push_back(entry.path().stem().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, names);
}

TEST_F(SymbolsTest, TintGivesTheColourAndItsAlpha) {
    // A filled disc's centre is fully covered: there the pixel is exactly the tint (premultiplied by its
    // alpha).
    struct Case {
        QColor tint;
    } cases[] = {
        {QColor(255, 0, 0)}, {QColor(0, 0, 255)}, {QColor(20, 200, 90)}, {QColor(255, 255, 255, 128)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tint.name(QColor::HexArgb).toStdString());
        QImage image = Symbols::image("circle.fill", QSize(24, 24), c.tint, 1);
        QColor centre = image.pixelColor(12, 12);
        EXPECT_NEAR(centre.alpha(), c.tint.alpha(), 1);
        EXPECT_NEAR(centre.red(), c.tint.red(), 2);
        EXPECT_NEAR(centre.green(), c.tint.green(), 2);
        EXPECT_NEAR(centre.blue(), c.tint.blue(), 2);
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << "outside the shape stays transparent";
    }
    // The symbol's own colour never shows: every inked pixel of a many-shaped symbol is the tint's hue.
    QImage gear = Symbols::image("gearshape", QSize(40, 40), QColor(0, 0, 255), 1);
    for (int y = 0; y < gear.height(); ++y)
        for (int x = 0; x < gear.width(); ++x) {
            QRgb p = gear.pixel(x, y);
            if (qAlpha(p) == 0) continue;
            ASSERT_EQ(qRed(p), 0);
            ASSERT_EQ(qGreen(p), 0);
        }
}

TEST_F(SymbolsTest, ImagesFitTheirBoxAtTheDevicePixelRatio) {
    // A square symbol in a wide box is centred with its proportions kept; the ratio doubles the pixels.
    QImage wide = Symbols::image("circle.fill", QSize(48, 24), Qt::black, 2);
    EXPECT_EQ(wide.size(), QSize(96, 48));
    EXPECT_DOUBLE_EQ(wide.devicePixelRatio(), 2.0);
    Ink ink = inkOf(wide);
    EXPECT_NEAR(ink.bounds.center().x(), 48, 1.5);
    EXPECT_NEAR(ink.bounds.width(), ink.bounds.height(), 2);
    EXPECT_LT(ink.bounds.width(), 48);

    // At a point size: the symbol's height is the point size, its width its proportions.
    struct Case {
        const char* name;
        double pointSize;
        double width;
    } cases[] = {{"circle.fill", 15, 15}, {"waveform", 15, 18.75}, {"battery.75percent", 12, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto size = Symbols::size(c.name, c.pointSize);
        ASSERT_TRUE(size);
        EXPECT_DOUBLE_EQ(size->height, c.pointSize);
        EXPECT_DOUBLE_EQ(size->width, c.width);
        QImage at = Symbols::imageAt(c.name, c.pointSize, Qt::black, 2);
        EXPECT_EQ(at.width(), int(std::ceil(c.width * 2)));
        EXPECT_EQ(at.height(), int(c.pointSize * 2));
        EXPECT_GT(inkOf(at).pixels, 0);
    }
    for (double bad : {0.0, -3.0, std::nan(""), double(INFINITY)})
        EXPECT_FALSE(Symbols::size("wind", bad)) << bad;
}

TEST_F(SymbolsTest, DrawingIntoAPainterTintsOnlyTheSymbol) {
    // What lies under the symbol keeps its colour; the symbol covers it in the tint.
    QImage canvas(40, 40, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(QColor(0, 255, 0));
    {
        QPainter painter(&canvas);
        EXPECT_TRUE(Symbols::draw(painter, "circle.fill", QRectF(10, 10, 20, 20), QColor(255, 0, 0)));
    }
    EXPECT_EQ(canvas.pixelColor(20, 20), QColor(255, 0, 0));
    EXPECT_EQ(canvas.pixelColor(2, 2), QColor(0, 255, 0));
    EXPECT_EQ(canvas.pixelColor(20, 5), QColor(0, 255, 0));
}

TEST_F(SymbolsTest, UnknownNamesDrawNothingAndAreLoggedOnce) {
    EXPECT_FALSE(Symbols::has("no.such.symbol"));
    EXPECT_FALSE(Symbols::size("no.such.symbol", 15));
    QImage image = Symbols::image("no.such.symbol", QSize(20, 10), Qt::black, 2);
    EXPECT_EQ(image.size(), QSize(40, 20));
    EXPECT_EQ(inkOf(image).pixels, 0);
    EXPECT_TRUE(Symbols::imageAt("no.such.symbol", 15, Qt::black).isNull());
    QImage canvas(20, 20, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    {
        QPainter painter(&canvas);
        EXPECT_FALSE(Symbols::draw(painter, "no.such.symbol", QRectF(0, 0, 20, 20), Qt::black));
    }
    EXPECT_EQ(inkOf(canvas).pixels, 0);
    EXPECT_EQ(platform_.log.lines(),
              std::vector<std::string>{"Velaquor: no symbol named \"no.such.symbol\""});
    // A name with the catalogue's own names as its prefix is no name of it.
    EXPECT_FALSE(Symbols::has("wind.svg"));
    EXPECT_FALSE(Symbols::has(""));
}

TEST_F(SymbolsTest, StatusItemDrawsItsSymbolsAtTheirPointSizeNeverEnlarged) {
    platform::SymbolDrawer drawer = Symbols::statusItemDrawer(15);
    QColor ink(30, 60, 90);
    auto render = [&](const std::string& name, double width) {
        platform::StatusItem::Image image{platform::StatusItem::Image::Kind::symbol, name, width, ""};
        return platform::QtStatusItem::render(image, false, ink, 1.0, drawer).toImage();
    };
    // At 15 points a square symbol is 15 × 15 at most, however wide the canvas; centred on it.
    for (double width : {24.0, 40.0}) {
        SCOPED_TRACE(width);
        Ink drawn = inkOf(render("circle.fill", width));
        EXPECT_LE(drawn.bounds.width(), 16);
        EXPECT_GE(drawn.bounds.width(), 10);
        EXPECT_NEAR(drawn.bounds.center().x() + 0.5, width / 2, 1);
        EXPECT_NEAR(drawn.bounds.center().y() + 0.5, 12, 1);
    }
    // In the pen's colour.
    QImage wind = render("wind", 24);
    EXPECT_GT(inkOf(wind).pixels, 20);
    bool inkColoured = false;
    for (int y = 0; y < wind.height(); ++y)
        for (int x = 0; x < wind.width(); ++x)
            if (qAlpha(wind.pixel(x, y)) == 255) inkColoured = inkColoured || wind.pixelColor(x, y) == ink;
    EXPECT_TRUE(inkColoured);
    // A larger point size than the box holds is shrunk to the box's 18-point height.
    Ink big = inkOf(
        platform::QtStatusItem::render({platform::StatusItem::Image::Kind::symbol, "circle.fill", 24, ""},
                                       false, ink, 1.0, Symbols::statusItemDrawer(40))
            .toImage());
    EXPECT_LE(big.bounds.height(), 18);
    EXPECT_GE(big.bounds.height(), 12);
    // An unknown symbol leaves the canvas empty.
    EXPECT_EQ(inkOf(render("no.such.mode", 24)).pixels, 0);
}

} // namespace
