/*
 * Paints two pictures with rounded corners: a lid with the glowing mark, and a screen with a
 * glowing frame along its edges. Both fill the shape, clip to it, draw the glow and stroke the rim
 * last, so that it lies on top. The widgets at the end hold the values to draw and ask for a
 * repaint when one is set. The screen's blurred images are kept between paints, so a new level
 * changes only their opacity.
 */
#include "Quor/Interface/Widgets/ScreenPictures.h"

#include "Quor/Interface/Models/LidFinishLook.h"
#include "Quor/Interface/Models/LidPreviewModel.h"
#include "Quor/Interface/Models/ScreenGlowLayers.h"
#include "Quor/Interface/Widgets/Blur.h"

#include <QLinearGradient>
#include <QPaintDevice>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace quor {

namespace {

constexpr int kPictureWidth = 288;

QColor rgb(const LidColor::Rgb& c) {
    return QColor::fromRgbF(static_cast<float>(c.red), static_cast<float>(c.green),
                            static_cast<float>(c.blue), static_cast<float>(c.opacity));
}

// QColor refuses an alpha outside 0 to 1, so the opacity is clamped: 1.2 draws as 1.
QColor white(double opacity) {
    return QColor::fromRgbF(1, 1, 1, static_cast<float>(std::clamp(opacity, 0.0, 1.0)));
}

QPainterPath roundedPicture(const QRectF& rect) {
    QPainterPath path;
    path.addRoundedRect(rect, lidpicture::kCornerRadius, lidpicture::kCornerRadius);
    return path;
}

// A 1 pt line along the inside of the picture's edge.
void strokeRim(QPainter& painter, const QRectF& rect, double opacity) {
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(white(opacity), 1));
    // A pen is centred on its path, so the path is moved in by half the 1 pt width to keep the
    // whole line inside the clip. The radius shrinks by the same half, which keeps the line
    // parallel to the corner.
    const double r = lidpicture::kCornerRadius - 0.5;
    painter.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), r, r);
}

// A white frame `width` pt wide inside a `size` rectangle, blurred, on a canvas with room for the blur.
QImage blurredFrame(QSizeF size, double width, double blur, double margin, qreal pixelRatio) {
    QImage image = blankCanvas(size, margin, pixelRatio);
    {
        // The inner block ends the painter before the image is read for blurring.
        QPainter p(&image);
        QPainterPath frame;
        // With the odd-even rule the area inside both rectangles counts as outside, which leaves
        // only the frame. A size of 100 by 50 with a width of 3 leaves a hole of 94 by 44.
        frame.setFillRule(Qt::OddEvenFill);
        const QRectF outer(margin, margin, size.width(), size.height());
        frame.addRect(outer);
        frame.addRect(outer.adjusted(width, width, -width, -width));
        p.fillPath(frame, Qt::white);
    }
    // The blur is given in points but applied in pixels: 4 points at a ratio of 2 are 8 pixels.
    // The ratio set on the result makes it draw at its size in points.
    QImage result = blurred(image, blur * pixelRatio);
    result.setDevicePixelRatio(pixelRatio);
    return result;
}

} // namespace

void paintLidGlow(QPainter& painter, const QRectF& rect, double level, quorkit::LidFinish finish,
                  LidMark mark, QuorDisc& disc) {
    const LidFinishLook look = lidFinishLook(finish);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath shape = roundedPicture(rect);
    QLinearGradient lid(rect.topLeft(), rect.bottomLeft());
    lid.setColorAt(0, rgb(look.top));
    lid.setColorAt(1, rgb(look.bottom));
    painter.fillPath(shape, lid);
    // The disc does not clip its halo and blooms, so the clip has to be set before it paints.
    // Intersecting keeps a clip the caller has already set.
    painter.setClipPath(shape, Qt::IntersectClip);
    disc.paint(painter, rect.center(), lidpicture::kDiscSize, level, finish, mark);
    strokeRim(painter, rect, look.rimOpacity);
    painter.restore();
}

