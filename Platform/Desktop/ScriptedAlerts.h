#pragma once

#include "Platform/Desktop/Alerts.h"

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// Alerts answered from a script, for tests and for runs without windows: records each alert and beep, answers
// from a queue, and can run the main loop for a while during the "modal run", as the real one does.
class ScriptedAlerts final : public Alerts {
public:
    struct Reply {
        int button = 0;
        bool suppressed = false;
        // Loop time that passes while the alert is up (the runLoop function makes it pass).
        double modalSeconds = 0;
    };

    // activate runs before each alert; runLoop(seconds) runs the main loop for that long (for the virtual
    // loop, its advance).
    explicit ScriptedAlerts(std::function<void()> activate = {}, std::function<void(double)> runLoop = {})
        : activate_(std::move(activate)), runLoop_(std::move(runLoop)) {}

    void answer(Reply reply) { replies_.push_back(reply); }
    // Alerts with no reply queued close without a button (-1).
    AlertAnswer runModal(const AlertRequest& request) override;
    void beep() override { events_.push_back("beep"); }

    const std::vector<AlertRequest>& shown() const { return shown_; }
    // "activate", "alert <message>", "answered <index>" and "beep" in order.
    const std::vector<std::string>& events() const { return events_; }
    size_t unanswered() const { return unanswered_; }
    size_t pendingReplies() const { return replies_.size(); }

private:
    std::function<void()> activate_;
    std::function<void(double)> runLoop_;
    std::deque<Reply> replies_;
    std::vector<AlertRequest> shown_;
    std::vector<std::string> events_;
    size_t unanswered_ = 0;
};

} // namespace platform
