#pragma once

#include <vector>

namespace quorkit {

// A display's transfer table: one value per sample and channel.
struct GammaTable {
    std::vector<float> red;
    std::vector<float> green;
    std::vector<float> blue;

    // Every value of each channel multiplied by the factor.
    GammaTable scaled(float factor) const;
    // What a display accepts: three channels of the same, non-zero length.
    bool isApplicable() const;

    friend bool operator==(const GammaTable&, const GammaTable&) = default;
};

} // namespace quorkit
