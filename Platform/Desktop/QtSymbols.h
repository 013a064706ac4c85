#pragma once

#include "Platform/Desktop/QtStatusItem.h"
#include "Platform/Desktop/Symbols.h"

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QRectF>
#include <QSize>

#include <string_view>

class QPainter;

namespace platform::Symbols {

// Drawing the catalogue's symbols. A symbol is one shape in one colour: its pixels take the tint (with the
// tint's alpha), and everything else stays transparent. An unknown name draws nothing and is logged once.

// The symbol fitted into a logical size (proportions kept, centred) in tint, with logicalSize ×
// devicePixelRatio pixels and that ratio set. Unknown names give a transparent image of that size.
QImage image(std::string_view name, QSize logicalSize, const QColor& tint, qreal devicePixelRatio = 1);
QPixmap pixmap(std::string_view name, QSize logicalSize, const QColor& tint, qreal devicePixelRatio = 1);

// The symbol at a point size (Symbols::size), for labels and buttons: a null image for an unknown name.
QImage imageAt(std::string_view name, double pointSize, const QColor& tint, qreal devicePixelRatio = 1);
QPixmap pixmapAt(std::string_view name, double pointSize, const QColor& tint, qreal devicePixelRatio = 1);

// Draws the symbol fitted into box (proportions kept, centred) with the painter's current transform, at the
// device pixel ratio of the painter's device. Returns false, drawing nothing, for an unknown name.
bool draw(QPainter& painter, std::string_view name, const QRectF& box, const QColor& tint);

// The status item's symbols: each drawn at pointSize, made smaller (never larger) to fit the box, centred,
// in the painter's pen colour.
SymbolDrawer statusItemDrawer(double pointSize);

} // namespace platform::Symbols
