#pragma once

#include <QApplication>
#include <QColor>
#include <QFont>
#include <QPalette>

namespace quor::textstyle {

// The system font at a size in points (logical pixels) and a weight.
inline QFont font(int points, QFont::Weight weight = QFont::Normal) {
    QFont f = QApplication::font();
    f.setPixelSize(points);
    f.setWeight(weight);
    return f;
}

// The label colours of the palette: primary text, and the secondary and tertiary hierarchy as the window text
// faded, the way the desktop's secondary labels are.
inline QColor primary(const QPalette& palette) {
    return palette.color(QPalette::WindowText);
}
inline QColor secondary(const QPalette& palette) {
    QColor c = palette.color(QPalette::WindowText);
    c.setAlphaF(0.55f);
    return c;
}
inline QColor tertiary(const QPalette& palette) {
    QColor c = palette.color(QPalette::WindowText);
    c.setAlphaF(0.3f);
    return c;
}
inline QColor accent(const QPalette& palette) {
    return palette.color(QPalette::Highlight);
}

} // namespace quor::textstyle
