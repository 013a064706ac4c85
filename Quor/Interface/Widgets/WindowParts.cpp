/*
 * Provides a content view that pins its height to its layout, a painted line of symbol and text,
 * and a turning indicator. FittedView measures its layout at one fixed width and applies the
 * result whenever a layout request or show event arrives. SymbolLabel and Spinner paint
 * themselves, so their setters or timer only change state and ask for a repaint.
 */
#include "Quor/Interface/Widgets/WindowParts.h"

#include "Platform/Desktop/QtSymbols.h"
#include "Quor/Interface/Widgets/WindowLook.h"

#include <QEvent>
#include <QLayout>
#include <QPainter>

#include <cmath>
#include <numbers>

namespace quor {

FittedView::FittedView(int width, QWidget* parent) : QWidget(parent), width_(width) {
    setFixedWidth(width);
}

// Ignores the width offered, since the view has just one. Without a layout the answer is 0, which
// event() takes as nothing to apply.
int FittedView::heightForWidth(int) const {
    QLayout* l = layout();
    if (!l) return 0;
    return l->hasHeightForWidth() ? l->totalHeightForWidth(width_) : l->totalSizeHint().height();
}

bool FittedView::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    // Held at that height: nothing that sizes the view by its own rules (a screen-sized cap) can cut it.
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show) {
        const int height = heightForWidth(width_);
        // Applied only when it differs, because setting the height itself prompts more layout work
        // and could otherwise keep repeating.
        if (height > 0 && (minimumHeight() != height || maximumHeight() != height)) setFixedHeight(height);
    }
    return handled;
}

SymbolLabel::SymbolLabel(std::string symbol, const std::string& text, QFont font, QWidget* parent)
    : QWidget(parent), symbol_(std::move(symbol)), text_(QString::fromStdString(text)),
      font_(std::move(font)) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void SymbolLabel::setTint(std::optional<QColor> tint) {
    tint_ = tint;
    update();
}

void SymbolLabel::setCentred(bool centred) {
    centred_ = centred;
    update();
}

QSize SymbolLabel::sizeHint() const {
    // The symbol is a square as high as the font's ascent, followed by a gap of 5. An ascent of 13
    // and a text of 80 ask for a width of 98. paintEvent uses the same measures.
    QFontMetrics metrics(font_);
    return {metrics.ascent() + 5 + metrics.horizontalAdvance(text_), std::max(22, metrics.height())};
}

QSize SymbolLabel::minimumSizeHint() const {
    QFontMetrics metrics(font_);
    // Can shrink until only the symbol and an ellipsis are left.
    return {metrics.ascent() + 5 + metrics.horizontalAdvance(QStringLiteral("…")),
            std::max(22, metrics.height())};
}

void SymbolLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor tint = tint_.value_or(secondaryColor(palette()));
    QFontMetrics metrics(font_);
    const int symbol = metrics.ascent();
    const int room = std::max(0, width() - symbol - 5);
    const QString shown = metrics.elidedText(text_, Qt::ElideRight, room);
    const int whole = symbol + 5 + metrics.horizontalAdvance(shown);
    // Centres symbol and text as one group, measured after eliding: a group of 98 in a width of
    // 200 starts at 51.
    const int x = centred_ ? std::max(0, (width() - whole) / 2) : 0;
    platform::Symbols::draw(p, symbol_, QRectF(x, (height() - symbol) / 2.0, symbol, symbol), tint);
    p.setFont(font_);
    p.setPen(tint);
    p.drawText(QRect(x + symbol + 5, 0, room, height()),
               Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

Spinner::Spinner(bool stillPicture, QWidget* parent) : QWidget(parent), still_(stillPicture) {
    setFixedSize(16, 16);
    // About 12 steps a second; eight steps make a full turn in 664 ms.
    timer_.setInterval(83);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] {
        step_ = (step_ + 1) % 8;
        update();
    });
}

void Spinner::showEvent(QShowEvent*) {
    // Runs only while shown, so a hidden indicator causes no wakeups; a still one never starts its
    // timer.
    if (!still_) timer_.start();
}

void Spinner::hideEvent(QHideEvent*) {
    timer_.stop();
}

void Spinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // With the origin in the middle, spokes run from 3.5 to 6.5. The round cap adds 1, so they end
    // at 7.5, inside the half width of 8.
    p.translate(width() / 2.0, height() / 2.0);
    const QColor base = primaryColor(palette());
    for (int i = 0; i < 8; ++i) {
        QColor c = base;
        // Adding 8 keeps the remainder from going negative. At step 3, spoke 3 is faintest at 0.15
        // and spoke 2 strongest at 0.75, so the bright end moves on by one spoke with each step.
        c.setAlphaF(static_cast<float>(base.alphaF() * (0.15 + 0.6 * (((i - step_ + 8) % 8) / 7.0))));
        p.setPen(QPen(c, 2, Qt::SolidLine, Qt::RoundCap));
        const double angle = i * std::numbers::pi / 4;
        p.drawLine(QPointF(std::cos(angle) * 3.5, std::sin(angle) * 3.5),
                   QPointF(std::cos(angle) * 6.5, std::sin(angle) * 6.5));
    }
}

} // namespace quor
