/*
 * Paints a small round light as three layers: a grey disc, a blurred white glow and a core. The
 * level sets the glow's opacity and the core's grey, so the costly blur is made once and reused at
 * every level.
 */
#include "Quor/Interface/Widgets/LittleLight.h"

#include "Quor/Interface/Models/AgentLight.h"
#include "Quor/Interface/Models/LidPreviewModel.h"
#include "Quor/Interface/Widgets/Blur.h"

#include <QPainter>

#include <cmath>

namespace quor {

namespace {
QColor grey(double level) {
    const auto v = static_cast<float>(std::clamp(level, 0.0, 1.0));
    return QColor::fromRgbF(v, v, v, 1);
}
} // namespace

LittleLight::LittleLight(QWidget* parent) : QWidget(parent) {
    const int size = static_cast<int>(LittleLightLayers::kSize);
    setFixedSize(size, size);
}

void LittleLight::setLevel(double level) {
    // Compared after conversion, so levels that give the same picture cause no repaint.
    level = pictureLevel(level);
    if (level == level_) return;
    level_ = level;
    update();
}

QSize LittleLight::sizeHint() const {
    const int size = static_cast<int>(LittleLightLayers::kSize);
    return {size, size};
}

void LittleLight::paintEvent(QPaintEvent*) {
    const LittleLightLayers l = littleLightLayers(level_);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QPointF centre = QRectF(rect()).center();
    const double size = LittleLightLayers::kSize;

    painter.setBrush(grey(LittleLightLayers::kDiscGrey));
    painter.drawEllipse(centre, size / 2, size / 2);

    const qreal ratio = devicePixelRatioF();
    // The glow is rebuilt only when the pixel ratio changes, as on a move to another screen.
    if (glow_.isNull() || glow_.devicePixelRatio() != ratio) {
        const double d = LittleLightLayers::kGlowDiameter;
        // Three blur radii leave room for the glow to fade out before the canvas edge.
        glowMargin_ = std::ceil(3 * LittleLightLayers::kGlowBlur);
        QImage canvas = blankCanvas(QSizeF(d, d), glowMargin_, ratio);
        {
            QPainter p(&canvas);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::white);
            p.drawEllipse(QRectF(glowMargin_, glowMargin_, d, d));
        }
        // The blur works in pixels: at a ratio of 2, the radius in points is doubled.
        glow_ = blurred(canvas, LittleLightLayers::kGlowBlur * ratio);
        glow_.setDevicePixelRatio(ratio);
    }
    if (l.glowOpacity > 0) {
        // Half the canvas, margin included, so the glow lands centred on the disc.
        const double half = LittleLightLayers::kGlowDiameter / 2 + glowMargin_;
        painter.setOpacity(l.glowOpacity);
        painter.drawImage(centre - QPointF(half, half), glow_);
        // Back to full opacity, or the core would be drawn as faint as the glow.
        painter.setOpacity(1);
    }
    painter.setBrush(grey(l.coreGrey));
    const double core = LittleLightLayers::kCoreDiameter / 2;
    painter.drawEllipse(centre, core, core);
}

} // namespace quor
