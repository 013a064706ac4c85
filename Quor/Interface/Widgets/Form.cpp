/*
 * Lays out and draws the settings form with plain Qt layouts and two hand-painted controls
 * coloured from the palette. A page stacks sections, and a section puts its rows into an inner box
 * that watches their show and hide events to decide whether it appears and where its hairlines go.
 * Widgets handed in are reparented, put into a layout and then shown, and belong to their new
 * parent from then on. Height is worked out the other way round: the page asks its layout what the
 * content needs at the fixed width.
 */
#include "Quor/Interface/Widgets/Form.h"

#include "Quor/Interface/Widgets/WindowLook.h"

#include <QEvent>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace quor {

namespace {

constexpr int kRowInset = 10;     // rows and hairlines inside the box
constexpr int kRowPadding = 7;    // above and below a row's texts
constexpr int kRowMinHeight = 22; // a row of one line, before padding
constexpr qreal kBoxRadius = 7;

QColor mixed(const QColor& over, const QColor& under, qreal amount) {
    return QColor::fromRgbF(static_cast<float>(over.redF() * amount + under.redF() * (1 - amount)),
                            static_cast<float>(over.greenF() * amount + under.greenF() * (1 - amount)),
                            static_cast<float>(over.blueF() * amount + under.blueF() * (1 - amount)));
}

// Replaces the alpha rather than scaling it; the colour is passed by value, so the caller's stays
// as it was.
QColor faded(QColor colour, qreal alpha) {
    colour.setAlphaF(alpha);
    return colour;
}

} // namespace

// ---- FormSwitch ----

FormSwitch::FormSwitch(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void FormSwitch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) p.setOpacity(0.45);
    // The half-pixel inset puts the middle of the 1 px outline on pixel centres, so it stays sharp
    // and inside the widget. At 32 by 18 the track is 31 by 17, with a corner radius of 8.5.
    const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = track.height() / 2;
    const QPalette& pal = palette();
    if (isChecked()) {
        p.setPen(Qt::NoPen);
        p.setBrush(pal.color(QPalette::Highlight));
    } else {
        p.setPen(QPen(faded(pal.color(QPalette::WindowText), 0.12), 1));
        p.setBrush(faded(pal.color(QPalette::WindowText), 0.09));
    }
    p.drawRoundedRect(track, radius, radius);
    // The knob keeps 1 px from the track all round. At 32 by 18 it is 15 across, and its left edge
    // sits at 1.5 when off and at 31.5 - 1 - 15 = 15.5 when on.
    const qreal knob = track.height() - 2;
    const qreal x = isChecked() ? track.right() - 1 - knob : track.left() + 1;
    const QRectF disc(x, track.top() + 1, knob, knob);
    p.setPen(QPen(faded(Qt::black, 0.18), 0.5));
    p.setBrush(Qt::white);
    p.drawEllipse(disc);
    if (hasFocus() && keyboardFocus_) {
        p.setPen(QPen(faded(pal.color(QPalette::Highlight), 0.5), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), radius, radius);
    }
}

void FormSwitch::focusInEvent(QFocusEvent* event) {
    // Set afresh at every focus-in, so a click or a window activation clears what an earlier Tab
    // left. Losing focus needs no reset, because painting also asks hasFocus().
    keyboardFocus_ = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    QAbstractButton::focusInEvent(event);
}

// ---- LinkButton ----

LinkButton::LinkButton(const QString& text, QWidget* parent) : QAbstractButton(parent) {
    setText(text);
    setCursor(Qt::PointingHandCursor);
    // Tab reaches the link, but a click leaves the focus where it was.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize LinkButton::sizeHint() const {
    QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text()) + 2, metrics.height()};
}

void LinkButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QColor colour = palette().color(QPalette::Link);
    // The order matters: the press darkens whichever colour was chosen before it.
    if (!isEnabled()) colour = secondaryColor(palette());
    if (isDown()) colour = colour.darker(130);
    p.setPen(colour);
    QFont f = font();
    f.setUnderline(underMouse() && isEnabled());
    p.setFont(f);
    p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
}

