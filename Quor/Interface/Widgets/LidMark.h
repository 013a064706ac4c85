#pragma once

#include "Quor/Interface/Models/LidMark.h"

#include <QImage>

namespace quor {

// The mark on the lid pictures as a white shape on transparent, `size` points square at the pixel ratio given
// (premultiplied): for `appleLogo` the symbol catalogue's "apple.logo", our own neutral mark (never a
// platform maker's), fitted with its proportions kept; for `disc` a circle filling the square. Every layer of
// the glowing mark is drawn from this one shape.
QImage lidMarkImage(LidMark mark, double size, qreal pixelRatio);

} // namespace quor
