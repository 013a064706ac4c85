/*
 * Builds two connection lines and three light rows once, in the constructor, and from then on only
 * rewrites what they show. An engine change or a Connect click goes through refresh(), which takes
 * one view from the model and hands it to apply(). The end of apply() and the show and hide events
 * all call syncTimer(), so a single place decides whether the frame timer runs. While it runs,
 * tick() sets the three rows' levels from the clock, independently of the model's view.
 */
#include "Quor/Interface/Widgets/AgentsPanel.h"

#include "Platform/Core/Clock.h"
#include "Platform/Core/Platform.h"
#include "Quor/Interface/Widgets/StateRow.h"
#include "Quor/Interface/Widgets/TextStyle.h"
#include "Quor/Interface/Widgets/TintedSymbol.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace quor {

namespace {

constexpr double kDotFrameInterval = 1.0 / 30;
constexpr const char* kReadySymbol = "checkmark.circle.fill";
constexpr const char* kNotReadySymbol = "exclamationmark.circle.fill";
const QColor kGreen = QColor::fromRgbF(0.2f, 0.78f, 0.35f);
const QColor kOrange = QColor::fromRgbF(1.0f, 0.58f, 0.0f);

// A text link in the accent colour, 12 pt, that takes its own clicks (the row under it does not see them).
class LinkButton : public QAbstractButton {
public:
    LinkButton(const QString& text, QWidget* parent) : QAbstractButton(parent) {
        setText(text);
        setFont(textstyle::font(12));
        setCursor(Qt::PointingHandCursor);
    }
    // The text is drawn centred, so the extra 4 by 2 leaves 2 pt at each side and 1 pt above and
    // below it.
    QSize sizeHint() const override { return fontMetrics().size(Qt::TextSingleLine, text()) + QSize(4, 2); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QColor colour = textstyle::accent(palette());
        // A factor of 130 divides the colour's brightness by 1.3 while the link is held down.
        if (isDown()) colour = colour.darker(130);
        painter.setPen(colour);
        painter.drawText(rect(), Qt::AlignCenter, text());
    }
};

// A connection line: its detail wraps, and a row of a box layout does not pass a wrapped label's height on,
// so the line answers for its own height at a width and lays its row (`inner`, which holds the layout) over
// its whole rectangle.
class LineBox : public QWidget {
public:
    static constexpr int kButtonGap = 6;

    LineBox(QWidget* parent) : QWidget(parent), inner(new QWidget(this)) {}
    QWidget* inner;
    QLabel* title = nullptr;
    QLabel* detail = nullptr;
    QWidget* symbol = nullptr;
    QWidget* button = nullptr;

    bool hasHeightForWidth() const override { return true; }
    // Works out the width left for the detail and asks the label how tall it wraps there. With a
    // reach of 8, a symbol 15 wide and no button, a width of 304 leaves 304 - 16 - 15 - 18 - 6 =
    // 249; a button 70 wide takes 79 more and leaves 170. The reach, the spacing of 9 and the gap
    // repeat figures of the layout built in the constructor, so change them together.
    int heightForWidth(int width) const override {
        const int spacing = 9;
        int textWidth = width - 2 * StateRow::kReach - symbol->width() - 2 * spacing - kButtonGap;
        // isVisibleTo() tells whether the button would show if the line did, so the height is
        // already right before the panel is on screen, when isVisible() would be false.
        if (button->isVisibleTo(this)) textWidth -= spacing + button->sizeHint().width();
        // The 1 is the spacing between title and detail. The floor of 40 keeps the width passed to
        // the label positive when the line is squeezed, which a minimum size of zero allows.
        const int text = title->sizeHint().height() + 1 + detail->heightForWidth(std::max(textWidth, 40));
        return std::max(
            {text, symbol->height(), button->isVisibleTo(this) ? button->sizeHint().height() : 0});
    }
    QSize sizeHint() const override { return {inner->sizeHint().width(), heightForWidth(304)}; }
    // The detail wraps to whatever width the panel gives.
    QSize minimumSizeHint() const override { return {0, 0}; }

protected:
    // No layout holds `inner`, so without this it would keep its old size when the line changes.
    void resizeEvent(QResizeEvent*) override { inner->setGeometry(rect()); }
};

// Plain text format shows any markup in the text as typed. The colour goes into the label's own
// palette, so it stays the one passed in here.
QLabel* plainLabel(QWidget* parent, const QFont& font, const QColor& colour) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, colour);
    label->setPalette(p);
    return label;
}

} // namespace

