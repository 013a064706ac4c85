/*
 * Checks a typed address and carries a sign-up from the field to its answer. submit() trims and
 * tests the text, enters the sending phase and hands the address to the engine; the answer reaches
 * finished(), which ends in done or in invalid with a message. State changes go through
 * setState(), whose callback may drop the model, so the slot behind self_ tells later code whether
 * the model still exists.
 */
#include "Quor/Interface/Models/EmailSignup.h"

#include <vector>

namespace quor {

namespace {

// The text's code points with where each starts; nullopt for invalid UTF-8 (overlong forms, surrogates, cut
// sequences).
struct CodePoint {
    char32_t value;
    size_t offset;
    size_t length;
};

std::optional<std::vector<CodePoint>> decoded(std::string_view text) {
    std::vector<CodePoint> out;
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        size_t length = 0;
        char32_t value = 0;
        if (lead < 0x80) {
            length = 1;
            value = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            value = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            value = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            value = lead & 0x07;
        } else {
            // Reached by a continuation byte without a lead, by 0xC0 and 0xC1, which could only
            // begin overlong forms, and by 0xF5 upward, which lies beyond Unicode's range.
            return std::nullopt;
        }
        // Tested before the loop below reads ahead, so a cut sequence is never read past the end
        // of the text.
        if (i + length > text.size()) return std::nullopt;
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return std::nullopt;
            // Each continuation byte adds six bits: for 0xC3 0xA9 the value goes from 0x03 to
            // 0xE9.
            value = (value << 6) | (next & 0x3F);
        }
        // Two-byte forms need no test, since a lead of at least 0xC2 already gives 0x80 or more.
        const bool overlong = (length == 3 && value < 0x800) || (length == 4 && value < 0x10000);
        if (overlong || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
        out.push_back({value, i, length});
        i += length;
    }
    return out;
}

} // namespace

bool EmailCheck::isWhiteSpace(char32_t c) {
    // Unicode's White_Space property, whole.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string EmailCheck::trimmed(std::string_view text) {
    auto points = decoded(text);
    // Invalid UTF-8 comes back unchanged, and looksLikeAddress() then refuses it.
    if (!points) return std::string(text);
    size_t first = 0, last = points->size();
    while (first < last && isWhiteSpace((*points)[first].value))
        ++first;
    while (last > first && isWhiteSpace((*points)[last - 1].value))
        --last;
    // With empty or all-blank text, first has run up to last and there may be no code point to
    // index below.
    if (first == last) return {};
    const size_t begin = (*points)[first].offset;
    const size_t end = (*points)[last - 1].offset + (*points)[last - 1].length;
    return std::string(text.substr(begin, end - begin));
}

bool EmailCheck::looksLikeAddress(std::string_view text) {
    auto points = decoded(text);
    if (!points || points->empty() || points->size() > kMaxLength) return false;
    // The size stands for "no @ found yet", as no index can equal it.
    size_t at = points->size();
    for (size_t i = 0; i < points->size(); ++i) {
        const char32_t c = (*points)[i].value;
        if (isWhiteSpace(c)) return false;
        if (c == '@') {
            if (at != points->size()) return false; // a second "@"
            at = i;
        }
    }
    if (at == points->size() || at == 0) return false;
    // After the "@": something, a dot, then two or more characters none of which is a dot.
    size_t lastDot = points->size();
    // Walks back from the end and stops just after the "@", so a dot before it is never taken.
    for (size_t i = points->size(); i-- > at + 1;)
        if ((*points)[i].value == '.') {
            lastDot = i;
            break;
        }
    if (lastDot == points->size()) return false;
    return lastDot > at + 1 && points->size() - lastDot - 1 >= 2;
}

EmailSignupModel::EmailSignupModel(InterfaceEngine& engine, std::string title)
    : engine_(engine), title_(std::move(title)), self_(std::make_shared<EmailSignupModel*>(this)) {}

EmailSignupModel::~EmailSignupModel() {
    *self_ = nullptr;
}

bool EmailSignupModel::signedUp() const {
    return engine_.flag("emailSignedUp");
}

EmailSignupModel::Shows EmailSignupModel::shows() const {
    // The phase matters because a sign-up just made has stored the flag too, but is in done and
    // shows the thanks.
    if (signedUp() && state_.phase == Phase::idle) return Shows::signedUpBefore;
    if (state_.phase == Phase::done) return Shows::thanks;
    return Shows::form;
}

std::optional<std::string> EmailSignupModel::heading() const {
    if (title_.empty() || shows() == Shows::signedUpBefore) return std::nullopt;
    return title_;
}

void EmailSignupModel::edit(std::string text) {
    text_ = std::move(text);
    // Only an error is reset, so typing while a request is out can't reopen submit().
    if (state_.phase == Phase::invalid) setState({Phase::idle, {}});
}

void EmailSignupModel::submit() {
    if (state_.phase == Phase::sending) return;
    const std::string address = EmailCheck::trimmed(text_);
    if (!EmailCheck::looksLikeAddress(address)) {
        setState({Phase::invalid, kBadAddress});
        return;
    }
    setState({Phase::sending, {}});
    engine_.subscribeEmail(address, [self = self_](bool accepted) {
        if (EmailSignupModel* model = *self) model->finished(accepted);
    });
}

void EmailSignupModel::finished(bool accepted) {
    // A view refresh may drop this model on the way; each step checks it is still there.
    const std::shared_ptr<EmailSignupModel*> self = self_;
    if (!accepted) {
        setState({Phase::invalid, kFailed});
        return;
    }
    // The stored fact first: it must not depend on the view living through its own refresh.
    engine_.setFlag("emailSignedUp");
    setState({Phase::done, {}});
    // The local share outlives the model, so the slot can be tested here before a member is read.
    if (*self && onSignedUp) onSignedUp();
}

void EmailSignupModel::setState(State state) {
    if (state == state_) return;
    state_ = std::move(state);
    if (onChange) onChange();
}

} // namespace quor
