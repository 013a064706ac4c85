#include "Quor/Interface/Widgets/AgentsPanel.h"

#include "Platform/Core/Clock.h"
#include "Platform/Core/Platform.h"
#include "Quor/Interface/Widgets/StateRow.h"
#include "Quor/Interface/Widgets/TextStyle.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace quor {

namespace {

constexpr double kDotFrameInterval = 1.0 / 30;

// A text link in the accent colour, 12 pt, that takes its own clicks (the row under it does not see them).
class LinkButton : public QAbstractButton {
public:
    LinkButton(const QString& text, QWidget* parent) : QAbstractButton(parent) {
        setText(text);
        setFont(textstyle::font(12));
        setCursor(Qt::PointingHandCursor);
    }
    QSize sizeHint() const override { return fontMetrics().size(Qt::TextSingleLine, text()) + QSize(4, 2); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QColor colour = textstyle::accent(palette());
        if (isDown()) colour = colour.darker(130);
        painter.setPen(colour);
        painter.drawText(rect(), Qt::AlignCenter, text());
    }
};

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
        line.box = new QWidget(this);
        auto* h = new QHBoxLayout(line.box);
        h->setContentsMargins(reach, 0, reach, 0);
        h->setSpacing(9);
        // The check or exclamation mark symbol's place (15 pt); it draws once the symbol catalogue is in.
        line.symbol = new QWidget(line.box);
        line.symbol->setFixedSize(16, 16);
        h->addWidget(line.symbol, 0, Qt::AlignVCenter);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(1);
        line.title = plainLabel(line.box, textstyle::font(13, QFont::Medium), textstyle::primary(palette()));
        line.detail = plainLabel(line.box, textstyle::font(11), textstyle::secondary(palette()));
        line.detail->setWordWrap(true);
        texts->addWidget(line.title);
        texts->addWidget(line.detail);
        h->addLayout(texts, 1);
        h->addSpacing(6);
        line.connect = new QPushButton(AgentsPanelModel::kConnect, line.box);
        line.connect->setFont(textstyle::font(11));
        line.connect->setAutoDefault(false);
        h->addWidget(line.connect, 0, Qt::AlignVCenter);
        const size_t index = lines_.size();
        QObject::connect(line.connect, &QPushButton::clicked, this, [this, index] {
            // An install may end in an alert whose nested loop rebuilds the panel.
            QPointer<AgentsPanel> self(this);
            model_.connect(lines_[index].action);
            if (self) refresh();
        });
        column->addWidget(line.box);
        lines_.push_back(line);
    }

    auto* lights = new QVBoxLayout;
    lights->setSpacing(2);
    const AgentsPanelView first = model_.view();
    for (size_t i = 0; i < rows_.size(); ++i) {
        const AgentsPanelView::Row& r = first.rows[i];
        auto* row =
            new StateRow(r.light, QString::fromStdString(r.title), QString::fromStdString(r.detail), this);
        const EngineState::AgentState state = r.state;
        row->setOnClick([this, state] { model_.preview(state); });
        rows_[i] = row;
        lights->addWidget(row);
    }
    clear_ = new LinkButton(AgentsPanelModel::kClear, this);
    QObject::connect(clear_, &QAbstractButton::clicked, this, [this] { model_.clear(); });
    rows_[2]->setTrailing(clear_);
    column->addLayout(lights);

    hint_ = plainLabel(this, textstyle::font(11), textstyle::tertiary(palette()));
    hint_->setContentsMargins(reach, 0, reach, 0);
    column->addWidget(hint_);

    changed_ = engine.changed.connect([this] { refresh(); });
    apply(first);
}

void AgentsPanel::refresh() {
    apply(model_.view());
}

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
        line.connect->setVisible(c.action != AgentsPanelView::Connection::Action::none);
    }
    for (size_t i = 0; i < rows_.size(); ++i) {
        rows_[i]->setActive(v.rows[i].active);
        rows_[i]->setPreviewing(v.rows[i].previewing);
    }
    clear_->setVisible(v.showsClear);
    hint_->setText(QString::fromStdString(v.hint));
    syncTimer();
}

void AgentsPanel::syncTimer() {
    const bool animates = isVisible() && engine_.state().menuOpen;
    if (!animates) {
        timer_.cancel();
        return;
    }
    if (timer_.active()) return;
    tick();
    timer_ = platform::mainLoop().repeating(kDotFrameInterval, [this] { tick(); });
}

void AgentsPanel::tick() {
    const double now = platform::clock().now();
    for (StateRow* row : rows_)
        row->setLevel(level(row->light(), now));
}

void AgentsPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    syncTimer();
}

void AgentsPanel::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    syncTimer();
}

QPushButton* AgentsPanel::connectButton(int line) const {
    const Line& l = lines_[static_cast<size_t>(line)];
    return l.connect->isVisibleTo(l.box) ? l.connect : nullptr;
}

QString AgentsPanel::connectionTitle(int line) const {
    return lines_[static_cast<size_t>(line)].title->text();
}

int AgentsPanel::connectionCount() const {
    int n = 0;
    for (const Line& l : lines_)
        n += l.box->isVisibleTo(this) ? 1 : 0;
    return n;
}

QString AgentsPanel::hint() const {
    return hint_->text();
}

} // namespace quor
