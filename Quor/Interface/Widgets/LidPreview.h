#pragma once

#include "Platform/Core/Connection.h"
#include "Platform/Core/MainLoop.h"
#include "Quor/Interface/Models/LidPreviewModel.h"
#include "Quor/Interface/Widgets/QuorDisc.h"
#include "Quor/Interface/Widgets/ScreenPictures.h"

#include <QWidget>

#include <functional>

namespace quor {

// The live picture of this Mac at the top of the panel: the lid with its glowing mark on a Mac with the logo,
// the glowing screen edge otherwise, following the light's real level. While the panel is open (or in a demo
// run) and the picture is on screen, a frame timer on the main loop reads the level up to 60 times a second;
// otherwise the timer stops, the light is not read and the last picture stays. 132 pt high, the width it is
// given (288 in the panel).
//
// A click anywhere on it (left button, released inside) runs `onClick`; the panel passes one that calls
// setOn(!isOn). The hover help says so.
class LidPreview : public QWidget {
public:
    explicit LidPreview(InterfaceEngine& engine, QWidget* parent = nullptr,
                        std::function<void()> onClick = {});
    void setOnClick(std::function<void()> onClick) { onClick_ = std::move(onClick); }

    QSize sizeHint() const override;

    // For tests: whether the frame timer runs, and the frame last drawn.
    bool animating() const { return timer_.active(); }
    const LidPreviewFrame& shown() const { return frame_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // Starts or stops the frame timer for what can be seen now; starting draws a fresh frame at once.
    void syncTimer();
    void tick();

    LidPreviewModel model_;
    std::function<void()> onClick_;
    LidPreviewFrame frame_;
    QuorDisc disc_;
    ScreenGlowArt screen_;
    platform::TimerHandle timer_;
    platform::Connection changed_;
    bool pressed_ = false;
};

} // namespace quor
