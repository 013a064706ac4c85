#pragma once

#include <optional>

namespace quorkit::MusicBetaFeel {

// The feel setting of the direct music look.
inline constexpr const char* key = "musicBetaFeel";
inline constexpr double standard = 0.5;

struct Look {
    double dark;
    double punch;
    friend bool operator==(const Look&, const Look&) = default;
};

// The stored feel clamped to 0...1; the standard feel when nothing (or a non-finite number) is stored.
double start(std::optional<double> stored);

// The two look parameters of the direct music engine: dark falls through 0.6, 0.45, 0.3 and punch rises
// through 0.4, 0.8, 1.0 at feel 0, 0.5 and 1; dark between beats forces dark to 0. A NaN feel counts as the
// standard.
Look look(double feel, bool darkBetweenBeats);

} // namespace quorkit::MusicBetaFeel
