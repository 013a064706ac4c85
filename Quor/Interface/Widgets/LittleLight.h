#pragma once

#include <QImage>
#include <QWidget>

namespace quor {

// The agents panel's dot, 22 pt: a dark disc, a soft white glow and a core that brighten with the level
// (LittleLightLayers). It only draws the level it is given; the panel animates it. The glow's blur is made
// once per pixel ratio and kept.
class LittleLight : public QWidget {
public:
    explicit LittleLight(QWidget* parent = nullptr);

    void setLevel(double level);
    double level() const { return level_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double level_ = 0;
    QImage glow_;
    double glowMargin_ = 0;
};

} // namespace quor
