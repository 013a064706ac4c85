/*
 * Builds and draws the pieces of a settings form: a Page stacks Sections, a Section stacks rows in
 * a Box, and labelledRow() makes the rows. Rows start without a parent and pass to the box in
 * addRow(), whose child order also decides where the hairlines fall. Colours come from the
 * widget's palette, with the text colour thinned by alpha for the weaker shades. After rows
 * appear, vanish or change height, contentChanged() has to run, because the page's height is fixed
 * and does not follow its layout by itself.
 */
#include "Quor/Interface/Widgets/SettingsPageRows.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace quor::settingsrows {

namespace {

// Replaces the colour's alpha instead of multiplying it, so a caller that wants to fade an already
// thin colour passes the product itself, as Switch does while disabled.
QColor withAlpha(QColor colour, double alpha) {
    colour.setAlphaF(static_cast<float>(alpha));
    return colour;
}

QLabel* textLabel(const QString& text, const QFont& font, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // Plain text keeps Qt from detecting rich text, so a title with markup characters in it shows
    // as written.
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    return label;
}

// The rounded box behind a section's rows, with a hairline between each two visible rows.
class Box final : public QWidget {
public:
    explicit Box(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Half a point in on each side keeps the 1-point outline inside the widget; on the bare
        // edge its outer half would be cut off.
        QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QColor text = palette().color(QPalette::WindowText);
        p.setPen(QPen(withAlpha(text, 0.10), 1));
        p.setBrush(withAlpha(text, 0.035));
        p.drawRoundedRect(r, 6, 6);
        // Hairlines between visible rows, inset like the rows' text.
        p.setPen(QPen(withAlpha(text, 0.10), 1));
        bool first = true;
        for (QObject* child : children()) {
            auto* row = qobject_cast<QWidget*>(child);
            // The box's layout is a child too and fails the cast. isHidden() asks for the row's
            // own flag, so the answer does not depend on the window being on screen.
            if (!row || row->isHidden()) continue;
            if (!first) {
                // The line goes on the top edge of a visible row that has another above it: with
                // rows A, B, C and B hidden, one line is drawn, above C.
                double y = row->geometry().top() + 0.5;
                p.drawLine(QPointF(10, y), QPointF(width() - 10, y));
            }
            first = false;
        }
    }
};

} // namespace

QColor secondary(const QWidget& widget) {
    return withAlpha(widget.palette().color(QPalette::WindowText), 0.55);
}
QColor tertiary(const QWidget& widget) {
    return withAlpha(widget.palette().color(QPalette::WindowText), 0.3);
}
QColor accent(const QWidget& widget) {
    return widget.palette().color(QPalette::Highlight);
}

QFont systemFont(int points, QFont::Weight weight) {
    QFont font = QApplication::font();
    // Set in pixels, which Qt counts as logical ones, so the size matches the layouts' units and
    // does not vary with the font DPI.
    font.setPixelSize(points);
    font.setWeight(weight);
    return font;
}

// ---- Switch
// ---------------------------------------------------------------------------------------------------

Switch::Switch(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize Switch::sizeHint() const {
    return {32, 18};
}

void Switch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The capsule keeps its 32 by 18 size and is centred when the widget is given a different one.
    QRectF track = QRectF(0, 0, 32, 18).translated((width() - 32) / 2.0, (height() - 18) / 2.0);
    QColor text = palette().color(QPalette::WindowText);
    QColor fill = isChecked() ? accent(*this) : withAlpha(text, 0.16);
    // Halving the alpha the fill already has keeps on and off apart while disabled: off goes from
    // 0.16 to 0.08, an opaque accent from 1 to 0.5.
    if (!isEnabled()) fill = withAlpha(fill, fill.alphaF() * 0.5);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(track, 9, 9);
    QRectF knob(0, 0, 16, 16);
    // The knob's centre sits 9 in from the capsule's end, the same as the corner radius. At width
    // 32 that is x = 23 when on and 9 when off, and the 16-wide knob leaves a rim of 1.
    knob.moveCenter(QPointF(isChecked() ? track.right() - 9 : track.left() + 9, track.center().y()));
    p.setBrush(withAlpha(Qt::black, 0.18));
    p.drawEllipse(knob.translated(0, 0.5));
    p.setBrush(Qt::white);
    p.drawEllipse(knob);
}

