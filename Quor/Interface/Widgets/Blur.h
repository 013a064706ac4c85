#pragma once

#include <QImage>

namespace quor {

// A Gaussian-like blur (three box passes each way) of a premultiplied image, in place of the platform's blur.
// `radius` is the blur's standard deviation in the image's own pixels; the image should carry a transparent
// margin of about three radii where the blur may spread. Meant to run once per size, never per frame: the
// pictures keep the result and vary only its opacity.
QImage blurred(const QImage& image, double radius);

// A transparent premultiplied image for `logicalSize` points with `margin` points on every side, at the
// device pixel ratio given; its painter coordinates are points, the origin at the inner rectangle's corner.
QImage blankCanvas(QSizeF logicalSize, double margin, qreal devicePixelRatio);

} // namespace quor
