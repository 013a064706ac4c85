#pragma once

#include "Quor/Interface/Models/LidMark.h"

#include <QPainterPath>
#include <QRectF>

namespace quor {

// The shape of the mark on the lid pictures, fitted into `square` with its aspect kept: for `appleLogo` our
// own neutral mark (a drop, never a platform maker's mark), for `disc` a circle filling the square. Every
// layer of the glowing mark fills this one path in some colour.
QPainterPath lidMarkPath(LidMark mark, const QRectF& square);

} // namespace quor
