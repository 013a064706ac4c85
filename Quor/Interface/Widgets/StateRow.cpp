/*
 * Lays out and paints one clickable light row and tracks its active, hover and pressed state. The
 * setters and mouse events change flags; restyle() turns the active flag and the palette into
 * fonts and colours for the labels and the eye, while paintEvent() draws the plate behind them.
 * The light's brightness passes straight to the dot, and clicks go to the callback given to
 * setOnClick().
 */
#include "Quor/Interface/Widgets/StateRow.h"

#include "Quor/Interface/Widgets/LittleLight.h"
#include "Quor/Interface/Widgets/TextStyle.h"
#include "Quor/Interface/Widgets/TintedSymbol.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace quor {

namespace {
QLabel* plainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}
} // namespace

StateRow::StateRow(AgentLight light, const QString& title, const QString& detail, QWidget* parent)
    : QWidget(parent), light_(light) {
    setAttribute(Qt::WA_Hover);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(kReach, 4, kReach, 4);
    row->setSpacing(10);

    dot_ = new LittleLight(this);
    row->addWidget(dot_, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    title_ = plainLabel(title, this);
    detail_ = plainLabel(detail, this);
    detail_->setWordWrap(true);
    detail_->setFont(textstyle::font(11));
    texts->addWidget(title_);
    texts->addWidget(detail_);
    row->addLayout(texts, 1);
    row->addSpacing(4);

    eye_ = new TintedSymbol("eye", 11, textstyle::secondary(palette()), this);
    // While hidden the eye takes no room, so the texts can use its width.
    eye_->setVisible(false);
    row->addWidget(eye_, 0, Qt::AlignVCenter);

    // An empty holder reserves the place after the eye, so setTrailing() can add its widget later
    // without disturbing the row's order.
    trailingSlot_ = new QWidget(this);
    auto* trailing = new QHBoxLayout(trailingSlot_);
    trailing->setContentsMargins(0, 0, 0, 0);
    row->addWidget(trailingSlot_, 0, Qt::AlignVCenter);

    setAccessibleName(title + ", " + detail);
    restyle();
}

void StateRow::setActive(bool active) {
    if (active == active_) return;
    active_ = active;
    restyle();
    update();
}

void StateRow::setPreviewing(bool previewing) {
    // Independent of the active state: it only switches the eye and needs no restyle.
    previewing_ = previewing;
    eye_->setVisible(previewing);
}

void StateRow::setTrailing(QWidget* trailing) {
    trailing->setParent(trailingSlot_);
    trailingSlot_->layout()->addWidget(trailing);
}

void StateRow::setLevel(double level) {
    dot_->setLevel(level);
}

// Takes colours from the row's palette and writes them to the children only, so it does not set
// off another PaletteChange on the row itself.
void StateRow::restyle() {
    title_->setFont(textstyle::font(12, active_ ? QFont::DemiBold : QFont::Normal));
    QPalette titlePalette = title_->palette();
    titlePalette.setColor(QPalette::WindowText,
                          active_ ? textstyle::primary(palette()) : textstyle::secondary(palette()));
    title_->setPalette(titlePalette);
    eye_->setSymbol("eye", textstyle::secondary(palette()));
    QPalette detailPalette = detail_->palette();
    detailPalette.setColor(QPalette::WindowText, textstyle::tertiary(palette()));
    detail_->setPalette(detailPalette);
}

void StateRow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The labels hold colours worked out earlier, which would stay as they were after a switch
    // between light and dark.
    if (event->type() == QEvent::PaletteChange) restyle();
}

void StateRow::paintEvent(QPaintEvent*) {
    // Active wins over hover, so pointing at the active row keeps 0.07. With neither, the result
    // is 0 and nothing is painted.
    const double opacity = active_ ? 0.07 : hovering_ ? 0.04 : 0;
    if (opacity <= 0) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = textstyle::primary(palette());
    fill.setAlphaF(static_cast<float>(opacity));
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()), 10, 10);
}

void StateRow::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    hovering_ = true;
    update();
}

void StateRow::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    hovering_ = false;
    update();
}

void StateRow::mousePressEvent(QMouseEvent* event) {
    // Any press overwrites the flag, so a right press during a left one cancels the pending click.
    pressed_ = event->button() == Qt::LeftButton;
    event->accept();
}

void StateRow::mouseReleaseEvent(QMouseEvent* event) {
    // A click needs the left button pressed and released on the row. Pressing, dragging out and
    // letting go outside does nothing, while returning before the release still counts.
    const bool click =
        pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    pressed_ = false;
    event->accept();
    // Runs last, when the flag is already cleared and the event accepted, so the callback finds
    // the row at rest. Without a callback the click is simply swallowed.
    if (click && onClick_) onClick_();
}

} // namespace quor
