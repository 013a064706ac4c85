/*
 * Loads the SVG shapes once into a shared catalogue and rasterises them in a single tint. The
 * image functions and draw fetch a renderer through find, which logs a miss, and hand it to
 * render; has, names and size read the map without logging. render paints the shape into a
 * transparent image and then recolours what it covered. A ratio that is not a positive finite
 * number is replaced by 1 before render sees it.
 */
#include "Platform/Desktop/QtSymbols.h"

#include "Platform/Core/Log.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QPaintDevice>
#include <QPainter>
#include <QSvgRenderer>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <set>

// The resources live in a static library: registering them by hand keeps the linker from dropping them.
static void registerSymbolResources() {
    Q_INIT_RESOURCE(symbols);
}

namespace platform::Symbols {

namespace {

// One SVG per symbol under this resource folder, named "<symbol name>.svg".
constexpr const char* kFolder = ":/velaquor/symbols";

struct Catalogue {
    // Filled by the constructor alone and read without a lock afterwards. std::less<> allows a
    // lookup by string_view without building a string.
    std::map<std::string, std::unique_ptr<QSvgRenderer>, std::less<>> symbols;
    // Names already logged as missing; without it a bad name would be logged again at every
    // repaint.
    std::set<std::string, std::less<>> reported;
    std::mutex reportedMutex;

    Catalogue() {
        registerSymbolResources();
        QDirIterator it(QString::fromLatin1(kFolder), {QStringLiteral("*.svg")}, QDir::Files);
        while (it.hasNext()) {
            QString path = it.next();
            auto renderer = std::make_unique<QSvgRenderer>(path);
            // Takes off ".svg" and keeps inner dots: "apple.logo.svg" becomes "apple.logo".
            QString name = QFileInfo(path).fileName().chopped(4);
            // fitted and size divide by the view box's sides, so a symbol with an empty one must
            // not enter the map.
            if (!renderer->isValid() || renderer->viewBoxF().isEmpty()) {
                platform::log("Velaquor: the symbol \"%s\" does not load", name.toUtf8().constData());
                continue;
            }
            symbols.emplace(name.toStdString(), std::move(renderer));
        }
    }

    QSvgRenderer* find(std::string_view name) {
        auto it = symbols.find(name);
        if (it != symbols.end()) return it->second.get();
        std::lock_guard<std::mutex> lock(reportedMutex);
        if (reported.emplace(name).second)
            platform::log("Velaquor: no symbol named \"%.*s\"", int(name.size()), name.data());
        return nullptr;
    }
};

Catalogue& catalogue() {
    static Catalogue* shared = new Catalogue; // never destroyed: drawing may happen during exit
    return *shared;
}

bool usable(double value) {
    return std::isfinite(value) && value > 0;
}

// The rectangle of proportions `shape` fitted into `box` and centred in it.
QRectF fitted(const QSizeF& shape, const QRectF& box) {
    // The tighter side decides. A 20 × 10 shape in a 24 × 24 box gets min(1.2, 2.4) = 1.2, so it
    // becomes 24 × 12 with 6 free above and below.
    double scale = std::min(box.width() / shape.width(), box.height() / shape.height());
    QSizeF size = shape * scale;
    return QRectF(box.center() - QPointF(size.width() / 2, size.height() / 2), size);
}

// The symbol filling `logical` (already of its proportions or not) at the ratio, in tint.
QImage render(QSvgRenderer& svg, const QSizeF& logical, const QColor& tint, qreal ratio) {
    // Rounded up so that a fractional size loses no edge: 17.5 wide at ratio 1.5 is 26.25, which
    // gives 27 pixels.
    QSize pixels(int(std::ceil(logical.width() * ratio)), int(std::ceil(logical.height() * ratio)));
    QImage out(pixels, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    {
        QPainter painter(&out);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        svg.render(&painter, fitted(svg.viewBoxF().size(), QRectF(QPointF(0, 0), QSizeF(pixels))));
        // The shapes' own colour does not matter: only their coverage takes the tint.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        // SourceIn multiplies the tint by the alpha already in the pixel: an edge covered by half
        // under a tint of alpha 0.5 ends at 0.25, and an untouched pixel stays at 0.
        painter.fillRect(out.rect(), tint);
    }
    // Set after painting, because the rectangles above are in pixels; with the ratio set earlier
    // the painter would scale them up by it.
    out.setDevicePixelRatio(ratio);
    return out;
}

} // namespace

bool has(std::string_view name) {
    return catalogue().symbols.count(name) > 0;
}

std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& [name, svg] : catalogue().symbols)
        out.push_back(name);
    return out;
}