AgentsPanel::AgentsPanel(InterfaceEngine& engine, QWidget* parent)
    : QWidget(parent), engine_(engine), model_(engine) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 12, 0, 0);
    column->setSpacing(10);
    const int reach = StateRow::kReach;

    // Two connection lines at most: Claude Code, then Codex.
    for (int i = 0; i < 2; ++i) {
        Line line{};
        auto* box = new LineBox(this);
        line.box = box;
        auto* h = new QHBoxLayout(box->inner);
        h->setContentsMargins(reach, 0, reach, 0);
        h->setSpacing(9);
        line.symbol = new TintedSymbol(kNotReadySymbol, 15, kOrange, box->inner);
        h->addWidget(line.symbol, 0, Qt::AlignVCenter);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(1);
        line.title =
            plainLabel(box->inner, textstyle::font(13, QFont::Medium), textstyle::primary(palette()));
        line.detail = plainLabel(box->inner, textstyle::font(11), textstyle::secondary(palette()));
        line.detail->setWordWrap(true);
        texts->addWidget(line.title);
        texts->addWidget(line.detail);
        h->addLayout(texts, 1);
        h->addSpacing(LineBox::kButtonGap);
        line.connect = new QPushButton(AgentsPanelModel::kConnect, box->inner);
        line.connect->setFont(textstyle::font(11));
        // In a dialog an auto-default button can be triggered by Return, so that is turned off
        // here.
        line.connect->setAutoDefault(false);
        h->addWidget(line.connect, 0, Qt::AlignVCenter);
        box->title = line.title;
        box->detail = line.detail;
        box->symbol = line.symbol;
        box->button = line.connect;
        // Taken before the push_back below, this is the new line's own index. The handler keeps
        // the index and not a reference, because the vector may move its elements as it grows.
        const size_t index = lines_.size();
        QObject::connect(line.connect, &QPushButton::clicked, this, [this, index] {
            // An install may end in an alert whose nested loop rebuilds the panel.
            QPointer<AgentsPanel> self(this);
            // The action is read at the click, since apply() may have replaced it after the
            // handler was made.
            model_.connect(lines_[index].action);
            if (self) refresh();
        });
        column->addWidget(line.box);
        lines_.push_back(line);
    }

    auto* lights = new QVBoxLayout;
    lights->setSpacing(2);
    // One view serves the whole constructor: it gives the rows their lights and texts, which
    // apply() never changes later, and it is applied again at the end.
    const AgentsPanelView first = model_.view();
    for (size_t i = 0; i < rows_.size(); ++i) {
        const AgentsPanelView::Row& r = first.rows[i];
        auto* row =
            new StateRow(r.light, QString::fromStdString(r.title), QString::fromStdString(r.detail), this);
        // Copied because `r` refers into a local view that is gone when the row is clicked.
        const EngineState::AgentState state = r.state;
        row->setOnClick([this, state] { model_.preview(state); });
        row->setToolTip(AgentsPanelModel::kRowHelp);
        rows_[i] = row;
        lights->addWidget(row);
    }
    clear_ = new LinkButton(AgentsPanelModel::kClear, this);
    QObject::connect(clear_, &QAbstractButton::clicked, this, [this] { model_.clear(); });
    // The link is tied to the third row by position, so the order of the view's rows matters here.
    rows_[2]->setTrailing(clear_);
    column->addLayout(lights);

    hint_ = plainLabel(this, textstyle::font(11), textstyle::tertiary(palette()));
    hint_->setContentsMargins(reach, 0, reach, 0);
    column->addWidget(hint_);
    column->addStretch(1);

    changed_ = engine.changed.connect([this] { refresh(); });
    // The dots start at this moment's light, and stand there until they may animate.
    tick();
    apply(first);
}

