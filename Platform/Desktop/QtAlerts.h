#pragma once

#include "Platform/Desktop/Alerts.h"

#include <functional>

namespace platform {

// Alerts as QMessageBox::exec. Socket notifiers run inside it, so the Qt main loop's timers fire while it is
// up.
class QtAlerts final : public Alerts {
public:
    // activate brings the application forward before each alert.
    explicit QtAlerts(std::function<void()> activate = {}) : activate_(std::move(activate)) {}
    AlertAnswer runModal(const AlertRequest& request) override;
    void beep() override;

private:
    std::function<void()> activate_;
};

} // namespace platform
