#pragma once

#include "Platform/Core/Connection.h"
#include "Quor/Interface/Models/WhatsNew12.h"

#include "Quor/Interface/Widgets/WindowParts.h"
#include <QTimer>

#include <QWidget>

#include <functional>
#include <memory>

class QPainter;
class QPushButton;
class QStackedWidget;

namespace quor {

// Draws the glowing logo mark at a level (0...1) as a `box`-sized mark on the space-black lid; the lid
// pictures' painter is given here by whoever builds the window. Without one a plain lit mark is drawn.
using DiscPainter = std::function<void(QPainter& painter, const QRectF& box, double level)>;

// The 1.2 lid art: the mark breathing on the clock every 5 s, redrawn at most 30 times a second while it can
// be seen; a still, fully lit mark with reduce motion.
class SleepLightLid : public QWidget {
public:
    SleepLightLid(InterfaceEngine& engine, DiscPainter disc, QWidget* parent = nullptr);
    bool animating() const { return timer_.isActive(); }
    QSize sizeHint() const override { return {120, 108}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    InterfaceEngine& engine_;
    DiscPainter disc_;
    QTimer timer_;
};

// The 1.2 music art: fifteen bars and their reflection, dancing to the light while music plays (60 frames a
// second), idling otherwise (30), standing still with reduce motion.
class Equalizer : public QWidget {
public:
    explicit Equalizer(InterfaceEngine& engine, QWidget* parent = nullptr);
    bool animating() const { return timer_.isActive(); }
    int frameInterval() const { return timer_.interval(); }
    QSize sizeHint() const override { return {15 * 4 + 14 * 3, 50 + 2 + 14}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    void schedule();

    InterfaceEngine& engine_;
    WhatsNew12Model model_;
    QTimer timer_;
    platform::Connection changed_;
};

// The content of the what's-new window of version 1.2: the header, the two big tiles with their art and
// actions, three small tiles and the footer with the feedback link and Done. 540 points wide, as tall as its
// content. Each time it comes on screen it counts once in the usage report.
class WhatsNew12View : public FittedView {
public:
    WhatsNew12View(InterfaceEngine& engine, std::function<void()> done, DiscPainter disc = {},
                   QWidget* parent = nullptr);

    QPushButton* turnOnButton() const { return turnOn_; }
    QPushButton* tryItButton() const { return tryIt_; }
    QPushButton* doneButton() const { return done_; }
    QWidget* sleepLightOnLabel() const { return sleepOn_; }
    QWidget* musicOnLabel() const { return musicOn_; }
    QWidget* needsNewerSystemLabel() const { return needsNewer_; }
    SleepLightLid* sleepLightArt() const { return lid_; }
    Equalizer* musicArt() const { return bars_; }

protected:
    void showEvent(QShowEvent*) override;

private:
    void refresh();

    InterfaceEngine& engine_;
    WhatsNew12Model model_;
    QPushButton* turnOn_ = nullptr;
    QWidget* sleepOn_ = nullptr;
    QPushButton* tryIt_ = nullptr;
    QWidget* musicOn_ = nullptr;
    QWidget* needsNewer_ = nullptr;
    QPushButton* done_ = nullptr;
    SleepLightLid* lid_ = nullptr;
    Equalizer* bars_ = nullptr;
    platform::Connection changed_;
};

// The window table's factory for "whatsnew12": the view with the lid pictures' glowing mark.
std::unique_ptr<QWidget> makeWhatsNew12View(InterfaceEngine& engine, std::function<void()> close);

} // namespace quor