void AgentsPanel::refresh() {
    apply(model_.view());
}

// Fits the existing widgets to a view without creating any. With one connection in the view, the
// second line is hidden and keeps its old texts and action until a later view fills it again.
void AgentsPanel::apply(const AgentsPanelView& v) {
    for (size_t i = 0; i < lines_.size(); ++i) {
        Line& line = lines_[i];
        const bool shown = i < v.connections.size();
        line.box->setVisible(shown);
        if (!shown) continue;
        const AgentsPanelView::Connection& c = v.connections[i];
        line.title->setText(QString::fromStdString(c.title));
        line.detail->setText(QString::fromStdString(c.detail));
        line.action = c.action;
        line.symbol->setSymbol(c.ready ? kReadySymbol : kNotReadySymbol, c.ready ? kGreen : kOrange);
        line.connect->setVisible(c.action != AgentsPanelView::Connection::Action::none);
        // The new text or button may change the line's height. The line has no layout of its own
        // to pass that on, so the column is told here to ask again.
        line.box->updateGeometry();
    }
    for (size_t i = 0; i < rows_.size(); ++i) {
        rows_[i]->setActive(v.rows[i].active);
        rows_[i]->setPreviewing(v.rows[i].previewing);
    }
    clear_->setVisible(v.showsClear);
    hint_->setText(QString::fromStdString(v.hint));
    syncTimer();
}

// May be called at any time and as often as needed. Once cancelled, the dots stand at the last
// level set.
void AgentsPanel::syncTimer() {
    const bool animates = isVisible() && engine_.state().menuOpen;
    if (!animates) {
        timer_.cancel();
        return;
    }
    // A running timer is left alone, so frequent engine changes do not keep restarting its
    // interval.
    if (timer_.active()) return;
    // Brings the dots up to date at once, rather than a frame interval (about 33 ms) later.
    tick();
    timer_ = platform::mainLoop().repeating(kDotFrameInterval, [this] { tick(); });
}

void AgentsPanel::tick() {
    // One reading for all three rows keeps their lights at the same moment.
    const double now = platform::clock().now();
    for (StateRow* row : rows_)
        row->setLevel(level(row->light(), now));
}

void AgentsPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    syncTimer();
}

// Qt has already cleared the visible state when this event arrives, so syncTimer() sees the panel
// as hidden and cancels the timer.
void AgentsPanel::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    syncTimer();
}

// Visibility is judged against the button's own line, so the answer does not depend on the panel
// being shown. The index is not checked and must be 0 or 1, as in the other accessors that take a
// line.
QPushButton* AgentsPanel::connectButton(int line) const {
    const Line& l = lines_[static_cast<size_t>(line)];
    return l.connect->isVisibleTo(l.box) ? l.connect : nullptr;
}

QString AgentsPanel::connectionTitle(int line) const {
    return lines_[static_cast<size_t>(line)].title->text();
}

// Both lines exist from the start, so the count is of those not hidden, not the size of the
// vector.
int AgentsPanel::connectionCount() const {
    int n = 0;
    for (const Line& l : lines_)
        n += l.box->isVisibleTo(this) ? 1 : 0;
    return n;
}

std::string AgentsPanel::connectionSymbol(int line) const {
    return lines_[static_cast<size_t>(line)].symbol->symbol();
}

QString AgentsPanel::hint() const {
    return hint_->text();
}

} // namespace quor
