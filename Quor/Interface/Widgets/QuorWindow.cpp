#include "Quor/Interface/Widgets/QuorWindow.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLayout>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <QWindow>

#include <cmath>

namespace quor {

QuorWindow::QuorWindow(InterfaceEngine& engine, Style style, QWidget* content)
    : QWidget(nullptr,
              Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint),
      engine_(engine), style_(style) {
    // Closing only hides: the window table keeps the window, and showing it again shows it as it was.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setAttribute(Qt::WA_QuitOnClose, false);
    if (style_ == Style::common) setWindowTitle("Velaquor");
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    // The window sets its own size from the content; the layout must not resize it behind our back.
    layout_->setSizeConstraint(QLayout::SetNoConstraint);
    if (content) setContent(content);
}

QuorWindow::~QuorWindow() = default;

void QuorWindow::setContent(QWidget* content) {
    if (content_ == content) return;
    if (content_) {
        layout_->removeWidget(content_);
        delete content_;
    }
    content_ = content;
    if (content_) {
        content_->setParent(this);
        layout_->addWidget(content_, 0, Qt::AlignTop);
        content_->show();
    }
    fitToContent(false);
}

QSize QuorWindow::wantedSize() const {
    if (!content_) return {};
    QSize hint = content_->sizeHint();
    if (content_->hasHeightForWidth() && hint.width() > 0)
        hint.setHeight(content_->heightForWidth(hint.width()));
    return hint;
}

void QuorWindow::fitToContent(bool animate) {
    const QSize wanted = wantedSize();
    const QRect now = geometry();
    const WindowFrame current{double(now.x()), double(now.y()), double(now.width()), double(now.height())};
    if (animate && animation_.running() && wanted == animatingTo_) return;
    WindowFit fit = WindowFit::decide(current, wanted.width(), wanted.height(), animate, isVisible(),
                                      engine_.state().reduceMotion);
    if (!fit.target) {
        // Already the right size: a change under way towards another size ends here.
        if (animation_.running()) animation_.stop();
        return;
    }
    const QSize target(int(std::lround(fit.target->width)), int(std::lround(fit.target->height)));
    if (!fit.animated) {
        animation_.stop();
        resizeTo(target);
        return;
    }
    const QSize from = now.size();
    animatingTo_ = target;
    animation_.start(
        WindowFit::kSeconds, PanelAnimation::Curve::easeInEaseOut, [this, from, target](double t) {
            resizeTo(QSize(int(std::lround(from.width() + (target.width() - from.width()) * t)),
                           int(std::lround(from.height() + (target.height() - from.height()) * t))));
        });
}

void QuorWindow::resizeTo(QSize size) {
    // Fixed: the user cannot resize the window, and the layout cannot either.
    setFixedSize(size);
}

void QuorWindow::forgetLayouts() {
    // Rows shown or hidden while the window was not on screen leave the nested layouts with the sizes of
    // before; those are worked out again only when the layouts are next activated.
    for (QWidget* widget : findChildren<QWidget*>())
        widget->updateGeometry();
    for (QLayout* layout : findChildren<QLayout*>())
        layout->invalidate();
}

void QuorWindow::bringToFront() {
    if (!isVisible()) show();
    raise();
    activateWindow();
}

void QuorWindow::setVisible(bool visible) {
    // Shown at its size, not growing into it.
    if (visible && !isVisible()) {
        animation_.stop();
        // Polished (fonts and styles applied) and laid out first, so that the size set now is the final
        // one and no growth follows the opening.
        ensurePolished();
        forgetLayouts();
        fitToContent(false);
    }
    QWidget::setVisible(visible);
}

bool QuorWindow::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    // The content's layout changed (a page was chosen, a row came or went): the layout has been worked out
    // again by now, so its size hint is the new one.
    if (event->type() == QEvent::LayoutRequest) fitToContent(true);
    return handled;
}

void QuorWindow::mousePressEvent(QMouseEvent* event) {
    if (style_ == Style::common && event->button() == Qt::LeftButton && windowHandle()) {
        windowHandle()->startSystemMove();
        return;
    }
    QWidget::mousePressEvent(event);
}

} // namespace quor
