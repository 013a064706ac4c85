/*
 * Draws one named symbol in a single colour, in a widget whose fixed size follows the symbol's
 * width at the given height. A new name or colour refits and repaints it.
 */
#include "Quor/Interface/Widgets/TintedSymbol.h"

#include "Platform/Desktop/QtSymbols.h"

#include <QPainter>

#include <cmath>

namespace quor {

TintedSymbol::TintedSymbol(std::string name, double pointSize, QColor tint, QWidget* parent)
    : QWidget(parent), name_(std::move(name)), pointSize_(pointSize), tint_(tint) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    fit();
}

void TintedSymbol::setSymbol(std::string name, QColor tint) {
    if (name == name_ && tint == tint_) return;
    name_ = std::move(name);
    tint_ = tint;
    fit();
    update();
}

void TintedSymbol::fit() {
    auto size = platform::Symbols::size(name_, pointSize_);
    // A name without a size gets a square: at 12.5 points, 13 by 13 after rounding up.
    const double width = size ? size->width : pointSize_;
    setFixedSize(static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(pointSize_)));
}

void TintedSymbol::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    platform::Symbols::draw(painter, name_, QRectF(rect()), tint_);
}

} // namespace quor
