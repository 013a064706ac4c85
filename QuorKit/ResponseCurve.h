#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace quorkit {

// How the logo's light, read back from its PWM channel as a fraction, answers the level given to a light
// output: points sorted by level, the light non-decreasing when made by make().
class ResponseCurve {
public:
    struct Point {
        float level = 0;  // the level given to the output, 0...1
        double light = 0; // the logo's read-back light, 0...1
        friend bool operator==(const Point&, const Point&) = default;
    };

    // Sorted by level (stably: equal levels keep their order), the light made non-decreasing by a running
    // maximum. nullopt for fewer than two points. A point that is not a number says nothing about the light
    // and is left out before the count.
    static std::optional<ResponseCurve> make(std::vector<Point> points);

    const std::vector<Point>& points() const { return points_; }
    // The last point's light; 0 when empty.
    double maxLight() const;
    // The first point's level; 0 when empty.
    float sweptFrom() const;
    // The light rose by more than 0.003 and by more than 5 % of the last light.
    bool moves() const;
    // The highest level at which the light has not yet risen by 3 % of its swing; the first level when the
    // curve does not move.
    float floor() const;
    // Linear between the points, the first and last light beyond them.
    double light(float level) const;
    // The level between from and to at which the light is the fraction shape of the way between the lights at
    // from and to; straight between from and to when those lights do not rise.
    float level(float shape, float from, float to) const;

    // The stored form: {"points": [{"level": <32-bit float>, "light": <64-bit float>}, ...]} in the curve's
    // order, each level in the shortest text that reads back as the same float. nullopt when a value is not a
    // number (JSON holds none).
    std::optional<std::vector<uint8_t>> toJSON() const;
    // The stored form back. nullopt when the text is not that shape (a missing key or a wrong type fails the
    // whole decode) or when the points are not a curve this system makes: levels not sorted, or a level or
    // light outside 0...1. A stored curve is outside data and is never trusted to be one.
    static std::optional<ResponseCurve> fromJSON(const std::vector<uint8_t>& data);

    friend bool operator==(const ResponseCurve&, const ResponseCurve&) = default;

private:
    explicit ResponseCurve(std::vector<Point> points) : points_(std::move(points)) {}
    std::vector<Point> points_;
};

} // namespace quorkit
