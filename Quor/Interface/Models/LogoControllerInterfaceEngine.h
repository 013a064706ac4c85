#pragma once

#include "Platform/Core/Connection.h"
#include "Quor/Interface/Models/InterfaceEngine.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quor {

// The interface's engine in the application: the light engine and the shell's shared services (the hot key,
// the usage report, the updater, the menu icon and the panel's visibility). Their change notifications come
// before the change, so the state is taken anew on a later turn and `changed` goes out once for all of them.
class LogoControllerInterfaceEngine final : public InterfaceEngine {
public:
    explicit LogoControllerInterfaceEngine(std::shared_ptr<LogoController> controller);
    ~LogoControllerInterfaceEngine() override;

    const EngineState& state() const override { return state_; }
    LogoController& controller() const { return *controller_; }

    bool isDirect() const override;
    bool codexInstalled() const override;
    double previewLevel() override;
    bool flag(const std::string& key) const override;

    void setOn(bool on) override;
    void setLogoTurnedOff(bool off) override;
    void setRingOn(bool on) override;
    void setEffect(Effect effect) override;
    void setLogo(double level) override;
    void setScreen(double level) override;
    void refresh() override;
    void quit() override;

    void askAboutOpenAtLogin() override;
    void setOpenAtLogin(bool on) override;
    void setFullRange(bool on) override;
    void setQuitWithLogoOff(EngineState::QuitWithLogoOff value) override;
    void setBreatheSpeed(double speed) override;
    void setMusicStrobe(bool on) override;
    void setFastFlashing(bool on) override;
    void setMusicIntensity(double value) override;
    void setMusicBetaFeel(double feel) override;
    void setMusicBetaDark(bool on) override;

    void setLitWithLidClosed(bool on) override;
    void setLidClosed(EngineState::LidClosed choice) override;
    void setClosedLook(quorkit::ClosedLook look) override;
    void setClosedMinutes(int minutes) override;
    void setClosedOnPowerOnly(bool on) override;
    void setFollowsScreen(bool on) override;
    bool turnOnSleepLight() override;
    void previewSleepLight() override;

    void previewAgent(EngineState::AgentState state) override;
    void setClaudeCodeConnected(bool on) override;
    void setCodexConnected(bool on) override;
    bool confirmDisconnect(const std::string& agent) override;

    void setShortcut(std::optional<Shortcut> shortcut) override;
    void setUsageSharing(bool on) override;
    void setFlag(const std::string& key) override;
    bool openURL(const std::string& url) override;

    // ---- Menu panel ----
    void applyMusicBetaFeel() override;

    // Windows: the settings window and the hot-key recorder.
    void setShortcutSuspended(bool suspended) override;
    void setMenuBarShowsMode(bool on) override;
    void checkForUpdates() override;

    // Lid preview, agents panel and update banner.
    void clearAlert() override;

    // What's-new, no-logo and sign-up windows.
    SupportFacts supportFacts() const override;
    void countUsage(const std::string& counter) override;
    void setClassicMusic(bool on) override;
    void subscribeEmail(const std::string& email, std::function<void(bool)> done) override;
    int runAlert(const platform::AlertRequest& request) override;
    bool relaunch() override;
    void terminate() override;
    std::optional<std::string> logoLabScript() override;
    bool runLogoLab() override;

    // Takes the state now; the application never needs it, the tests do.
    void takeState();

private:
    void watchUpdater();
    void changeComing();

    std::shared_ptr<LogoController> controller_;
    EngineState state_;
    std::vector<platform::Connection> connections_;
    bool watchingUpdater_ = false;
    // Lid preview, agents panel and update banner: the process arguments, read once.
    bool demo_ = false;

    // The Logo Lab script, looked up on the first ask.
    std::optional<std::optional<std::string>> logoLab_;
    // Shared with the posted turn, which may outlive this object.
    std::shared_ptr<bool> pending_ = std::make_shared<bool>(false);
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace quor
