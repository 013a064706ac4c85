/*
 * Paints the shared look of the small windows from palette colours, gradients and a blur done in
 * software. applicationIcon supplies the picture for both ApplicationIconView and
 * applicationIconGlow, which tints the icon's shape and blurs it. QuorHeader places the icon and
 * labels as child widgets, so its own paintEvent puts the backdrop, the light and the glow beneath
 * them. The glow is the one costly result and is kept in the header until its pixel size changes.
 * Colours and fonts go through the small helpers, which QuorRow uses as well.
 */
#include "Quor/Interface/Widgets/WindowLook.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

namespace quor {

namespace {

// Replaces the colour's own alpha instead of multiplying it, so a translucent input does not get
// fainter still. The clamp keeps the value in the range setAlphaF accepts.
QColor withAlpha(QColor color, qreal alpha) {
    color.setAlphaF(std::clamp(alpha, 0.0, 1.0));
    return color;
}

QColor grey(double white) {
    return QColor::fromRgbF(static_cast<float>(white), static_cast<float>(white), static_cast<float>(white));
}

// One pass of a box blur over the rows (horizontal) or the columns of a premultiplied image.
void boxPass(QImage& image, int radius, bool horizontal) {
    // The cost per pixel does not depend on the radius: a running sum gains one pixel and loses
    // one at each step.
    const int w = image.width(), h = image.height();
    const int lines = horizontal ? h : w, length = horizontal ? w : h;
    // The result is written over the image, but the window still has to subtract original values
    // it has passed, so the line is read from this copy.
    std::vector<uint32_t> line(static_cast<size_t>(length));
    const int window = 2 * radius + 1;
    for (int l = 0; l < lines; ++l) {
        auto at = [&](int i) -> QRgb& {
            return horizontal ? reinterpret_cast<QRgb*>(image.scanLine(l))[i]
                              : reinterpret_cast<QRgb*>(image.scanLine(i))[l];
        };
        for (int i = 0; i < length; ++i)
            line[static_cast<size_t>(i)] = at(i);
        int sum[4] = {0, 0, 0, 0};
        auto add = [&](int i, int sign) {
            // Pixels beyond the ends count as transparent, yet the sum is still divided by the
            // full window. Shapes close to the edge therefore fade, and callers must leave a
            // margin around them.
            if (i < 0 || i >= length) return;
            QRgb p = line[static_cast<size_t>(i)];
            sum[0] += sign * qAlpha(p);
            sum[1] += sign * qRed(p);
            sum[2] += sign * qGreen(p);
            sum[3] += sign * qBlue(p);
        };
        // Fills the window for pixel 0, from -radius to radius, before the first result is
        // written.
        for (int i = -radius; i <= radius; ++i)
            add(i, 1);
        for (int i = 0; i < length; ++i) {
            // Premultiplied channels can be averaged separately without dark fringes. All four are
            // rounded down by the same divisor, so no colour channel ends up above alpha, which
            // the format requires.
            at(i) = qRgba(sum[1] / window, sum[2] / window, sum[3] / window, sum[0] / window);
            // Moves the window on for the next pixel. With radius 1 at i = 2 it covers 1 to 3;
            // dropping 1 and adding 4 leaves 2 to 4, centred on 3.
            add(i - radius, -1);
            add(i + radius + 1, 1);
        }
    }
}

// Three box passes each way: close to a Gaussian blur of the given radius.
void blur(QImage& image, qreal radius) {
    // Radius 12 gives a box of 6, a window of 13 pixels, and three passes spread the shape by 18.
    // That stays inside the margin of 24 that applicationIconGlow leaves. The minimum of 1 keeps a
    // small radius from blurring nothing.
    int box = std::max(1, static_cast<int>(radius / 2));
    for (int pass = 0; pass < 3; ++pass) {
        boxPass(image, box, true);
        boxPass(image, box, false);
    }
}

// In logical pixels. The header's glow reaches twice this, 24, beyond the icon on each side.
constexpr int kShadowBlur = 12;

} // namespace

QColor primaryColor(const QPalette& palette) {
    return palette.color(QPalette::WindowText);
}
QColor secondaryColor(const QPalette& palette) {
    return withAlpha(palette.color(QPalette::WindowText), 0.55);
}
QColor tertiaryColor(const QPalette& palette) {
    return withAlpha(palette.color(QPalette::WindowText), 0.3);
}

// Sets both roles because labels draw with WindowText while input fields draw with Text. Starting
// from the widget's own palette leaves its other colours as they were.
void setTextColor(QWidget* widget, const QColor& colour) {
    QPalette p = widget->palette();
    p.setColor(QPalette::WindowText, colour);
    p.setColor(QPalette::Text, colour);
    widget->setPalette(p);
}

QFont quorFont(qreal pixelSize, QFont::Weight weight) {
    QFont font = QApplication::font();
    // Pixel sizes are whole numbers in QFont, so a fraction is rounded to the nearest one: 12.5
    // becomes 13.
    font.setPixelSize(static_cast<int>(pixelSize + 0.5));
    font.setWeight(weight);
    return font;
}

QLabel* plainLabel(const QString& text, const QFont& font, QWidget* parent) {
    auto* label = new QLabel(parent);
    // Set before the text, as a label's default format would guess from the content and could
    // render markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font);
    return label;
}

void paintGlassCircle(QPainter& painter, const QRectF& rect, const QPalette& palette,
                      WindowLook::Badge badge) {
    // Restored at the end, so the caller's pen, brush and render hints survive the call.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor primary = palette.color(QPalette::WindowText);
    if (badge == WindowLook::Badge::filled) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(withAlpha(primary, 0.08));
        painter.drawEllipse(rect);
    } else {
        // Our glass: a clear body that lifts the background a little, lit along its upper rim.
        QRectF body = rect.adjusted(0.5, 0.5, -0.5, -0.5);
        QLinearGradient fill(body.topLeft(), body.bottomLeft());
        fill.setColorAt(0, withAlpha(Qt::white, 0.16));
        fill.setColorAt(1, withAlpha(primary, 0.06));
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawEllipse(body);
        QLinearGradient rim(body.topLeft(), body.bottomLeft());
        rim.setColorAt(0, withAlpha(Qt::white, 0.55));
        rim.setColorAt(0.5, withAlpha(Qt::white, 0.08));
        rim.setColorAt(1, withAlpha(primary, 0.12));
        // A pen is centred on its outline, so half of this one lies outside the body. The
        // half-pixel inset of the body keeps the rim within the given rect instead of being cut at
        // the widget's edge.
        painter.setPen(QPen(QBrush(rim), 1.0));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(body);
    }
    painter.restore();
}

