#include "Quor/Interface/Widgets/AgentsPage.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>

namespace quor {

using namespace settingsrows;

AgentRows::AgentRows(InterfaceEngine& engine, const QString& header, QWidget* parent)
    : Section(header, parent), model_(engine) {
    std::array<AgentsPageModel::Row, 2> rows = model_.rows();
    QPointer<AgentRows> self(this);
    for (size_t i = 0; i < rows.size(); ++i) {
        QString name = QString::fromStdString(rows[i].title);
        auto* button = new QPushButton;
        button->setObjectName(name);
        buttons_[i] = button;
        addRow(labelledRow(name, "", button, &details_[i]));
        details_[i]->setObjectName(name + " detail");
        // The model settles what the press means from what the row shows now; the question it may ask is
        // modal, and nothing of the row is touched after it.
        AgentsPageModel::Agent agent = rows[i].agent;
        connect(button, &QAbstractButton::clicked, this, [self, agent] {
            if (self) self->model_.press(agent);
        });
    }
    changed_ = engine.changed.connect([this] { render(); });
    render();
}

void AgentRows::render() {
    std::array<AgentsPageModel::Row, 2> rows = model_.rows();
    for (size_t i = 0; i < rows.size(); ++i) {
        details_[i]->setText(QString::fromStdString(rows[i].detail));
        buttons_[i]->setText(QString::fromStdString(rows[i].button));
    }
}

AgentsPage::AgentsPage(InterfaceEngine& engine, QWidget* parent) : Page(parent) {
    auto* rows = new AgentRows(engine, AgentsPageModel::header);
    // The header reads as a sentence: the callout size at regular weight, secondary.
    QLabel* header = rows->headerLabel();
    header->setFont(systemFont(12));
    QPalette palette = header->palette();
    palette.setColor(QPalette::WindowText, secondary(*this));
    header->setPalette(palette);
    addSection(rows);
}

} // namespace quor
