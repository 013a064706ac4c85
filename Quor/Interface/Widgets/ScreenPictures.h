#pragma once

#include "Quor/Interface/Models/LidMark.h"
#include "Quor/Interface/Widgets/QuorDisc.h"
#include "QuorKit/LidFinish.h"

#include <QImage>
#include <QRectF>
#include <QWidget>

#include <optional>

class QPainter;

namespace quor {

// The pictures of this Mac at a light level, as the panel's lid preview shows them and as any window may show
// them alone. Both are 132 pt high and as wide as they are given, clipped to a rounded rectangle of radius
// 16, and only draw: they read nothing and keep no state but their blurred art. A level that is not finite
// draws as 0, and one outside 0...1 as the nearer end.
//
//   LidGlow    the closed lid in its finish (a top-to-bottom gradient), the glowing mark (QuorDisc, 44 pt)
//              centred on it, and a thin white rim.
//   ScreenGlow a dark screen whose edges glow like the screen-edge ring: two blurred white bands inside its
//              edge (the clip cuts their outer halves, so the glow fades inward) and a faint rim.
//
// In a window: `auto* lid = new LidGlow(parent); lid->setFinish(state.lidFinish);
// lid->setMark(lidMark(state.demo)); lid->setLevel(level);` — animating it is the caller's (a frame timer
// that runs only while the window is visible, calling setLevel).

// Paints the lid picture into `rect`; `disc` keeps the mark's blurred art between frames.
void paintLidGlow(QPainter& painter, const QRectF& rect, double level, quorkit::LidFinish finish,
                  LidMark mark, QuorDisc& disc);

// Paints the screen picture into `rect`, keeping its blurred bands for the size between frames.
class ScreenGlowArt {
public:
    void paint(QPainter& painter, const QRectF& rect, double level);
    int artMade() const { return artMade_; }

private:
    struct Art {
        QSizeF size;
        qreal pixelRatio;
        QImage band, line;
        double bandMargin, lineMargin;
    };
    const Art& art(QSizeF size, qreal pixelRatio);

    std::optional<Art> art_;
    int artMade_ = 0;
};

// The lid picture as a widget: 132 pt high, any width (288 in the panel).
class LidGlow : public QWidget {
public:
    explicit LidGlow(QWidget* parent = nullptr);

    void setLevel(double level);
    void setFinish(quorkit::LidFinish finish);
    void setMark(LidMark mark);
    double level() const { return level_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double level_ = 0;
    quorkit::LidFinish finish_ = quorkit::LidFinish::spaceBlack;
    LidMark mark_ = LidMark::appleLogo;
    QuorDisc disc_;
};

// The screen picture as a widget: 132 pt high, any width.
class ScreenGlow : public QWidget {
public:
    explicit ScreenGlow(QWidget* parent = nullptr);

    void setLevel(double level);
    double level() const { return level_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double level_ = 0;
    ScreenGlowArt art_;
};

} // namespace quor
