#pragma once

#include "Quor/Engine/LogoController.h"

namespace quor {

// The settings and curve tests' window on the controller's private state and steps.
class LogoControllerSettingsProbe {
public:
    explicit LogoControllerSettingsProbe(LogoController& c) : c_(c) {}

    bool sweeping() const { return c_.sweep_.has_value(); }
    size_t sweepIndex() const { return c_.sweep_ ? c_.sweep_->index : 0; }
    size_t sweepReads() const { return c_.sweep_ ? c_.sweep_->points.size() : 0; }
    std::vector<float> sweepLevels() const { return c_.sweep_ ? c_.sweep_->levels : std::vector<float>{}; }

    bool paused() const { return c_.paused_; }
    void setPaused(bool paused) { c_.paused_ = paused; }
    // What a brightness test would have saved of the screen; no operation starts one.
    void setTestSaved(std::optional<float> level) { c_.testSaved_ = level; }

private:
    LogoController& c_;
};

} // namespace quor
