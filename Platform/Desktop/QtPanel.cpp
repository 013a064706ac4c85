#include "Platform/Desktop/QtPanel.h"

#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace platform {

class QtPanel::Window final : public QWidget {
public:
    // A tool window, not a popup: a popup grabs the keyboard while it shows, and the global hot key would
    // reach no one. The panel takes the keyboard focus (for Esc) and grabs only the pointer (for clicks
    // elsewhere).
    Window()
        : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                               Qt::NoDropShadowWindowHint) {
        setAttribute(Qt::WA_TranslucentBackground);
    }

    std::function<void(Dismissal)> onDismiss;
    bool ignoresMouse = false;

    // Holds the pointer while the panel shows and takes clicks: every press comes here, and those outside
    // the panel dismiss it without reaching what lies under them (a click on the status item that closes the
    // panel must not open it again). Asked again once the window is mapped, as X refuses a grab before.
    void holdPointer() {
        if (!isVisible() || ignoresMouse) return;
        grabMouse();
    }
    void releasePointer() {
        if (QWidget::mouseGrabber() == this) releaseMouse();
    }

protected:
    bool event(QEvent* event) override {
        switch (event->type()) {
        case QEvent::Expose:
        case QEvent::WindowActivate:
            holdPointer();
            break;
        case QEvent::WindowDeactivate:
            // The keyboard went to another window (one of ours showing, or the window manager's choice).
            if (isVisible()) dismiss(Dismissal::otherWindow);
            break;
        case QEvent::Hide:
            releasePointer();
            break;
        default:
            break;
        }
        return QWidget::event(event);
    }

    // The window manager closing the panel: with a handler the owner fades it out instead, as for Esc and
    // outside clicks. The owner's own hide() sends no close.
    void closeEvent(QCloseEvent* event) override {
        if (onDismiss) {
            event->ignore();
            dismiss(Dismissal::otherWindow);
            return;
        }
        QWidget::closeEvent(event);
    }

    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape) {
            event->accept();
            dismiss(Dismissal::escape);
            return;
        }
        QWidget::keyPressEvent(event);
    }

    void mousePressEvent(QMouseEvent* event) override {
        // With the pointer held, presses anywhere come here; those outside the panel dismiss it.
        if (!rect().contains(event->position().toPoint())) {
            event->accept();
            dismiss(Dismissal::outsideClick);
            return;
        }
        QWidget::mousePressEvent(event);
    }

private:
    void dismiss(Dismissal why) {
        if (onDismiss) {
            auto handler = onDismiss;
            handler(why);
        } else {
            hide();
        }
    }
};

QtPanel::QtPanel(QWidget* content) : window_(std::make_unique<Window>()), content_(content) {
    auto* layout = new QVBoxLayout(window_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The content is pinned to the top: a panel taller than its content leaves the space below.
    if (content) layout->addWidget(content, 0, Qt::AlignTop);
}

QtPanel::~QtPanel() = default;

QWidget* QtPanel::window() const {
    return window_.get();
}

Panel::Size QtPanel::fittingSize() const {
    if (!content_) return {};
    if (content_->layout()) content_->layout()->activate();
    QSize hint = content_->sizeHint().expandedTo(content_->minimumSizeHint());
    if (content_->hasHeightForWidth()) hint.setHeight(content_->heightForWidth(hint.width()));
    return {double(hint.width()), double(hint.height())};
}

void QtPanel::show(std::optional<ScreenRect> itemRect) {
    Size size = fittingSize();
    QPoint pointer = QCursor::pos();
    QPoint place = itemRect ? QPoint(int(itemRect->x + itemRect->width / 2), int(itemRect->y)) : pointer;
    QScreen* screen = QGuiApplication::screenAt(place);
    if (!screen) screen = QGuiApplication::primaryScreen();
    QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 0, 0);
    ScreenRect frame = panelFrame(
        itemRect, {double(pointer.x()), double(pointer.y())},
        {double(available.x()), double(available.y()), double(available.width()), double(available.height())},
        size.width, size.height);
    setFrame(frame);
    window_->show();
    window_->raise();
    window_->activateWindow();
    window_->setFocus(Qt::ActiveWindowFocusReason);
    window_->holdPointer();
}

void QtPanel::hide() {
    window_->hide();
}

bool QtPanel::isVisible() const {
    return window_->isVisible();
}

ScreenRect QtPanel::frame() const {
    QRect g = window_->geometry();
    return {double(g.x()), double(g.y()), double(g.width()), double(g.height())};
}

void QtPanel::setFrame(const ScreenRect& frame) {
    window_->setGeometry(int(std::lround(frame.x)), int(std::lround(frame.y)), int(std::lround(frame.width)),
                         int(std::lround(frame.height)));
}

void QtPanel::setOpacity(double opacity) {
    if (!std::isfinite(opacity)) opacity = 1;
    window_->setWindowOpacity(std::clamp(opacity, 0.0, 1.0));
}

void QtPanel::setIgnoresMouse(bool ignores) {
    window_->setAttribute(Qt::WA_TransparentForMouseEvents, ignores);
    // Clicks pass through only when the pointer is let go.
    window_->ignoresMouse = ignores;
    if (ignores)
        window_->releasePointer();
    else
        window_->holdPointer();
}

void QtPanel::onDismiss(std::function<void(Dismissal)> handler) {
    window_->onDismiss = std::move(handler);
}

} // namespace platform
