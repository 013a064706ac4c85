/*
 * Plays back alert replies first in, first out, logging the activation and the alert before a
 * reply is looked up.
 */
#include "Platform/Desktop/ScriptedAlerts.h"

namespace platform {

AlertAnswer ScriptedAlerts::runModal(const AlertRequest& request) {
    events_.push_back("activate");
    if (activate_) activate_();
    events_.push_back("alert " + request.message);
    shown_.push_back(request);
    if (replies_.empty()) {
        ++unanswered_;
        events_.push_back("answered -1");
        return {};
    }
    // Taken off the queue before the loop runs, so an alert raised during that time gets the next
    // reply.
    Reply reply = replies_.front();
    replies_.pop_front();
    if (reply.modalSeconds > 0 && runLoop_) runLoop_(reply.modalSeconds);
    events_.push_back("answered " + std::to_string(reply.button));
    return {reply.button, reply.suppressed};
}

} // namespace platform
