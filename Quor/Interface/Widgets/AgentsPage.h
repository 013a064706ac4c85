#pragma once

#include "Platform/Core/Connection.h"
#include "Quor/Interface/Models/AgentsPageModel.h"
#include "Quor/Interface/Widgets/Form.h"

#include <array>
#include <memory>

class QPushButton;

namespace quor {

struct SettingsPageContext;

// The two agents' connection rows as one row of a form section: a row per agent with its state line and its
// Connect or Disconnect button, a hairline between them. The Agents page shows them under its header; the
// General page of a Mac without the LED puts the same rows in a section of its own. Object names for
// tests: "Claude Code" and "Codex" on the rows, "Claude Code button" and "Codex button" on the buttons.
class AgentRows final : public QWidget {
public:
    explicit AgentRows(InterfaceEngine& engine, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;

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

// The settings window's factories: the Agents page, and the rows alone for the General page.
std::unique_ptr<QWidget> makeAgentsPage(SettingsPageContext& context);
std::unique_ptr<QWidget> makeAgentRows(InterfaceEngine& engine);

} // namespace quor