// ---- FormRow ----

FormRow::FormRow(const QString& title, const QString& detail, QWidget* trailing, QWidget* parent)
    : QWidget(parent) {
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(0, kRowPadding, 0, kRowPadding);
    row_->setSpacing(12);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(1);
    titleLine_ = new QHBoxLayout();
    titleLine_->setSpacing(0);
    title_ = plainLabel(title, quorFont(13), this);
    title_->setMinimumHeight(16);
    titleLine_->addWidget(title_, 1);
    texts->addLayout(titleLine_);
    detail_ = plainLabel(detail, quorFont(11), this);
    detail_->setWordWrap(true);
    setTextColor(detail_, secondaryColor(palette()));
    // Layouts skip hidden widgets, so without a detail the title is centred alone and no spacing
    // is kept for a second line.
    detail_->setVisible(!detail.isEmpty());
    texts->addWidget(detail_);
    row_->addLayout(texts, 1);
    // 22 + 2 * 7 = 36, so a row with only a title is as high as one with a small control.
    setMinimumHeight(kRowMinHeight + 2 * kRowPadding);
    // Comes last because it needs row_, and because adding after the texts is what puts the
    // control on the right.
    setTrailing(trailing);
}

void FormRow::setTitle(const QString& title) {
    title_->setText(title);
}

void FormRow::setDetail(const QString& detail) {
    detail_->setText(detail);
    detail_->setVisible(!detail.isEmpty());
}

void FormRow::setTrailing(QWidget* trailing) {
    // Without this check, passing the current control again would delete it and then add the
    // deleted widget. It also ends the call at once when both are null, as when a row is built
    // without a control.
    if (trailing_ == trailing) return;
    if (trailing_) {
        row_->removeWidget(trailing_);
        delete trailing_;
    }
    trailing_ = trailing;
    if (trailing_) {
        trailing_->setParent(this);
        row_->addWidget(trailing_, 0, Qt::AlignVCenter | Qt::AlignRight);
        // setParent() leaves a widget hidden, so it has to be shown again.
        trailing_->show();
    }
}

FormSwitchRow::FormSwitchRow(const QString& title, const QString& detail, QWidget* parent)
    : FormRow(title, detail, nullptr, parent) {
    // The switch can only be made once the base row exists, so the base gets null and the switch
    // follows through setTrailing(). It has no text of its own, hence the title as its accessible
    // name.
    switch_ = new FormSwitch();
    switch_->setAccessibleName(title);
    setTrailing(switch_);
}

// ---- FormSection ----

// The rounded box: rows on top of its fill, a hairline between each two visible rows. It hides itself while
// every row is hidden.
class FormSection::Box final : public QWidget {
public:
    explicit Box(QWidget* parent) : QWidget(parent) {
        rows_ = new QVBoxLayout(this);
        rows_->setContentsMargins(kRowInset, 0, kRowInset, 0);
        rows_->setSpacing(0);
    }
    // Adding shows the row even if it was hidden before; a row that should start hidden has to be
    // hidden after this call.
    void add(QWidget* row) {
        row->setParent(this);
        rows_->addWidget(row);
        row->installEventFilter(this);
        row->show();
        updateShown();
    }
    int count() const { return rows_->count(); }
    // An index out of range gives null, as itemAt() does.
    QWidget* at(int index) const {
        QLayoutItem* item = rows_->itemAt(index);
        return item ? item->widget() : nullptr;
    }
    void updateShown() {
        bool any = false;
        // isHidden() tells a row's own state. isVisible() is false whenever a parent is hidden, so
        // a box that had hidden itself would never find a reason to come back.
        for (int i = 0; i < count(); ++i)
            if (at(i) && !at(i)->isHidden()) any = true;
        setVisible(any);
        // The hairlines are painted by the box, not the rows, so a change of rows needs a repaint
        // here.
        update();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // These two events tell of the row's own show or hide, even while the window is closed.
        // Showing or hiding the box sends them to the box, not to its rows, so this does not call
        // itself again.
        if (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent) updateShown();
        return QWidget::eventFilter(watched, event);
    }

    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QPalette& pal = palette();
        const QColor text = pal.color(QPalette::WindowText);
        p.setPen(QPen(faded(text, 0.08), 1));
        p.setBrush(mixed(pal.color(QPalette::Base), pal.color(QPalette::Window), 0.55));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kBoxRadius, kBoxRadius);
        // Smoothing would spread a 1 px horizontal line over two pixel rows.
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setPen(QPen(faded(text, 0.1), 1));
        bool first = true;
        for (int i = 0; i < count(); ++i) {
            QWidget* row = at(i);
            if (!row || row->isHidden()) continue;
            // Each line sits at the top of a visible row other than the first. With A, a hidden B
            // and C, the only line is at C's top.
            if (!first) p.drawLine(kRowInset, row->y(), width() - kRowInset, row->y());
            first = false;
        }
    }

