#pragma once

// The panel's look in one place: the system font at a size in points (logical pixels) and a weight, the
// hierarchical text colours and the accent from the widget's palette, and the one-line and wrapping text
// pieces every block uses.

#include <QFont>
#include <QLabel>
#include <QWidget>

#include <string>

namespace quor::menustyle {

// Full, reduced and further reduced emphasis of the text colour.
enum class Tone { primary, secondary, tertiary };

// The application font at `points` logical pixels.
QFont font(double points, QFont::Weight weight = QFont::Normal);

// The palette's text colour at a tone, times `opacity`.
QColor text(const QPalette& palette, Tone tone, double opacity = 1.0);
// The palette's text colour at exactly `opacity`.
QColor primary(const QPalette& palette, double opacity);
// The user's accent colour.
QColor accent(const QPalette& palette);
// The window background.
QColor background(const QPalette& palette);
inline constexpr QColor orange{255, 149, 0};
inline constexpr QColor green{52, 199, 89};

// A text of fixed content in the panel's font and a tone: wrapping (grows in height within the width it is
// given, never cut) or one line. Always plain text.
QLabel* label(const QString& text, double points, QFont::Weight weight, Tone tone, bool wrap,
              QWidget* parent);
// Sets the tone's colour on a label (or any widget drawing with its foreground role).
void setTone(QWidget* widget, Tone tone);

// One line of text that is cut with an ellipsis when it does not fit; for outside text (names, versions)
// and status lines. Plain text, never wrapped.
class TextLine final : public QWidget {
public:
    TextLine(double points, QFont::Weight weight, Tone tone, QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const { return text_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString text_;
    Tone tone_;
};

// The place of a system symbol (its name and point size) in a frame of a fixed size. Symbols are drawn from
// the shared catalogue once it exists; until then the place is kept empty at its size.
class SymbolView final : public QWidget {
public:
    SymbolView(std::string name, double points, QSize frame, Tone tone = Tone::secondary,
               QWidget* parent = nullptr);
    const std::string& name() const { return name_; }
    double points() const { return points_; }
    Tone tone() const { return tone_; }

protected:
    void paintEvent(QPaintEvent*) override {}

private:
    std::string name_;
    double points_;
    Tone tone_;
};

} // namespace quor::menustyle
