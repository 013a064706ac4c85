/*
 * Maps an enclosure colour code to a lid finish, and finishes to and from text; enclosureCode()
 * extracts the optional code that lidFinish() takes.
 */
#include "QuorKit/LidFinish.h"

#include <charconv>

namespace quorkit {

const char* rawValue(LidFinish finish) {
    return finish == LidFinish::silver ? "silver" : "spaceBlack";
}

std::optional<LidFinish> lidFinishFromRaw(const std::string& raw) {
    for (LidFinish finish : kAllLidFinishes)
        if (raw == rawValue(finish)) return finish;
    return std::nullopt;
}

LidFinish lidFinish(std::optional<int64_t> enclosureCode) {
    return enclosureCode == 1 ? LidFinish::silver : LidFinish::spaceBlack;
}

std::optional<int64_t> enclosureCode(const std::optional<platform::Value>& answer) {
    if (!answer) return std::nullopt;
    if (answer->is(platform::Value::Kind::Int) || answer->is(platform::Value::Kind::Double) ||
        answer->is(platform::Value::Kind::Bool))
        return answer->asInteger();
    if (auto text = answer->asString()) {
        std::string_view s = *text;
        // from_chars reads a minus but no plus, so one plus is stripped by hand. The test below
        // then refuses "++5" and "+-5".
        bool plus = !s.empty() && s.front() == '+';
        if (plus) s.remove_prefix(1);
        if (s.empty() || s.front() == '+' || (plus && s.front() == '-')) return std::nullopt;
        int64_t value = 0;
        auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
        // Overflow sets error, and the end test refuses trailing text: "1x" gives no code rather
        // than 1.
        if (error != std::errc() || end != s.data() + s.size()) return std::nullopt;
        return value;
    }
    return std::nullopt;
}

} // namespace quorkit
