#pragma once

#include "Platform/Core/Connection.h"
#include "Quor/Interface/Models/AgentsPageModel.h"
#include "Quor/Interface/Widgets/Form.h"

#include <QObject>

#include <array>

class QPushButton;

namespace quor {

// The two agents' connection rows, added to a form section: a row per agent with its state line and its
// Connect or Disconnect button. The Agents page shows them under its header; the General page of a Mac
// without the LED adds them to a section of its own the same way. The rows' owner is the section. Object
// names for tests: "Claude Code" and "Codex" on the rows, "Claude Code button" and "Codex button" on the
// buttons.
class AgentRows final : public QObject {
public:
    AgentRows(InterfaceEngine& engine, FormSection& section);

private:
    void render();

    AgentsPageModel model_;
    platform::Connection changed_;
    std::array<FormRow*, 2> rows_{};
    std::array<QPushButton*, 2> buttons_{};
};

// The Agents page of the settings window: the agents' rows under a line on what the logo does for them.
class AgentsPage final : public FormPage {
public:
    explicit AgentsPage(InterfaceEngine& engine, QWidget* parent = nullptr);
};

} // namespace quor
