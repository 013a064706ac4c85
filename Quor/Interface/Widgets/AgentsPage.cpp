#include "Quor/Interface/Widgets/AgentsPage.h"

#include "Quor/Interface/Widgets/SettingsWindow.h"
#include "Quor/Interface/Widgets/WindowLook.h"

#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace quor {

AgentRows::AgentRows(InterfaceEngine& engine, QWidget* parent) : QWidget(parent), model_(engine) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    std::array<AgentsPageModel::Row, 2> rows = model_.rows();
    QPointer<AgentRows> self(this);
    for (size_t i = 0; i < rows.size(); ++i) {
        QString name = QString::fromStdString(rows[i].title);
        buttons_[i] = new QPushButton;
        buttons_[i]->setObjectName(name + " button");
        rows_[i] = new FormRow(name, {}, buttons_[i], this);
        rows_[i]->setObjectName(name);
        column->addWidget(rows_[i]);
        // The model settles what the press means from what the row shows now; the question it may ask is
        // modal, and nothing of the row is touched after it.
        AgentsPageModel::Agent agent = rows[i].agent;
        connect(buttons_[i], &QAbstractButton::clicked, this, [self, agent] {
            if (self) self->model_.press(agent);
        });
    }
    changed_ = engine.changed.connect([this] { render(); });
    render();
}

void AgentRows::render() {
    std::array<AgentsPageModel::Row, 2> rows = model_.rows();
    for (size_t i = 0; i < rows.size(); ++i) {
        rows_[i]->setDetail(QString::fromStdString(rows[i].detail));
        buttons_[i]->setText(QString::fromStdString(rows[i].button));
    }
}

void AgentRows::paintEvent(QPaintEvent*) {
    // The hairline the section draws between its own rows, between these two.
    QPainter p(this);
    QColor line = palette().color(QPalette::WindowText);
    line.setAlphaF(0.1f);
    p.setPen(QPen(line, 1));
    p.drawLine(0, rows_[1]->y(), width(), rows_[1]->y());
}

AgentsPage::AgentsPage(InterfaceEngine& engine, QWidget* parent) : FormPage(parent) {
    FormSection* section = addSection(AgentsPageModel::header);
    // The header reads as a sentence: the callout size at regular weight, secondary, wrapping.
    QLabel* header = section->headerLabel();
    header->setFont(quorFont(12));
    header->setWordWrap(true);
    setTextColor(header, secondaryColor(palette()));
    section->addRow(new AgentRows(engine));
}

std::unique_ptr<QWidget> makeAgentsPage(SettingsPageContext& context) {
    return std::make_unique<AgentsPage>(context.engine);
}

std::unique_ptr<QWidget> makeAgentRows(InterfaceEngine& engine) {
    return std::make_unique<AgentRows>(engine);
}

} // namespace quor