// Keeps one set of images, for the last size and pixel ratio. Another size or ratio replaces it,
// so the returned reference is good only until the next such call.
const ScreenGlowArt::Art& ScreenGlowArt::art(QSizeF size, qreal pixelRatio) {
    if (art_ && art_->size == size && art_->pixelRatio == pixelRatio) return *art_;
    Art a{size, pixelRatio, {}, {}, 0, 0};
    // Three times the blur, rounded up, leaves room for the soft edge to fade out before the
    // canvas ends: a blur of 2.5 gives a margin of 8.
    a.bandMargin = std::ceil(3 * ScreenGlowLayers::kBandBlur);
    a.lineMargin = std::ceil(3 * ScreenGlowLayers::kLineBlur);
    a.band = blurredFrame(size, ScreenGlowLayers::kBandWidth, ScreenGlowLayers::kBandBlur, a.bandMargin,
                          pixelRatio);
    a.line = blurredFrame(size, ScreenGlowLayers::kLineWidth, ScreenGlowLayers::kLineBlur, a.lineMargin,
                          pixelRatio);
    art_ = std::move(a);
    ++artMade_;
    return *art_;
}

void ScreenGlowArt::paint(QPainter& painter, const QRectF& rect, double level) {
    const ScreenGlowLayers s = screenGlowLayers(level);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath shape = roundedPicture(rect);
    QLinearGradient screen(rect.topLeft(), rect.bottomLeft());
    screen.setColorAt(0, QColor::fromRgbF(ScreenGlowLayers::kTopGrey, ScreenGlowLayers::kTopGrey,
                                          ScreenGlowLayers::kTopGrey, 1));
    screen.setColorAt(1, QColor::fromRgbF(ScreenGlowLayers::kBottomGrey, ScreenGlowLayers::kBottomGrey,
                                          ScreenGlowLayers::kBottomGrey, 1));
    painter.fillPath(shape, screen);
    painter.setClipPath(shape, Qt::IntersectClip);
    // With no glow or an empty rectangle the images are neither made nor drawn; the screen and its
    // rim still are.
    if (s.t > 0 && rect.width() > 0 && rect.height() > 0) {
        const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1;
        const Art& a = art(rect.size(), ratio);
        // The layers' opacities multiply the one the painter came with: 0.5 from the caller and
        // 0.4 for the band draw at 0.2.
        const qreal base = painter.opacity();
        painter.setOpacity(base * s.bandOpacity);
        // The image is larger than the picture by the margin on each side, so it starts that much
        // further up and left. This puts the frame on the picture's edge, and the clip cuts off
        // the blur outside.
        painter.drawImage(rect.topLeft() - QPointF(a.bandMargin, a.bandMargin), a.band);
        painter.setOpacity(base * s.lineOpacity);
        painter.drawImage(rect.topLeft() - QPointF(a.lineMargin, a.lineMargin), a.line);
        painter.setOpacity(base);
    }
    strokeRim(painter, rect, ScreenGlowLayers::kRimOpacity);
    painter.restore();
}

LidGlow::LidGlow(QWidget* parent) : QWidget(parent) {
    setFixedHeight(static_cast<int>(lidpicture::kHeight));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void LidGlow::setLevel(double level) {
    level_ = pictureLevel(level);
    // update() only queues a repaint, so setting level, finish and mark in a row normally costs
    // one paint.
    update();
}
void LidGlow::setFinish(quorkit::LidFinish finish) {
    finish_ = finish;
    update();
}
void LidGlow::setMark(LidMark mark) {
    mark_ = mark;
    update();
}

QSize LidGlow::sizeHint() const {
    // The width is only a preference, as the size policy lets the picture grow sideways; the
    // height is fixed by the constructor.
    return {kPictureWidth, static_cast<int>(lidpicture::kHeight)};
}

void LidGlow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The disc is a member because it keeps its blurred art from one paint to the next; a local
    // one would blur again for every frame.
    paintLidGlow(painter, QRectF(rect()), level_, finish_, mark_, disc_);
}

ScreenGlow::ScreenGlow(QWidget* parent) : QWidget(parent) {
    setFixedHeight(static_cast<int>(lidpicture::kHeight));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ScreenGlow::setLevel(double level) {
    level_ = pictureLevel(level);
    update();
}

QSize ScreenGlow::sizeHint() const {
    return {kPictureWidth, static_cast<int>(lidpicture::kHeight)};
}

void ScreenGlow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    art_.paint(painter, QRectF(rect()), level_);
}

} // namespace quor
