#include "Quor/Interface/Widgets/QuorDisc.h"

#include "Quor/Interface/Models/DiscLayers.h"
#include "Quor/Interface/Widgets/Blur.h"
#include "Quor/Interface/Widgets/LidMark.h"

#include <QLinearGradient>
#include <QPaintDevice>
#include <QPainter>
#include <QRadialGradient>

#include <cmath>
#include <numbers>

namespace quor {

namespace {

QColor white(double opacity) {
    return QColor::fromRgbF(1, 1, 1, static_cast<float>(std::clamp(opacity, 0.0, 1.0)));
}

QColor grey(double level) {
    const auto v = static_cast<float>(std::clamp(level, 0.0, 1.0));
    return QColor::fromRgbF(v, v, v, 1);
}

// The glyph placed on a transparent canvas with `margin` points round the mark's square.
QImage onCanvas(const QImage& glyph, double size, double margin, qreal pixelRatio) {
    QImage image = blankCanvas(QSizeF(size, size), margin, pixelRatio);
    QPainter p(&image);
    p.drawImage(QPointF(margin, margin), glyph);
    p.end();
    return image;
}

// Sixteen copies of the glyph moved round a small circle, with the glyph itself punched out of them: a thin
// ring along the mark's contour, flattened so that the punch-out touches only the copies.
QImage outlineRing(const QImage& glyph, double size, double margin, qreal pixelRatio) {
    QImage image = blankCanvas(QSizeF(size, size), margin, pixelRatio);
    QPainter p(&image);
    const double offset = DiscLayers::kOutlineWidth * size;
    for (int i = 0; i < DiscLayers::kOutlineCopies; ++i) {
        const double theta = 2 * std::numbers::pi * i / DiscLayers::kOutlineCopies;
        p.drawImage(QPointF(margin + std::cos(theta) * offset, margin + std::sin(theta) * offset), glyph);
    }
    p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
    p.drawImage(QPointF(margin, margin), glyph);
    p.end();
    return image;
}

} // namespace

const QuorDisc::Art& QuorDisc::art(double size, LidMark mark, qreal pixelRatio) {
    if (art_ && art_->size == size && art_->mark == mark && art_->pixelRatio == pixelRatio) return *art_;
    Art a{size, mark, pixelRatio, lidMarkImage(mark, size, pixelRatio), {}, {}, {}, 0, 0, 0};
    const double wide = DiscLayers::kWideBloomBlur * size;
    const double tight = DiscLayers::kTightBloomBlur * size;
    a.wideMargin = std::ceil(3 * wide);
    a.tightMargin = std::ceil(3 * tight);
    a.outlineMargin = std::ceil(DiscLayers::kOutlineWidth * size) + 2;
    a.wideBloom = blurred(onCanvas(a.glyph, size, a.wideMargin, pixelRatio), wide * pixelRatio);
    a.wideBloom.setDevicePixelRatio(pixelRatio);
    a.tightBloom = blurred(onCanvas(a.glyph, size, a.tightMargin, pixelRatio), tight * pixelRatio);
    a.tightBloom.setDevicePixelRatio(pixelRatio);
    a.outline = outlineRing(a.glyph, size, a.outlineMargin, pixelRatio);
    art_ = std::move(a);
    ++artMade_;
    return *art_;
}

void QuorDisc::paint(QPainter& painter, QPointF centre, double size, double level, quorkit::LidFinish finish,
                     LidMark mark) {
    if (!(size > 0) || !std::isfinite(size)) return;
    const DiscLayers d = discLayers(level, finish);
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1;
    const Art& a = art(size, mark, ratio);
    const QRectF square(centre.x() - size / 2, centre.y() - size / 2, size, size);
    auto corner = [&](double margin) { return square.topLeft() - QPointF(margin, margin); };

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const qreal base = painter.opacity();

    // 1. The halo: filled with its first stop inside the start radius, clear at the end.
    if (d.haloInnerOpacity > 0) {
        const double end = DiscLayers::kHaloRadius * size;
        QRadialGradient halo(centre, end, centre, DiscLayers::kHaloStartRadius * size);
        halo.setColorAt(0, white(d.haloInnerOpacity));
        halo.setColorAt(0.5, white(d.haloMiddleOpacity));
        halo.setColorAt(1, white(0));
        painter.setBrush(halo);
        painter.drawEllipse(centre, end, end);
    }
    // 2, 3. The blooms.
    if (d.wideBloomOpacity > 0) {
        painter.setOpacity(base * d.wideBloomOpacity);
        painter.drawImage(corner(a.wideMargin), a.wideBloom);
    }
    if (d.tightBloomOpacity > 0) {
        painter.setOpacity(base * d.tightBloomOpacity);
        painter.drawImage(corner(a.tightMargin), a.tightBloom);
    }
    // 4. The outline of the unlit mark.
    if (d.outline && d.outlineOpacity > 0) {
        painter.setOpacity(base * d.outlineOpacity);
        painter.drawImage(corner(a.outlineMargin), a.outline);
    }
    // 5. The lit mark. Its sheen lies on an opaque grey, so mark and sheen flatten into one opaque gradient
    // (grey raised towards white by the sheen's opacity at the top-leading corner), cut to the glyph and
    // drawn at z as one group.
    if (d.markOpacity > 0) {
        if (litMark_.size() != a.glyph.size())
            litMark_ = QImage(a.glyph.size(), QImage::Format_ARGB32_Premultiplied);
        litMark_.setDevicePixelRatio(ratio);
        {
            const double lifted = d.markGrey + (1 - d.markGrey) * d.sheenOpacity;
            QLinearGradient sheen(QPointF(0, 0), QPointF(size, size));
            sheen.setColorAt(0, grey(lifted));
            sheen.setColorAt(1, grey(d.markGrey));
            QPainter lit(&litMark_);
            lit.setCompositionMode(QPainter::CompositionMode_Source);
            lit.fillRect(QRectF(0, 0, size, size), sheen);
            lit.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            lit.drawImage(QPointF(0, 0), a.glyph);
        }
        painter.setOpacity(base * d.markOpacity);
        painter.drawImage(square.topLeft(), litMark_);
    }
    painter.restore();
}

} // namespace quor
