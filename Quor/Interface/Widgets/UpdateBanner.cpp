/*
 * Shows the strip for a waiting update and passes a click on it to the model. The engine's change
 * signal runs refresh, which takes one view from the model and sets both the title and the
 * visibility from it. Painting and mouse handling share strip(), so the tinted area is also the
 * clickable one and the space below it is neither.
 */
#include "Quor/Interface/Widgets/UpdateBanner.h"

#include "Quor/Interface/Widgets/TextStyle.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

namespace quor {

namespace {
constexpr int kSpaceBelow = 10;

// One line of outside text, cut with an ellipsis to the width it gets.
class ElidedLabel : public QLabel {
public:
    using QLabel::QLabel;
    // The text is kept here and not in QLabel's own text, so sizeHint can ask for the full width
    // while paintEvent cuts to the real one.
    void setFullText(const QString& text) {
        full_ = text;
        setToolTip(QString());
        updateGeometry();
        update();
    }
    const QString& fullText() const { return full_; }
    QSize minimumSizeHint() const override { return {0, fontMetrics().height()}; }
    QSize sizeHint() const override {
        return {fontMetrics().horizontalAdvance(full_), fontMetrics().height()};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.setFont(font());
        painter.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft,
                         fontMetrics().elidedText(full_, Qt::ElideRight, width()));
    }

private:
    QString full_;
};
} // namespace

UpdateBanner::UpdateBanner(InterfaceEngine& engine, QWidget* parent) : QWidget(parent), model_(engine) {
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    // The bottom margin is 7 + 10 = 17, which centres the texts in the strip and not in the taller
    // widget.
    row->setContentsMargins(10, 7, 10, 7 + kSpaceBelow);
    auto* title = new ElidedLabel(this);
    title->setFont(textstyle::font(12, QFont::Medium));
    title_ = title;
    action_ = new QLabel(QString::fromStdString(UpdateBannerView{}.action), this);
    action_->setTextFormat(Qt::PlainText);
    action_->setFont(textstyle::font(12));
    QPalette accent = action_->palette();
    accent.setColor(QPalette::WindowText, textstyle::accent(palette()));
    action_->setPalette(accent);
    row->addWidget(title_, 1);
    row->addWidget(action_, 0);
    // The texts pass clicks to the strip, so the whole strip is the target.
    title_->setAttribute(Qt::WA_TransparentForMouseEvents);
    action_->setAttribute(Qt::WA_TransparentForMouseEvents);
    changed_ = engine.changed.connect([this] { refresh(); });
    refresh();
}

QString UpdateBanner::title() const {
    // The member is a plain QLabel pointer because ElidedLabel is local to this source; the cast
    // holds since the constructor stores nothing else in it.
    return static_cast<ElidedLabel*>(title_)->fullText();
}

void UpdateBanner::refresh() {
    const UpdateBannerView v = model_.view();
    static_cast<ElidedLabel*>(title_)->setFullText(QString::fromStdString(v.title));
    setVisible(v.visible);
}

QRectF UpdateBanner::strip() const {
    return QRectF(rect()).adjusted(0, 0, 0, -kSpaceBelow);
}

void UpdateBanner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = textstyle::accent(palette());
    fill.setAlphaF(hovering_ ? 0.24f : 0.16f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(strip(), 8, 8);
}

void UpdateBanner::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    hovering_ = true;
    update();
}

void UpdateBanner::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    hovering_ = false;
    update();
}

void UpdateBanner::mousePressEvent(QMouseEvent* event) {
    // Each press overwrites the flag, so pressing the right button while the left is held cancels
    // the click.
    pressed_ = event->button() == Qt::LeftButton && strip().contains(event->position());
    event->accept();
}

void UpdateBanner::mouseReleaseEvent(QMouseEvent* event) {
    // Dragging off the strip before letting go, even into the 10 points below it, makes no click.
    const bool click = pressed_ && event->button() == Qt::LeftButton && strip().contains(event->position());
    pressed_ = false;
    event->accept();
    // The model is called last, after the flag is cleared and the event accepted, so nothing of
    // the widget is used once the call returns.
    if (click) model_.click();
}

} // namespace quor
