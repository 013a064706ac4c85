#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform {

struct AlertRequest {
    enum class Style { informational, warning };
    enum class Icon { application, none };

    std::string message;
    std::string informative;
    // In order; the first is the default (Return), one named "Cancel" answers Esc.
    std::vector<std::string> buttons;
    Style style = Style::informational;
    Icon icon = Icon::application;
    // A "Don't ask again" box under the text when set.
    std::optional<std::string> suppressionTitle = std::nullopt;
};

struct AlertAnswer {
    // The index of the chosen button; -1 when the alert closed without one.
    int button = -1;
    bool suppressed = false;
};

// Modal alerts. runModal activates the application first, then runs a nested loop until a button is chosen:
// main-loop timers and posts run meanwhile, so a caller re-checks its state after it returns. Main thread
// only.
class Alerts {
public:
    virtual ~Alerts() = default;
    virtual AlertAnswer runModal(const AlertRequest& request) = 0;
    virtual void beep() = 0;
};

} // namespace platform
