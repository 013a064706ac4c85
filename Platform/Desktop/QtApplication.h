#pragma once

#include "Platform/Desktop/Application.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// The application object on Qt: a QApplication when there is a display to show windows on, else a
// QCoreApplication (a headless run: no windows, tray or hot key, but the main loop, URLs and signals work).
// Make it first on the main thread, before the QtMainLoop; drop it last.
class QtApplication final : public Application {
public:
    // The autostart entry starts the application with this argument (or sets the variable to 1).
    static constexpr const char* kLoginArgument = "--launched-at-login";
    static constexpr const char* kLoginVariable = "VELAQUOR_LAUNCHED_AT_LOGIN";

    // A display is at hand when DISPLAY or WAYLAND_DISPLAY is set, or QT_QPA_PLATFORM names a platform
    // (offscreen included).
    static bool displayAvailable();

    QtApplication(int& argc, char** argv, bool withDisplay);
    ~QtApplication() override;
    QtApplication(const QtApplication&) = delete;
    QtApplication& operator=(const QtApplication&) = delete;

    bool hasDisplay() const { return withDisplay_; }

    void on(Event event, std::function<void()> handler) override;
    void activate() override;
    // Will-terminate runs now (once), then the event loop ends with status 0 on its next turn.
    void terminate() override;
    // Linux has no Dock: recorded in calls() and otherwise nothing.
    void setAccessoryPolicy() override;
    std::string iconName() const override { return "velaquor"; }
    bool launchedAtLogin() const override { return atLogin_; }

    // Runs will-finish and then did-finish, once; the caller does it on the loop's first turn.
    void finishLaunching();
    // The user opened the application again.
    void sendReopen();
    const std::vector<std::string>& calls() const { return calls_; }

private:
    void send(Event event);

    struct Qt;
    std::unique_ptr<Qt> qt_;
    bool withDisplay_;
    bool atLogin_ = false;
    bool launched_ = false;
    bool terminating_ = false;
    std::vector<std::pair<Event, std::function<void()>>> handlers_;
    std::vector<std::string> calls_;
};

} // namespace platform
