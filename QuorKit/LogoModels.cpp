/*
 * Judges a model identifier by text alone. knownWithout() asks the positive list first, then the
 * family prefixes, then the two numbers after "Mac". An identifier it cannot parse gives false,
 * which leaves the model open.
 */
#include "QuorKit/LogoModels.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quorkit::LogoModels {

namespace {

// A decimal integer with an optional leading sign and nothing else.
std::optional<int64_t> decimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // from_chars takes a minus of its own, so a digit is required here; otherwise "--5" would pass
    // as 5.
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return negative ? -value : value;
}

} // namespace

const std::unordered_set<std::string>& withLogo() {
    static const std::unordered_set<std::string> models{"Mac17,10", "Mac17,11", "Mac17,12", "Mac17,13"};
    return models;
}

bool knownWithout(const std::string& model) {
    if (withLogo().contains(model)) return false;
    static const char* const families[] = {"MacBookPro", "MacBookAir", "MacBook", "iMac", "Macmini", "MacPro", "Xserve"};
    // Must come before the numeric part: "MacBookPro18,1" also starts with "Mac", but its
    // remainder is no number and would give false.
    for (const char* family : families)
        if (model.starts_with(family)) return true;
    if (!model.starts_with("Mac")) return false;

    std::string_view rest = std::string_view(model).substr(3);
    size_t comma = rest.find(',');
    if (comma == std::string_view::npos) return false;
    auto major = decimal(rest.substr(0, comma));
    auto minor = decimal(rest.substr(comma + 1));
    if (!major || !minor) return false;
    // Mac16,1 and Mac17,9 are ruled out, while Mac17,14 and Mac18,2 stay open.
    if (*major < 17) return true;
    if (*major == 17) return *minor < 10;
    return model == "Mac18,1";
}

} // namespace quorkit::LogoModels
