/*
 * Reads registry properties into a plain record and derives the lit fraction from it: high 3 and
 * low 1 give 0.75 when enabled.
 */
#include "QuorKit/PWMReading.h"

namespace quorkit {

double PWMReading::light() const {
    double sum = high + low;
    // The negated comparison also sends a NaN sum to 0.
    if (!enabled || !(sum > 0)) return 0;
    return high / sum;
}

PWMReading PWMReading::fromProperties(const platform::Value::Dictionary& properties) {
    auto number = [&](const char* key) -> std::optional<double> {
        const platform::Value* v = properties.find(key);
        return v ? v->asNumber() : std::nullopt;
    };
    PWMReading reading;
    reading.high = number("high-period").value_or(0);
    reading.low = number("low-period").value_or(0);
    reading.enabled = number("enabled").value_or(0) != 0;
    return reading;
}

} // namespace quorkit
