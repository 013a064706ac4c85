#include "Quor/Interface/Widgets/LidMark.h"

#include <cmath>
#include <numbers>

namespace quor {

namespace {

// A drop in the unit square: a round body below, tapering to a point at the top, drawn from the body's circle
// and the two tangents from the point.
QPainterPath unitDrop() {
    const double tipY = 0.03;
    const double centreY = 0.64;
    const double r = 0.33;
    const double theta = std::acos(r / (centreY - tipY)); // between "up" and a tangent point, at the centre
    const double degrees = 180 / std::numbers::pi;
    const double start =
        90 - theta * degrees; // the right-hand tangent point, counter-clockwise from 3 o'clock
    QPainterPath path;
    path.moveTo(0.5, tipY);
    path.lineTo(0.5 + r * std::sin(theta), centreY - r * std::cos(theta));
    // Clockwise round the bottom to the left-hand tangent point, the mirror of the start.
    path.arcTo(QRectF(0.5 - r, centreY - r, 2 * r, 2 * r), start, -(180 + 2 * start));
    path.closeSubpath();
    return path;
}

} // namespace

QPainterPath lidMarkPath(LidMark mark, const QRectF& square) {
    const double side = std::min(square.width(), square.height());
    const QRectF fit(square.center().x() - side / 2, square.center().y() - side / 2, side, side);
    QPainterPath path;
    if (mark == LidMark::disc) {
        path.addEllipse(fit);
        return path;
    }
    static const QPainterPath drop = unitDrop();
    QTransform place;
    place.translate(fit.x(), fit.y());
    place.scale(side, side);
    return place.map(drop);
}

} // namespace quor
