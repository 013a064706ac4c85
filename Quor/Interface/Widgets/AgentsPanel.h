#pragma once

#include "Platform/Core/Connection.h"
#include "Platform/Core/MainLoop.h"
#include "Quor/Interface/Models/AgentsPanelModel.h"

#include <QWidget>

#include <array>
#include <string>
#include <vector>

class QAbstractButton;
class QLabel;
class QPushButton;

namespace quor {

class StateRow;
class TintedSymbol;

// The agents block of the panel, shown under the mode tiles in the agents mode: whether Claude Code (and
// Codex, once it is installed or connected) is connected, with a "Connect" button while it is not; the three
// lights the logo shows for the agents, each row a click that tries that light on the logo (previewAgent)
// and, on the "Needs you" row while someone waits, a "Clear" link (clearAlert); and a hint. It redraws on
// every engine change and asks whether Codex is installed once a redraw. The rows' dots animate (at most 30
// frames a second, on the main loop) only while the panel is open (or a demo run) and this block is on
// screen.
//
// Width: the rows' highlight reaches StateRow::kReach (8) pt beyond the text on either side, and this widget
// holds that reach inside itself: its text starts 8 pt in. Place it 8 pt wider on each side than the panel's
// text column to keep the text aligned with the lines above it.
class AgentsPanel : public QWidget {
public:
    explicit AgentsPanel(InterfaceEngine& engine, QWidget* parent = nullptr);

    // For tests.
    bool animating() const { return timer_.active(); }
    StateRow* row(int index) const { return rows_[static_cast<size_t>(index)]; }
    QAbstractButton* clearLink() const { return clear_; }
    // The connection lines' Connect buttons in order (null for a line without one), and their titles.
    QPushButton* connectButton(int line) const;
    QString connectionTitle(int line) const;
    int connectionCount() const;
    QString hint() const;
    // The connection line's symbol name ("checkmark.circle.fill" when ready).
    std::string connectionSymbol(int line) const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    struct Line {
        QWidget* box;
        TintedSymbol* symbol;
        QLabel* title;
        QLabel* detail;
        QPushButton* connect;
        AgentsPanelView::Connection::Action action = AgentsPanelView::Connection::Action::none;
    };

    // One redraw: one look at the engine (and at the Codex folder).
    void refresh();
    void apply(const AgentsPanelView& view);
    void syncTimer();
    void tick();

    InterfaceEngine& engine_;
    AgentsPanelModel model_;
    std::vector<Line> lines_;
    std::array<StateRow*, 3> rows_{};
    QAbstractButton* clear_ = nullptr;
    QLabel* hint_ = nullptr;
    platform::TimerHandle timer_;
    platform::Connection changed_;
};

} // namespace quor
