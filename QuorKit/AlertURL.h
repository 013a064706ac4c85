#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorkit {

// One agent event as a coding agent's hook reports it through a "velaquor://" URL.
struct AlertURL {
    enum class Kind { working, active, alert, clear };

    Kind kind = Kind::clear;
    // The agent's display name; only `clear` may come without one (then every agent's state is cleared). A
    // decoded name holding a control character (C0, DEL, C1), a line or paragraph separator or a
    // bidirectional override or isolate gives no name.
    std::optional<std::string> from;
    // For `alert`: the agent is also still busy (it asks in the middle of a task).
    bool stillWorking = false;

    // The parse of an agent URL; nothing for any other URL. URLs come from any local program, so anything
    // longer than kMaxLength, not UTF-8, holding control characters or a malformed escape gives nothing.
    static std::optional<AlertURL> parse(std::string_view url);

    static AlertURL working(std::string from) { return {Kind::working, std::move(from), false}; }
    static AlertURL active(std::string from) { return {Kind::active, std::move(from), false}; }
    static AlertURL alert(std::string from, bool stillWorking) {
        return {Kind::alert, std::move(from), stillWorking};
    }
    static AlertURL clear(std::optional<std::string> from = std::nullopt) {
        return {Kind::clear, std::move(from), false};
    }

    bool operator==(const AlertURL&) const = default;

    static constexpr size_t kMaxLength = 4096;
    // Names go into logs, lists and power-assertion names; longer ones are cut at a character boundary.
    static constexpr size_t kMaxNameBytes = 64;
    // The name of an agent that did not say who it is.
    static constexpr const char* kUnnamed = "An agent";
};

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF).
bool isValidUTF8(std::string_view text);
// The text cut to at most maxBytes without splitting a character; the text must be valid UTF-8.
std::string truncatedUTF8(std::string_view text, size_t maxBytes);

} // namespace quorkit
