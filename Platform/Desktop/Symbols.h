#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::Symbols {

// The application's own monochrome symbols, by name ("sparkles", "gearshape", "apple.logo" for the logo
// mark, ...). QtSymbols.h draws them. Main thread only: the catalogue is loaded on first use.

struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
};

// Whether the catalogue has a symbol of that name.
bool has(std::string_view name);

// Every name in the catalogue, sorted.
std::vector<std::string> names();

// The size the symbol draws at a point size: pointSize high, as wide as its proportions make it. Nothing for
// an unknown name or a size that is not a positive finite number.
std::optional<Size> size(std::string_view name, double pointSize);

} // namespace platform::Symbols
