#pragma once

#include "Quor/Engine/LogoController.h"
#include "Quor/Shell/Analytics.h"
#include "Quor/Shell/ShellParts.h"

#include <memory>

namespace quor {

// The light engine as the delegate and the usage report see it: each call goes to the one LogoController.
class LogoControllerEngine final : public ShellEngine, public UsageSource {
public:
    // customShortcut answers whether the hot key service holds a shortcut; null: none.
    LogoControllerEngine(std::shared_ptr<LogoController> controller, std::function<bool()> customShortcut);

    LogoController& controller() { return *controller_; }

    // ShellEngine
    void launch() override { controller_->launch(); }
    void shutdown() override { controller_->shutdown(); }
    bool hasLogo() const override { return *controller_->hasLogo; }
    bool logoOff() const override { return *controller_->logoOff; }
    std::vector<std::string> workingAgents() const override { return *controller_->workingAgents; }
    void setOn(bool on) override { controller_->setOn(on); }
    void setLogoTurnedOff(bool off) override { controller_->setLogoTurnedOff(off); }
    void agentWorking(const std::string& from) override;
    void agentActive(const std::string& from) override;
    void raiseAlert(const std::string& from, bool stillWorking) override;
    void agentFinished(const std::string& from) override;
    void stopAllWorking() override { controller_->stopAllWorking(); }
    void refresh() override { controller_->refresh(); }
    void clearAlert() override { controller_->clearAlert(); }

    // UsageSource
    bool isOn() const override { return controller_->isOn(); }
    std::string effect() const override { return controller_->effect->rawValue(); }
    bool lidClosed() const override { return *controller_->lidClosed; }
    bool litWithLidClosed() const override { return *controller_->litWithLidClosed; }
    std::string closedLook() const override { return quorkit::rawValue(*controller_->closedLook); }
    double logo() const override { return *controller_->logo; }
    bool closedOnPowerOnly() const override { return *controller_->closedOnPowerOnly; }
    int64_t closedMinutes() const override { return *controller_->closedMinutes; }
    bool followsScreen() const override { return *controller_->followsScreen; }
    bool fullRange() const override { return *controller_->fullRange; }
    bool fastFlashing() const override { return *controller_->fastFlashing; }
    bool classicMusic() const override { return *controller_->classicMusic; }
    bool openAtLogin() const override { return *controller_->openAtLogin; }
    bool claudeCodeConnected() const override { return *controller_->claudeCodeConnected; }
    bool codexConnected() const override { return *controller_->codexConnected; }
    bool customShortcut() const override { return customShortcut_ && customShortcut_(); }
    bool menuIconHidden() const override;

private:
    std::shared_ptr<LogoController> controller_;
    std::function<bool()> customShortcut_;
};

} // namespace quor
