/*
 * Supplies the fonts, colours and small text widgets that the panel's blocks share. Colours derive
 * from a QPalette: a tone becomes an opacity, and primary() applies it to the window text colour,
 * so one set of shades serves light and dark palettes.
 */
#include "Quor/Interface/Widgets/MenuStyle.h"

#include <QApplication>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace quor::menustyle {

QFont font(double points, QFont::Weight weight) {
    QFont f = QApplication::font();
    // Points are used as pixels and rounded, so 12.5 becomes 13. The floor of 1 is needed because
    // Qt rejects a pixel size of zero or less.
    f.setPixelSize(std::max(1, static_cast<int>(std::lround(points))));
    f.setWeight(weight);
    return f;
}

namespace {
double toneOpacity(Tone tone) {
    switch (tone) {
    case Tone::primary:
        return 1.0;
    case Tone::secondary:
        return 0.55;
    case Tone::tertiary:
        return 0.3;
    }
    return 1.0;
}
} // namespace

QColor text(const QPalette& palette, Tone tone, double opacity) {
    // Tone and extra opacity multiply: secondary at 0.5 gives 0.55 * 0.5 = 0.275.
    return primary(palette, toneOpacity(tone) * opacity);
}

QColor primary(const QPalette& palette, double opacity) {
    QColor c = palette.color(QPalette::WindowText);
    // The clamp keeps the product in the 0 to 1 range that setAlphaF() accepts.
    c.setAlphaF(static_cast<float>(std::clamp(c.alphaF() * opacity, 0.0, 1.0)));
    return c;
}

QColor accent(const QPalette& palette) {
    return palette.color(QPalette::Highlight);
}

QColor background(const QPalette& palette) {
    return palette.color(QPalette::Window);
}

void setTone(QWidget* widget, Tone tone) {
    QPalette p = widget->palette();
    // The colour starts from the application's palette, not the widget's. Otherwise repeated calls
    // would compound: secondary and then tertiary would give 0.55 * 0.3 = 0.165 instead of 0.3.
    QColor c = text(QApplication::palette(), tone);
    p.setColor(QPalette::WindowText, c);
    p.setColor(QPalette::Text, c);
    p.setColor(QPalette::ButtonText, c);
    widget->setPalette(p);
}

QLabel* label(const QString& text, double points, QFont::Weight weight, Tone tone, bool wrap,
              QWidget* parent) {
    auto* l = new QLabel(parent);
    // Plain text keeps QLabel from reading markup in a string that happens to contain tags.
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    l->setFont(font(points, weight));
    l->setWordWrap(wrap);
    if (wrap) {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
        // A wrapped label's height depends on its width, and the layout asks for it only when the
        // policy says so.
        policy.setHeightForWidth(true);
        l->setSizePolicy(policy);
    }
    setTone(l, tone);
    return l;
}

TextLine::TextLine(double points, QFont::Weight weight, Tone tone, QWidget* parent)
    : QWidget(parent), tone_(tone) {
    setFont(menustyle::font(points, weight));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void TextLine::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    // The width hint follows the text, so the layout must measure again as well as repaint.
    updateGeometry();
    update();
}

QSize TextLine::sizeHint() const {
    QFontMetrics m(font());
    return {m.horizontalAdvance(text_) + 1, m.height()};
}

QSize TextLine::minimumSizeHint() const {
    QFontMetrics m(font());
    // The line may shrink to the width of three ellipses, or to its own width if that is less, so
    // a short text is not forced wider than it needs.
    return {std::min(sizeHint().width(), m.horizontalAdvance(QStringLiteral("…")) * 3), m.height()};
}

void TextLine::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(menustyle::text(palette(), tone_, isEnabled() ? 1.0 : 0.5));
    QFontMetrics m(font());
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, m.elidedText(text_, Qt::ElideRight, width()));
}

SymbolView::SymbolView(std::string name, double points, QSize frame, Tone tone, QWidget* parent)
    : QWidget(parent), name_(std::move(name)), points_(points), tone_(tone) {
    setFixedSize(frame);
}

} // namespace quor::menustyle