private:
    QVBoxLayout* rows_;
};

FormSection::FormSection(const QString& header, QWidget* parent) : QWidget(parent) {
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(6);
    if (!header.isEmpty()) {
        header_ = plainLabel(header, quorFont(13, QFont::DemiBold), this);
        header_->setContentsMargins(kRowInset, 0, kRowInset, 0);
        column_->addWidget(header_);
    }
    box_ = new Box(this);
    column_->addWidget(box_);
}

void FormSection::addRow(QWidget* row) {
    box_->add(row);
}

// Null just removes the present footer. The old one is deleted at once, so pointers to it end
// here.
void FormSection::setFooter(QWidget* footer) {
    if (footer_) {
        column_->removeWidget(footer_);
        delete footer_;
    }
    footer_ = footer;
    if (footer_) {
        footer_->setParent(this);
        column_->addWidget(footer_);
        footer_->show();
    }
}

// The label is made without a parent and gets one in setFooter(). The returned pointer is good
// until the footer is next replaced.
QLabel* FormSection::setFooterText(const QString& text) {
    QLabel* label = plainLabel(text, quorFont(12));
    label->setWordWrap(true);
    label->setContentsMargins(kRowInset, 0, kRowInset, 0);
    setTextColor(label, secondaryColor(palette()));
    setFooter(label);
    return label;
}

// Counts hidden rows too, so indexes do not shift as rows come and go.
int FormSection::rowCount() const {
    return box_->count();
}

QWidget* FormSection::row(int index) const {
    return box_->at(index);
}

// ---- FormPage ----

FormPage::FormPage(QWidget* parent) : QWidget(parent) {
    sections_ = new QVBoxLayout(this);
    sections_->setContentsMargins(20, 20, 20, 20);
    sections_->setSpacing(18);
    // Keeps the layout from imposing its own minimum size on the page; the size comes from
    // sizeHint() and heightForWidth() instead.
    sections_->setSizeConstraint(QLayout::SetNoConstraint);
    // With margins of 20 each side, sections get 400, and rows inside the box inset get 380.
    setFixedWidth(kFormWidth);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

FormSection* FormPage::addSection(FormSection* section) {
    section->setParent(this);
    sections_->addWidget(section);
    section->show();
    return section;
}

FormSection* FormPage::addSection(const QString& header) {
    return addSection(new FormSection(header));
}

// Wrapped texts make the height depend on the width, so the layout is asked for it at kFormWidth;
// with nothing that wraps, its plain size hint is enough.
int FormPage::heightForWidth(int) const {
    // The page is always kFormWidth wide, whatever it is offered.
    return sections_->hasHeightForWidth() ? sections_->totalHeightForWidth(kFormWidth)
                                          : sections_->totalSizeHint().height();
}

QSize FormPage::sizeHint() const {
    return {kFormWidth, heightForWidth(kFormWidth)};
}

} // namespace quor
