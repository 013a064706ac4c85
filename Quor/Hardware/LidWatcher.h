#pragma once

#include "Platform/Core/MainLoop.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace quor {

// The services of a process of its own (the watcher), which the process's set-up builds: installed while the
// object lives; run() turns the installed main loop until quit().
class ProcessServices {
public:
    virtual ~ProcessServices() = default;
    virtual void run() = 0;
    virtual void quit() = 0;
};

// The second process that guards lid-closed sleep while the application keeps the logo lit with the lid
// closed: once a second it judges the lid, the time, the battery and the heat, and sleeps the machine when
// the application has not; once the application is gone it gives lid-closed sleep back and ends. Runs on the
// installed main loop.
class LidWatcher {
public:
    // The application's process id. One that can name no other process (<= 0, or the watcher's own) is never
    // watched: the application counts as gone.
    explicit LidWatcher(int32_t applicationPid);
    LidWatcher(const LidWatcher&) = delete;
    LidWatcher& operator=(const LidWatcher&) = delete;

    // Called once, with status 0, when the watcher is done.
    std::function<void(int status)> onExit;

    // Starts judging: the watch loop while the application lives, else straight to the parent-gone loop.
    void begin();

    // The state of the current closing (boot time in nanoseconds), for whoever watches the watcher.
    std::optional<int64_t> closedSince() const { return closedSince_; }
    std::optional<int64_t> batterySince() const { return batterySince_; }
    bool fired() const { return fired_; }
    bool watching() const { return watching_; }

private:
    void watchPass();
    void reset();
    void sleepMachine();
    void parentGonePass();
    void parentGoneRound();
    bool applicationGone() const;
    void exit();
    // Boot time: a limit on the lid-closed minutes holds across sleep. Whole nanoseconds, so that a limit of
    // whole seconds is met on the pass that reaches it.
    static int64_t now();

    int32_t pid_;
    int32_t parentAtStart_ = 0;
    std::optional<int64_t> closedSince_;
    std::optional<int64_t> batterySince_;
    bool fired_ = false;
    bool watching_ = false;
    bool exited_ = false;
    platform::TimerHandle next_;
};

} // namespace quor
