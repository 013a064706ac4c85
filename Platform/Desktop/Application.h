#pragma once

#include <functional>
#include <string>
#include <vector>

namespace platform {

// The application object: its life-cycle events, activation, termination and icon. The shell installs the Qt
// one; engine code that shows alerts or quits reaches it through the services set (null outside the running
// application, and the caller's no-op path runs).
class Application {
public:
    enum class Event { willFinishLaunching, didFinishLaunching, reopen, willTerminate };

    virtual ~Application() = default;

    // Handlers run on the main loop, in registration order.
    virtual void on(Event event, std::function<void()> handler) = 0;
    // Brings the application to the front, ignoring other applications (best effort on a desktop that
    // refuses).
    virtual void activate() = 0;
    // Asks the application to end: will-terminate runs, then the event loop ends. Returns at once.
    virtual void terminate() = 0;
    // No Dock or task-bar entry: a status-item application.
    virtual void setAccessoryPolicy() = 0;
    // The application's icon, as a symbol or file name the alerts and windows can draw.
    virtual std::string iconName() const = 0;
    // Whether this run was started by the login item (the autostart entry marks it).
    virtual bool launchedAtLogin() const = 0;
};

// The application as tests and headless runs see it: records every call, and runs handlers when told.
class RecordingApplication final : public Application {
public:
    void on(Event event, std::function<void()> handler) override {
        handlers_.push_back({event, std::move(handler)});
    }
    void activate() override { calls.push_back("activate"); }
    void terminate() override {
        calls.push_back("terminate");
        ++terminations;
    }
    void setAccessoryPolicy() override { calls.push_back("accessory"); }
    std::string iconName() const override { return "velaquor"; }
    bool launchedAtLogin() const override { return atLogin; }

    // Runs the handlers of one event, as the application's event loop would.
    void send(Event event) {
        for (auto& [e, handler] : handlers_)
            if (e == event && handler) handler();
    }

    std::vector<std::string> calls;
    int terminations = 0;
    bool atLogin = false;

private:
    std::vector<std::pair<Event, std::function<void()>>> handlers_;
};

} // namespace platform
