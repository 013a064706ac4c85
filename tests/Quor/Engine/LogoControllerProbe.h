/*
 * Forwards tests to the controller's inner fields and steps while holding no state of its own
 * beyond a reference. Readers return what a field holds at that moment, so a value has to be read
 * again after the loop has moved on. Setters put a value straight into the field without running
 * code that would react to it, so a test sets first and then launches, renders or calls the step
 * whose outcome it wants to see.
 */
#pragma once

#include "Quor/Engine/LogoController.h"

namespace quor {

// The tests' window on the controller's private state and steps.
class LogoControllerProbe {
public:
    // The probe does not extend the controller's life, so it must not be used after the controller
    // is gone.
    explicit LogoControllerProbe(LogoController& c) : c_(c) {}

    // State.
    std::optional<int64_t> directGeneration() const { return c_.directGeneration_; }
    // A breath that restarts gets a generation equal to this counter, so comparing the two shows
    // whether the running chain is the latest.
    int64_t motionCounter() const { return c_.motionCounter_; }
    std::optional<Effect::Motion> directMotion() const { return c_.directMotion_; }
    std::optional<double> appliedNits() const { return c_.appliedNits_; }
    double lastLevelWrite() const { return c_.lastLevelWrite_; }
    bool levelDirty() const { return c_.levelDirty_; }
    void setLevelDirty(bool dirty) { c_.levelDirty_ = dirty; }
    bool levelKept() const { return c_.levelKept_; }
    std::optional<double> keptNits() const { return c_.keptNits_; }
    bool holdLit() const { return c_.holdLit_; }
    double followFull() const { return c_.followFull_; }
    int followOver() const { return c_.followOver_; }
    bool following() const { return c_.followTimer_.active(); }
    quorkit::FadeSpring springInUse() const { return c_.springInUse_; }
    bool frameRuns() const { return c_.frameRuns(); }
    bool directRuns() const { return c_.directRuns(); }
    int64_t frame() const { return c_.frame_; }
    double outputLevel() const { return c_.outputLevel_; }
    bool displayAsleep() const { return c_.displayAsleep_; }
    bool screenLocked() const { return c_.screenLocked_; }
    bool systemSleeping() const { return c_.systemSleeping_; }
    bool shuttingDown() const { return c_.shuttingDown_; }
    bool externalDisplay() const { return c_.externalDisplay_; }
    bool onBattery() const { return c_.onBattery_; }
    bool launchLevelPending() const { return c_.launchLevelPending_; }
    bool hasChannel() const { return c_.channel_ != nullptr; }
    // Ownership stays with the controller, so the pointer goes stale once setBackend replaces the
    // backend; it is null while there is none.
    LogoBackend* backend() const { return c_.backend_.get(); }
    double previewTop() const { return c_.previewTop_; }
    // Agents.
    bool alertShowing() const { return c_.alertShowing_; }
    uint32_t alertAssertion() const { return c_.alertAssertion_; }
    bool alertTimerRuns() const { return c_.alertTimer_.active(); }
    // Looks up with find because operator[] would insert an entry for an unknown agent and so
    // change the state being tested. An entry whose timer has ended counts as not armed.
    bool timeoutArmed(const std::string& agent) const {
        auto it = c_.workingTimeouts_.find(agent);
        return it != c_.workingTimeouts_.end() && it->second.active();
    }
    size_t agentsWithSignsOfLife() const { return c_.agentsWithSignsOfLife_.size(); }
    // Lid-closed light and screen follow.
    bool keepingAwake() const { return c_.keepingAwake_; }
    uint32_t closedAssertion() const { return c_.closedAssertion_; }
    bool lidOverridden() const { return c_.lidOverridden_; }
    std::optional<int64_t> closedSince() const { return c_.closedSince_; }
    bool closedTimeUp() const { return c_.closedTimeUp_; }
    bool lockedWhileClosed() const { return c_.lockedWhileClosed_; }
    std::optional<double> closedLockDelay() const { return c_.closedLockDelay_; }
    bool screenFollowRuns() const { return c_.screenFollowTimer_.active(); }
    // Counts running timers rather than entries: with three in the container and one of them
    // active, the result is 1.
    size_t liveCycleTimers() const {
        size_t n = 0;
        for (const auto& t : c_.cycleTimers_) n += t.active() ? 1 : 0;
        return n;
    }

    // Settings a later part of the engine changes; the tests set them directly.
    void setPaused(bool paused) { c_.paused_ = paused; }
    // Before launch: attach keeps a backend it finds, so a test can put its own output in place of the ring.
    void setBackend(std::unique_ptr<LogoBackend> backend) { c_.backend_ = std::move(backend); }
    void setAlertShowing(bool showing) { c_.alertShowing_ = showing; }
    // What the observers and the settings check would have seen.
    void setSystemSleeping(bool sleeping) { c_.systemSleeping_ = sleeping; }
    void setDisplayAsleep(bool asleep) { c_.displayAsleep_ = asleep; }
    void setScreenLocked(bool locked) { c_.screenLocked_ = locked; }
    void setExternalDisplay(bool external) { c_.externalDisplay_ = external; }
    // Gives a changeable reference; after a change such as started, the test calls publishAgents
    // itself so that the controller takes it up.
    quorkit::AgentActivity& agents() { return c_.agents_; }
    void publishAgents() { c_.publishAgents(); }

    // Steps.
    void runCycle(int64_t generation, std::optional<int64_t> anchorNs) { c_.runCycle(generation, anchorNs); }
    // Starts a new chain on the running direct path, as a motion change does.
    void newChain() { c_.newChain(); }
    void startFollowing(int64_t generation, const Effect::Motion& motion, std::function<double(double)> curve) {
        c_.startFollowing(generation, motion, std::move(curve));
    }
    void stopFollowing() { c_.stopFollowing(); }
    void applyLevel() { c_.applyLevel(); }
    void checkLogoSetting() { c_.checkLogoSetting(); }
    void displaysChanged() { c_.displaysChanged(); }
    void render() { c_.render(); }
    void checkClosedLimits() { c_.checkClosedLimits(); }
    void readScreenLevel() { c_.readScreenLevel(); }

private:
    // A reference, so the probe cannot be pointed at another controller after construction.
    LogoController& c_;
};

} // namespace quor
