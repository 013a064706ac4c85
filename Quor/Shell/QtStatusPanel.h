#pragma once

#include "Quor/Shell/StatusPanel.h"

#include <memory>

class QWidget;

namespace quor {

// The status panel on Qt: a frameless panel (platform::QtPanel) whose rounded background holds content,
// pinned to its top, and whose size follows the content's layout (every layout request of the content or of
// anything inside it). The status item comes from the installed status bar (platform::QtStatusBar in the
// application). Takes over content: the menu's view in the application; without content (the shell's own
// tests) the panel holds a small view that names the application and the light's state.
std::unique_ptr<StatusPanel> makeQtStatusPanel(std::unique_ptr<StatusPanel::Engine> engine,
                                               QWidget* content = nullptr, StatusPanel::Links links = {});

} // namespace quor
