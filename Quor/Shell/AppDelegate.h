#pragma once

#include "Platform/Core/Liveness.h"
#include "Platform/Core/MainLoop.h"
#include "Platform/Desktop/Application.h"
#include "Quor/Shell/MenuIcon.h"
#include "Quor/Shell/ShellParts.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quor {

// The application's delegate: the launch in its fixed order, the URLs (held while launching, then turned into
// calls of the light engine), reopen and termination. It owns the engine and the status panel for the run.
// Main thread only.
//
// Launch order: accessory policy; the LED gate (without the LED and without "--demo": the no-logo window, no
// panel, and every URL ignored); status panel; updater; engine launch; the control's stored state; hot key;
// usage report; termination signals; the first window; then the URL held during launch.
class AppDelegate {
public:
    struct Parts {
        platform::Application* application = nullptr;
        URLEvents* urls = nullptr;
        std::function<std::unique_ptr<StatusPanelHost>()> makeStatusPanel;
        HotKeyService* hotKey = nullptr;
        FirstWindows* windows = nullptr;
        MenuIcon* menuIcon = nullptr;
        std::function<void()> startUpdater;
        std::function<void()> startUsageReport;
        // Makes the first of SIGTERM, SIGINT and SIGHUP run fn on the main loop, once, and then end the
        // process with status 0.
        std::function<void(std::function<void()> fn)> handleTermination;
    };

    static constexpr double kWelcomeDelay = 0.6;
    static constexpr int kWelcomeTries = 5;
    static constexpr double kIconDelay = 1.0;
    static constexpr int kIconTries = 3;

    // Registers with the application's life-cycle events; nothing else happens until they come.
    AppDelegate(std::shared_ptr<ShellEngine> engine, Parts parts);
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // One URL from outside. Before the launch ends only the last one is kept; an unusable one is dropped.
    void handleURL(const std::string& url);
    // The user opened the running application again.
    void reopen();

    ShellEngine& engine() { return *engine_; }
    StatusPanelHost* statusPanel() { return statusPanel_.get(); }
    bool launched() const { return launched_; }

private:
    void willFinishLaunching();
    void didFinishLaunching();
    void willTerminate();
    void handle(const std::string& url);
    bool ledGate() const;
    void publishControlState();
    void showFirstWindow();
    void showWelcomeMenu(int tries);
    void showSettingsIfIconHidden(int tries);
    bool iconCheck();

    std::shared_ptr<ShellEngine> engine_;
    Parts parts_;
    std::unique_ptr<StatusPanelHost> statusPanel_;
    bool launched_ = false;
    std::optional<std::string> linkDuringLaunch_;
    std::vector<platform::TimerHandle> retries_;
    platform::Liveness life_;
};

} // namespace quor
