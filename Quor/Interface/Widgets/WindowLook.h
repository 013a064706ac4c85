#pragma once

// The look the small windows share: the dark header with the application's icon, title and subtitle, the
// feature row with its symbol in a round badge, and the badge itself. Views only; their texts come in when
// they are made and never change. Fonts are the application font at the given pixel sizes; colours other
// than the header's fixed greys come from the widget's palette.

#include "Quor/Interface/Models/WindowLook.h"

#include <QPixmap>
#include <QString>
#include <QWidget>

class QLabel;
class QPainter;

namespace quor {

// Paints the round badge of `rect`'s size behind a symbol: the faint filled circle (primary at 0.08) or,
// from system version 26 on, our glass (a translucent fill with a light rim at the top and a soft shade at
// the bottom).
void paintGlassCircle(QPainter& painter, const QRectF& rect, const QPalette& palette,
                      WindowLook::Badge badge);

// The running application's icon at `side` logical pixels for `devicePixelRatio`: the application's window
// icon when one is set, else our neutral mark (a dark rounded tile with a lit disc).
QPixmap applicationIcon(int side, qreal devicePixelRatio);

// The icon's outline in `colour`, blurred by `radius` and grown by twice the radius on every side, for a
// glow behind the icon. Costly: make it once per size.
QImage applicationIconGlow(int side, qreal devicePixelRatio, const QColor& colour, qreal radius);

// A `side`-square view of the application's icon.
class ApplicationIconView final : public QWidget {
public:
    explicit ApplicationIconView(int side, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {side_, side_}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    int side_;
};

// A symbol's place in a badge: `side` square with the badge painted over the whole of it. The symbol is
// drawn by name from the symbol catalogue once there is one; until then its place stays empty.
class SymbolBadge final : public QWidget {
public:
    SymbolBadge(QString symbol, WindowLook::Badge badge, int side = 34, QWidget* parent = nullptr);
    const QString& symbol() const { return symbol_; }
    WindowLook::Badge badge() const { return badge_; }
    QSize sizeHint() const override { return {side_, side_}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString symbol_;
    WindowLook::Badge badge_;
    int side_;
};

// The header of the what's-new and no-logo windows: it fills the width it is given with its dark backdrop
// and the light in its middle; the icon (56), the title (20 semibold, white) and, when not empty, the
// subtitle (13, white at 0.6, centred, wrapping to its full height) are centred in it. The same in light and
// dark appearance.
class QuorHeader final : public QWidget {
public:
    QuorHeader(const QString& title, const QString& subtitle, QWidget* parent = nullptr);
    QLabel* titleLabel() const { return title_; }
    // Null when the subtitle was empty: then there is no line and no spacing for it.
    QLabel* subtitleLabel() const { return subtitle_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    ApplicationIconView* icon_;
    QLabel* title_ = nullptr;
    QLabel* subtitle_ = nullptr;
    QImage glow_; // the icon's white shadow, made on the first paint at a size
};

// A feature row: the symbol in a 34-point badge, then the title (13 semibold) over the text (12, secondary,
// wrapping to its full height), 12 points apart, centred vertically.
class QuorRow final : public QWidget {
public:
    QuorRow(const QString& symbol, const QString& title, const QString& text, WindowLook::Badge badge,
            QWidget* parent = nullptr);
    SymbolBadge* badge() const { return badge_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* textLabel() const { return text_; }

private:
    SymbolBadge* badge_;
    QLabel* title_;
    QLabel* text_;
};

// The platform's semantic colours, from the palette: primary text, and the secondary and tertiary text
// of the same hue at lower opacity.
QColor primaryColor(const QPalette& palette);
QColor secondaryColor(const QPalette& palette);
QColor tertiaryColor(const QPalette& palette);
// Sets a label's (or any widget's) text colour.
void setTextColor(QWidget* widget, const QColor& colour);

// The application font at a pixel size and weight (sizes are in logical pixels).
QFont quorFont(qreal pixelSize, QFont::Weight weight = QFont::Normal);

// A label for outside or fixed text: plain text only, never rich.
QLabel* plainLabel(const QString& text, const QFont& font, QWidget* parent = nullptr);

} // namespace quor