std::optional<Size> size(std::string_view name, double pointSize) {
    auto& symbols = catalogue().symbols;
    auto it = symbols.find(name);
    // Looks in the map directly instead of through find, so asking for the size of an unknown name
    // logs nothing.
    if (it == symbols.end() || !usable(pointSize)) return std::nullopt;
    QSizeF box = it->second->viewBoxF().size();
    // The height is the point size and the width follows the view box: 30 × 20 at 16 points gives
    // 24 × 16.
    return Size{pointSize * box.width() / box.height(), pointSize};
}

QImage image(std::string_view name, QSize logicalSize, const QColor& tint, qreal devicePixelRatio) {
    qreal ratio = usable(devicePixelRatio) ? devicePixelRatio : 1;
    QSize pixels(int(std::ceil(std::max(0, logicalSize.width()) * ratio)),
                 int(std::ceil(std::max(0, logicalSize.height()) * ratio)));
    // Looked up before the empty check, so an unknown name is logged even when the requested size
    // has no pixels.
    QSvgRenderer* svg = catalogue().find(name);
    if (!svg || pixels.isEmpty()) {
        QImage empty(pixels, QImage::Format_ARGB32_Premultiplied);
        empty.fill(Qt::transparent);
        empty.setDevicePixelRatio(ratio);
        return empty;
    }
    return render(*svg, QSizeF(logicalSize), tint, ratio);
}

QPixmap pixmap(std::string_view name, QSize logicalSize, const QColor& tint, qreal devicePixelRatio) {
    return QPixmap::fromImage(image(name, logicalSize, tint, devicePixelRatio));
}

QImage imageAt(std::string_view name, double pointSize, const QColor& tint, qreal devicePixelRatio) {
    // Called before size because find is the one that logs an unknown name.
    QSvgRenderer* svg = catalogue().find(name);
    std::optional<Size> natural = size(name, pointSize);
    if (!svg || !natural) return QImage();
    return render(*svg, QSizeF(natural->width, natural->height), tint,
                  usable(devicePixelRatio) ? devicePixelRatio : 1);
}

QPixmap pixmapAt(std::string_view name, double pointSize, const QColor& tint, qreal devicePixelRatio) {
    return QPixmap::fromImage(imageAt(name, pointSize, tint, devicePixelRatio));
}

bool draw(QPainter& painter, std::string_view name, const QRectF& box, const QColor& tint) {
    QSvgRenderer* svg = catalogue().find(name);
    if (!svg) return false;
    // The name is known, so the answer is true although a box without area leaves nothing to draw.
    if (!usable(box.width()) || !usable(box.height())) return true;
    // The image may be a fraction larger than this after rounding up to whole pixels; drawing it
    // into target brings it back to the exact size.
    QRectF target = fitted(svg->viewBoxF().size(), box);
    qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1;
    // Through an image, so that the tint replaces the colour of the symbol only, not what lies under it.
    painter.drawImage(target, render(*svg, target.size(), tint, usable(ratio) ? ratio : 1));
    return true;
}

SymbolDrawer statusItemDrawer(double pointSize) {
    return [pointSize](QPainter& painter, const std::string& name, const QRectF& box) {
        std::optional<Size> natural = size(name, pointSize);
        if (!natural) {
            catalogue().find(name); // says so once
            return;
        }
        // The 1.0 stops enlargement. A natural 24 × 16 in an 18 × 24 box gets min(0.75, 1.5, 1) =
        // 0.75 and is drawn 18 × 12.
        double scale = std::min({box.width() / natural->width, box.height() / natural->height, 1.0});
        double w = natural->width * scale, h = natural->height * scale;
        // Whole points for the origin keep the thin strokes of a small symbol sharp.
        QPointF origin(std::round(box.center().x() - w / 2), std::round(box.center().y() - h / 2));
        draw(painter, name, QRectF(origin, QSizeF(w, h)), painter.pen().color());
    };
}

} // namespace platform::Symbols
