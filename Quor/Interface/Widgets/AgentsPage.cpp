#include "Quor/Interface/Widgets/AgentsPage.h"

#include "Quor/Interface/Widgets/WindowLook.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>

namespace quor {

AgentRows::AgentRows(InterfaceEngine& engine, FormSection& section) : QObject(&section), model_(engine) {
    std::array<AgentsPageModel::Row, 2> rows = model_.rows();
    QPointer<AgentRows> self(this);
    for (size_t i = 0; i < rows.size(); ++i) {
        QString name = QString::fromStdString(rows[i].title);
        buttons_[i] = new QPushButton;
        buttons_[i]->setObjectName(name + " button");
        rows_[i] = new FormRow(name, {}, buttons_[i]);
        rows_[i]->setObjectName(name);
        section.addRow(rows_[i]);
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

AgentsPage::AgentsPage(InterfaceEngine& engine, QWidget* parent) : FormPage(parent) {
    FormSection* section = addSection(AgentsPageModel::header);
    // The header reads as a sentence: the callout size at regular weight, secondary, wrapping.
    QLabel* header = section->headerLabel();
    header->setFont(quorFont(12));
    header->setWordWrap(true);
    setTextColor(header, secondaryColor(palette()));
    new AgentRows(engine, *section);
}

} // namespace quor
