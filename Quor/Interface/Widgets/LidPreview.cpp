/*
 * Shows the light's picture frame by frame and passes clicks to a callback. Show and hide events,
 * engine changes and finished clicks all lead to syncTimer(), which alone starts or stops the
 * timer. Each tick stores a frame and asks for a repaint, so painting works from the stored frame.
 */
#include "Quor/Interface/Widgets/LidPreview.h"

#include "Platform/Core/Platform.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

namespace quor {

// frame_ is filled from model_, which works because the class declares model_ first.
LidPreview::LidPreview(InterfaceEngine& engine, QWidget* parent, std::function<void()> onClick)
    : QWidget(parent), model_(engine), onClick_(std::move(onClick)), frame_(model_.still()) {
    setFixedHeight(static_cast<int>(lidpicture::kHeight));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setToolTip(QString::fromUtf8(LidPreviewModel::kHelp));
    // The panel opening or closing comes as an engine change.
    changed_ = engine.changed.connect([this] { syncTimer(); });
}

QSize LidPreview::sizeHint() const {
    return {288, static_cast<int>(lidpicture::kHeight)};
}

void LidPreview::syncTimer() {
    if (!model_.animates(isVisible())) {
        timer_.cancel();
        return;
    }
    // A running timer is left alone, so frequent engine changes do not keep restarting its
    // interval.
    if (timer_.active()) return;
    tick();
    timer_ = platform::mainLoop().repeating(LidPreviewModel::kFrameInterval, [this] { tick(); });
}

void LidPreview::tick() {
    frame_ = model_.frame();
    update();
}

void LidPreview::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRectF area(rect());
    if (frame_.picture == LidPreviewFrame::Picture::lid)
        paintLidGlow(painter, area, frame_.level, frame_.finish, frame_.mark, disc_);
    else
        screen_.paint(painter, area, frame_.level);
}

void LidPreview::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    syncTimer();
}

void LidPreview::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    syncTimer();
}

void LidPreview::mousePressEvent(QMouseEvent* event) {
    // Pressing another button clears an earlier left press.
    pressed_ = event->button() == Qt::LeftButton;
    event->accept();
}

void LidPreview::mouseReleaseEvent(QMouseEvent* event) {
    const bool click =
        pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    // Cleared before the callback, which may run a nested event loop.
    pressed_ = false;
    event->accept();
    if (!click || !onClick_) return;
    // The call may rebuild the panel (and this picture) in a nested loop: look again only if still here.
    QPointer<LidPreview> self(this);
    onClick_();
    if (self) self->syncTimer();
}

} // namespace quor
