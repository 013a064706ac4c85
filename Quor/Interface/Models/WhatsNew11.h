#pragma once

#include "Quor/Interface/Models/InterfaceEngine.h"

#include <string>
#include <vector>

namespace quor {

// What the what's-new window of version 1.1 shows and does. Whether the user had signed up is read once, when
// the window is built: after a sign-up inside the window its block stays and shows its own thanks.
class WhatsNew11Model {
public:
    struct Row {
        std::string symbol;
        std::string title;
        std::string text;
    };

    static constexpr const char* kTitle = "Velaquor 1.1";
    static constexpr const char* kSubtitle = "Here's what's new.";
    static constexpr const char* kSignupTitle = "Want an email when there's something new?";

    explicit WhatsNew11Model(InterfaceEngine& engine);

    // The first row, with its switch-on button beside it.
    static Row lidClosedRow();
    // The other four rows, in order; the hot key's row names the current hot key (⌃⌘B when none is set).
    std::vector<Row> rows() const;
    // The lid-closed light is on: "On" instead of the button.
    bool lidClosedOn() const { return engine_.state().litWithLidClosed; }
    // The button: the engine asks with its own alert and publishes the new value only when the user agrees.
    void turnOn() { engine_.setLitWithLidClosed(true); }
    bool showsSignup() const { return !wasSignedUp_; }
    std::string feedbackURL() const;

private:
    InterfaceEngine& engine_;
    const bool wasSignedUp_;
};

} // namespace quor
