#pragma once

#include "Quor/Interface/Models/InterfaceEngine.h"

#include <string>

namespace quor {

// What the no-logo window shows and does: the window the application shows at launch instead of its menu on
// a Mac without the logo LED.
class NoLogoModel {
public:
    static constexpr const char* kTitle = "This Mac's logo doesn't glow";
    static constexpr const char* kSubtitle = "Velaquor needs a MacBook Pro with the glowing logo.";
    static constexpr const char* kIntro =
        "Leave your email and I'll let you know\nwhen I make something for your Mac.";
    static constexpr const char* kSupportedLabel = "Supported MacBooks";
    // The profile link's label when the setting names none.
    static constexpr const char* kSocialLabel = "Follow along";
    static constexpr const char* kLogoGlowsLabel = "My logo does glow";
    static constexpr const char* kQuitLabel = "Quit";
    static constexpr const char* kSupportedPath = "/which-macbooks-have-a-glowing-logo";

    explicit NoLogoModel(InterfaceEngine& engine) : engine_(engine) {}

    // "My logo does glow" is offered only for a model not known to lack the LED.
    bool offersLogoGlows() const;
    std::string logoGlowsHelp() const;
    // The social-media link shows only when its address is set.
    bool showsSocial() const { return !engine_.supportFacts().socialAddress.empty(); }
    std::string socialLabel() const;

    bool openSupported();
    bool openSocial();
    // "My logo does glow": asks first; on "Use Anyway" stores "logoUseAnyway" (the next launch's check then
    // counts this Mac as having the LED), opens the prepared help mail, starts a fresh instance and ends this
    // one (a failed start is ignored). Cancel changes nothing.
    void useAnyway();
    void quit() { engine_.terminate(); }

private:
    InterfaceEngine& engine_;
};

} // namespace quor