QPixmap applicationIcon(int side, qreal devicePixelRatio) {
    // Device pixels, rounded to the nearest: a side of 34 at a ratio of 1.25 is 42.5 and becomes
    // 43.
    const QSize pixels(static_cast<int>(side * devicePixelRatio + 0.5),
                       static_cast<int>(side * devicePixelRatio + 0.5));
    QIcon icon = QApplication::windowIcon();
    if (!icon.isNull()) {
        QPixmap pixmap = icon.pixmap(pixels);
        pixmap.setDevicePixelRatio(devicePixelRatio);
        return pixmap;
    }
    QPixmap pixmap(pixels);
    // Set before the painter opens, so everything below is measured in logical pixels. The fill is
    // needed too, since a new pixmap starts with undefined content.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // All measures are fractions of the side, so the mark keeps its proportions. At 56 the tile
    // starts at 3.36, is 49.28 wide and has an outline of 0.875.
    const QRectF tile(side * 0.06, side * 0.06, side * 0.88, side * 0.88);
    QLinearGradient body(tile.topLeft(), tile.bottomLeft());
    body.setColorAt(0, grey(0.22));
    body.setColorAt(1, grey(0.08));
    p.setPen(QPen(withAlpha(Qt::white, 0.12), side / 64.0));
    p.setBrush(body);
    p.drawRoundedRect(tile, side * 0.2, side * 0.2);
    const QPointF centre = tile.center();
    // The gradient reaches zero exactly at the radius of the ellipse drawn with it, so the glow
    // shows no edge.
    QRadialGradient glow(centre, side * 0.36);
    glow.setColorAt(0, withAlpha(Qt::white, 0.55));
    glow.setColorAt(1, withAlpha(Qt::white, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(glow);
    p.drawEllipse(centre, side * 0.36, side * 0.36);
    p.setBrush(withAlpha(Qt::white, 0.92));
    p.drawEllipse(centre, side * 0.14, side * 0.14);
    return pixmap;
}

QImage applicationIconGlow(int side, qreal ratio, const QColor& colour, qreal radius) {
    // Room for the blur to run out. A side of 56 with radius 12 gives a margin of 24 and an image
    // of 104 logical pixels, 208 at ratio 2.
    const int margin = static_cast<int>(radius * 2);
    QImage glow(
        QSize(static_cast<int>((side + 2 * margin) * ratio), static_cast<int>((side + 2 * margin) * ratio)),
        QImage::Format_ARGB32_Premultiplied);
    glow.fill(Qt::transparent);
    {
        // The painter lives in this block so that it has ended before blur edits the pixels
        // directly.
        QPainter p(&glow);
        p.scale(ratio, ratio);
        p.drawPixmap(QPointF(margin, margin), applicationIcon(side, ratio));
        // Keeps the icon's alpha and replaces its colours: each pixel becomes the given colour,
        // with its alpha multiplied by the icon's. White at 0.25 thus stays at 0.25 where the icon
        // is solid and vanishes where it is clear.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(QRectF(0, 0, side + 2 * margin, side + 2 * margin), colour);
    }
    // The blur counts device pixels, so the logical radius is scaled to look the same on every
    // screen.
    blur(glow, radius * ratio);
    // Set only after painting, because the painter was already scaled by hand and would otherwise
    // scale twice.
    glow.setDevicePixelRatio(ratio);
    return glow;
}

// ---- ApplicationIconView ----

ApplicationIconView::ApplicationIconView(int side, QWidget* parent) : QWidget(parent), side_(side) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void ApplicationIconView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Fetched at the current ratio on each paint, so the icon follows the window to a screen of
    // another density.
    painter.drawPixmap(QPointF(0, 0), applicationIcon(side_, devicePixelRatioF()));
}

// ---- SymbolBadge ----

SymbolBadge::SymbolBadge(QString symbol, WindowLook::Badge badge, int side, QWidget* parent)
    : QWidget(parent), symbol_(std::move(symbol)), badge_(badge), side_(side) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(symbol_);
}

void SymbolBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintGlassCircle(painter, QRectF(rect()), palette(), badge_);
}

// ---- QuorHeader ----

QuorHeader::QuorHeader(const QString& title, const QString& subtitle, QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* content = new QVBoxLayout(this);
    // The top margin of 28 also holds the glow, which reaches 24 above the icon and would be cut
    // by a smaller one.
    content->setContentsMargins(32, 28, 32, 16);
    content->setSpacing(10);
    icon_ = new ApplicationIconView(56, this);
    content->addWidget(icon_, 0, Qt::AlignHCenter);

    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    title_ = plainLabel(title, quorFont(20, QFont::DemiBold), this);
    title_->setAlignment(Qt::AlignHCenter);
    setTextColor(title_, Qt::white);
    texts->addWidget(title_);
    // No label is made for an empty subtitle, so the layout adds no spacing for it and subtitle_
    // stays null.
    if (!subtitle.isEmpty()) {
        subtitle_ = plainLabel(subtitle, quorFont(13), this);
        subtitle_->setAlignment(Qt::AlignHCenter);
        subtitle_->setWordWrap(true);
        setTextColor(subtitle_, withAlpha(Qt::white, 0.6));
        texts->addWidget(subtitle_);
    }
    content->addLayout(texts);
}

void QuorHeader::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area(rect());
    QLinearGradient backdrop(area.topLeft(), area.bottomLeft());
    backdrop.setColorAt(0, grey(WindowLook::kBackdropTopWhite));
    backdrop.setColorAt(1, grey(WindowLook::kBackdropBottomWhite));
    painter.fillRect(area, backdrop);
    QRadialGradient light(area.center(), WindowLook::kLightOuterRadius);
    // Gradient stops are fractions of the outer radius. The light is even up to the inner radius,
    // then fades to nothing; beyond the outer radius the last, clear stop carries on.
    const double inner = WindowLook::kLightInnerRadius / WindowLook::kLightOuterRadius;
    light.setColorAt(0, withAlpha(Qt::white, WindowLook::kLightOpacity));
    light.setColorAt(inner, withAlpha(Qt::white, WindowLook::kLightOpacity));
    light.setColorAt(1, withAlpha(Qt::white, 0));
    painter.fillRect(area, light);

    // The icon's glow lies on the backdrop, under the icon view.
    const qreal ratio = devicePixelRatioF();
    const int side = icon_->width();
    // Must match the size applicationIconGlow computes, whose margin is twice the blur on each
    // side, hence four times in total. If the two differed, the test below would fail on every
    // paint and the glow would be made anew each time. A changed pixel ratio changes this size and
    // so refreshes the glow.
    const QSize glowSize(static_cast<int>((side + 4 * kShadowBlur) * ratio),
                         static_cast<int>((side + 4 * kShadowBlur) * ratio));
    if (glow_.size() != glowSize)
        glow_ = applicationIconGlow(side, ratio, withAlpha(Qt::white, 0.25), kShadowBlur);
    // Steps back by the glow's margin so that its shape lies right under the icon: an icon at y =
    // 28 puts the image at y = 4.
    const QPoint at = icon_->geometry().topLeft() - QPoint(2 * kShadowBlur, 2 * kShadowBlur);
    painter.drawImage(at, glow_);
}

// ---- QuorRow ----

QuorRow::QuorRow(const QString& symbol, const QString& title, const QString& text, WindowLook::Badge badge,
                 QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    badge_ = new SymbolBadge(symbol, badge, 34, this);
    row->addWidget(badge_, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(1);
    title_ = plainLabel(title, quorFont(13, QFont::DemiBold), this);
    text_ = plainLabel(text, quorFont(12), this);
    text_->setWordWrap(true);
    setTextColor(text_, secondaryColor(palette()));
    texts->addWidget(title_);
    texts->addWidget(text_);
    // The stretch gives the text column all the width the badge leaves, which is the width the
    // text wraps to.
    row->addLayout(texts, 1);
}

} // namespace quor
