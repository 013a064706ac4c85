#pragma once

#include "Platform/Core/Connection.h"
#include "Quor/Interface/Models/AgentsPageModel.h"
#include "Quor/Interface/Widgets/SettingsPageRows.h"

#include <array>

class QLabel;
class QPushButton;

namespace quor {

// The two agents' connection rows, as one form section: a row per agent with its state line and its Connect
// or Disconnect button. The Agents page shows them under its header; the General page of a Mac without the
// LED can add the same section. Object names for tests: "Claude Code" and "Codex" on the buttons,
// "Claude Code detail" and "Codex detail" on the state lines.
class AgentRows final : public settingsrows::Section {
public:
    explicit AgentRows(InterfaceEngine& engine, const QString& header = {}, QWidget* parent = nullptr);

private:
    void render();

    AgentsPageModel model_;
    platform::Connection changed_;
    std::array<QLabel*, 2> details_{};
    std::array<QPushButton*, 2> buttons_{};
};

// The Agents page of the settings window: the agents' rows under a line on what the logo does for them.
class AgentsPage final : public settingsrows::Page {
public:
    explicit AgentsPage(InterfaceEngine& engine, QWidget* parent = nullptr);
};

} // namespace quor
