#pragma once

#include "Platform/Core/Signal.h"
#include "Quor/Shell/StatusPanel.h"

#include <vector>

namespace shelltest {

// The light engine as the status panel sees it, set by the test. Like the engine, it notifies before it
// stores a change; switching the logo off makes the light off.
class FakeStatusEngine final : public quor::StatusPanel::Engine {
public:
    using Light = quor::LogoController::Light;

    quor::LogoController::Light light() const override { return light_; }
    quor::Effect effect() const override { return effect_; }
    bool hasLogo() const override { return hasLogo_; }
    bool logoOff() const override { return logoOff_; }
    void setLogoTurnedOff(bool off) override {
        switches.push_back(off);
        change([&] {
            logoOff_ = off;
            light_ = off ? Light::off : Light::steady;
        });
    }
    platform::Connection onWillChange(std::function<void()> fn) override {
        return willChange_.connect(std::move(fn));
    }

    void setLight(Light light, quor::Effect effect = quor::Effect::steady) {
        change([&] {
            light_ = light;
            effect_ = effect;
        });
    }
    void setHasLogo(bool has) {
        change([&] { hasLogo_ = has; });
    }
    void setLogoOff(bool off) {
        change([&] { logoOff_ = off; });
    }
    // A change of a value the icon does not show.
    void touch() {
        change([] {});
    }

    std::vector<bool> switches;

private:
    template <class F> void change(F apply) {
        willChange_.emit();
        apply();
    }

    Light light_ = Light::steady;
    quor::Effect effect_ = quor::Effect::steady;
    bool hasLogo_ = true;
    bool logoOff_ = false;
    platform::Signal<> willChange_;
};

} // namespace shelltest
