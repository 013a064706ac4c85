#pragma once

#include "Quor/Interface/Models/InterfaceEngine.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quor {

// The address check of the newsletter sign-up, over UTF-8 text. White space is Unicode's White_Space set (a
// no-break space or an ideographic space counts, as a line break does), so a pasted address trims and checks
// the way a person reads it.
namespace EmailCheck {

inline constexpr size_t kMaxLength = 254; // characters, the longest address a mail path carries

bool isWhiteSpace(char32_t c);
// Both ends cut of white space; the inside is kept as it is.
std::string trimmed(std::string_view text);
// One or more characters other than "@" and white space, "@", one or more such characters, a dot, and at
// least two characters other than "@", white space and dot; at most kMaxLength characters. Invalid UTF-8
// counts as no address.
bool looksLikeAddress(std::string_view text);

} // namespace EmailCheck

// The e-mail field with its Sign Up button and confirmation: the state machine behind every sign-up view (the
// no-logo window, the settings' General page, the 1.1 window, the menu's nudge). The view owns the text; the
// model decides what shows and sends at most one request at a time. A request's answer that arrives after the
// model is gone is dropped.
class EmailSignupModel {
public:
    enum class Phase { invalid, idle, sending, done };
    struct State {
        Phase phase = Phase::idle;
        std::string message; // with invalid only
        bool operator==(const State&) const = default;
    };
    // What the view shows below the heading.
    enum class Shows { signedUpBefore, thanks, form };

    static constexpr const char* kBadAddress = "That doesn't look like an email address.";
    static constexpr const char* kFailed = "Couldn't sign you up. Check your connection and try again.";
    static constexpr const char* kSignedUpBefore = "You're signed up for Velaquor news.";
    static constexpr const char* kThanks = "You're in. Thanks for signing up.";
    static constexpr const char* kPrompt = "you@example.com";

    EmailSignupModel(InterfaceEngine& engine, std::string title);
    ~EmailSignupModel();
    EmailSignupModel(const EmailSignupModel&) = delete;
    EmailSignupModel& operator=(const EmailSignupModel&) = delete;

    const State& state() const { return state_; }
    const std::string& text() const { return text_; }
    // "emailSignedUp", as stored now.
    bool signedUp() const;
    Shows shows() const;
    // The heading, or nullopt when none shows (no title, or the signed-up label instead of the form).
    std::optional<std::string> heading() const;
    // Sign Up: off while sending and while the field holds no character at all (spaces count).
    bool canSubmit() const { return state_.phase != Phase::sending && !text_.empty(); }

    // The field's text changed: it is kept untrimmed, and an error message goes away.
    void edit(std::string text);
    // Return in the field or Sign Up. While a request is out this does nothing: one request at a time.
    void submit();

    // After each change of state (not for edits that change nothing but the text).
    std::function<void()> onChange;
    // After a confirmed sign-up, once "emailSignedUp" is stored.
    std::function<void()> onSignedUp;

private:
    void setState(State state);
    void finished(bool accepted);

    InterfaceEngine& engine_;
    std::string title_;
    std::string text_;
    State state_;
    // Shared with the request's answer, which may come after this model is gone.
    std::shared_ptr<EmailSignupModel*> self_;
};

} // namespace quor