// ---- LinkButton
// -----------------------------------------------------------------------------------------------

LinkButton::LinkButton(const QString& text, QWidget* parent) : QAbstractButton(parent) {
    setText(text);
    setFont(systemFont(13));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize LinkButton::sizeHint() const {
    QFontMetrics metrics(font());
    // The extra 2 leave a point free on either side of the centred text.
    return {metrics.horizontalAdvance(text()) + 2, metrics.height()};
}

void LinkButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(font());
    p.setPen(isEnabled() ? accent(*this) : tertiary(*this));
    p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
}

// ---- Section
// --------------------------------------------------------------------------------------------------

Section::Section(const QString& header, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    if (!header.isEmpty()) {
        header_ = textLabel(header, systemFont(13, QFont::DemiBold), this);
        header_->setWordWrap(true);
        // Insets the header by the same 10 as the content of labelledRow(), so that their left
        // edges line up.
        header_->setContentsMargins(10, 0, 10, 0);
        layout->addWidget(header_);
    }
    box_ = new Box(this);
    rows_ = new QVBoxLayout(box_);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(0);
    layout->addWidget(box_);
}

QWidget* Section::addRow(QWidget* row) {
    row->setParent(box_);
    rows_->addWidget(row);
    return row;
}

// Each call appends another label under the box. Rows added afterwards still land inside the box,
// since they go to its own layout.
QLabel* Section::footer(const QString& text) {
    QLabel* label = textLabel(text, systemFont(12), this);
    label->setWordWrap(true);
    label->setContentsMargins(10, 0, 10, 0);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, secondary(*this));
    label->setPalette(palette);
    // The constructor installs a QVBoxLayout, which makes this cast valid.
    static_cast<QVBoxLayout*>(layout())->addWidget(label);
    return label;
}

// ---- Rows
// -----------------------------------------------------------------------------------------------------

QWidget* labelledRow(const QString& title, const QString& detail, QWidget* control, QLabel** detailLabel) {
    // The row has no parent yet: the caller owns it until addRow() or another parent takes it.
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(10, 8, 10, 8);
    layout->setSpacing(12);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(textLabel(title, systemFont(13), row));
    QLabel* line = textLabel(detail, systemFont(11), row);
    line->setWordWrap(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::WindowText, secondary(*row));
    line->setPalette(palette);
    // A hidden line takes no height, so a row without detail is one line tall. When the caller
    // asked for the label it stays shown even if empty, so text set later appears without a
    // separate show.
    line->setVisible(!detail.isEmpty() || detailLabel);
    texts->addWidget(line);
    if (detailLabel) *detailLabel = line;
    layout->addLayout(texts, 1);
    if (control) layout->addWidget(control, 0, Qt::AlignVCenter);
    return row;
}

QWidget* switchRow(const QString& title, const QString& detail, Switch* control) {
    return labelledRow(title, detail, control);
}

// ---- Page
// -----------------------------------------------------------------------------------------------------

Page::Page(QWidget* parent) : QWidget(parent) {
    setFixedWidth(pageWidth);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAutoFillBackground(true);
    sections_ = new QVBoxLayout(this);
    sections_->setContentsMargins(20, 20, 20, 20);
    sections_->setSpacing(18);
}

Section* Page::addSection(Section* section) {
    section->setParent(this);
    sections_->addWidget(section);
    return section;
}

void Page::contentChanged() {
    // Fixed at the height its content needs at its width: wrapped detail lines are as tall as they must be,
    // and whoever fits the window reads one answer.
    QLayout* sections = layout();
    // Brings the layout up to date with rows just shown or hidden before it is measured. The
    // height for the width already includes the page's margins of 20 at top and bottom.
    sections->activate();
    int height =
        sections->hasHeightForWidth() ? sections->heightForWidth(pageWidth) : sections->sizeHint().height();
    setFixedHeight(height);
    update();
}

} // namespace quor::settingsrows
