/*
 * Holds a response curve of light against level and reads it in both directions. make() cleans and
 * sorts raw points, while fromJSON() restores a stored curve and refuses the whole input when a
 * check fails. light() interpolates from level to light; level() goes the other way, using light()
 * to find the light at both ends of its range. The searches walk upward from the first point, so
 * the points must stay sorted by level.
 */
#include "QuorKit/ResponseCurve.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace quorkit {

using Json = nlohmann::json;

namespace {

bool isFinite(const ResponseCurve::Point& p) {
    return std::isfinite(p.level) && std::isfinite(p.light);
}

// The shortest decimal text that reads back as the same value: a float written through a double would carry
// the double's digits ("0.10000000149011612" for 0.1f).
template <class T> void appendNumber(std::string& out, T value) {
    // to_chars writes no terminating zero, so the returned pointer marks the end; 64 characters
    // are ample for the shortest form of a float or double.
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

} // namespace

std::optional<ResponseCurve> ResponseCurve::make(std::vector<Point> points) {
    // Must run before the sort, because a NaN level would break the strict ordering the comparison
    // has to provide.
    std::erase_if(points, [](const Point& p) { return !isFinite(p); });
    std::stable_sort(points.begin(), points.end(),
                     [](const Point& a, const Point& b) { return a.level < b.level; });
    if (points.size() < 2) return std::nullopt;
    double m = -std::numeric_limits<double>::infinity();
    // A running maximum removes dips, so more level never means less light: 0.1, 0.3, 0.2, 0.5
    // becomes 0.1, 0.3, 0.3, 0.5.
    for (Point& p : points) {
        m = std::max(m, p.light);
        p.light = m;
    }
    return ResponseCurve(std::move(points));
}

double ResponseCurve::maxLight() const {
    return points_.empty() ? 0 : points_.back().light;
}

float ResponseCurve::sweptFrom() const {
    return points_.empty() ? 0 : points_.front().level;
}

bool ResponseCurve::moves() const {
    if (points_.empty()) return false;
    double last = points_.back().light;
    double swing = last - points_.front().light;
    // The swing must pass an absolute and a relative bound: 0.50 to 0.52 exceeds 0.003 but not 5 %
    // of 0.52, which is 0.026, so that curve counts as still.
    return swing > 0.003 && swing > 0.05 * last;
}

float ResponseCurve::floor() const {
    if (points_.empty()) return 0;
    float first = points_.front().level;
    if (!moves()) return first;
    double swing = points_.back().light - points_.front().light;
    // Finds the last level before the light clearly rises. With light from 0.1 to 0.9 the
    // threshold is 0.124, and the point before the first one above it is the floor.
    double threshold = points_.front().light + 0.03 * swing;
    auto above =
        std::find_if(points_.begin(), points_.end(), [&](const Point& p) { return p.light > threshold; });
    if (above == points_.begin() || above == points_.end()) return first;
    return std::prev(above)->level;
}

double ResponseCurve::light(float x) const {
    if (points_.empty()) return 0;
    if (x <= points_.front().level) return points_.front().light;
    if (x >= points_.back().level) return points_.back().light;
    size_t i = 1;
    // The negated comparison lets a NaN level run past the last point, where the next line catches
    // it, instead of stopping here and giving a NaN light.
    while (i < points_.size() && !(x <= points_[i].level))
        ++i;
    if (i >= points_.size()) return points_.back().light; // only for a level that is not a number
    const Point& a = points_[i - 1];
    const Point& b = points_[i];
    if (!(a.level < b.level)) return b.light;
    float ratio = (x - a.level) / (b.level - a.level);
    return a.light + (b.light - a.light) * static_cast<double>(ratio);
}

float ResponseCurve::level(float shape, float from, float to) const {
    double lo = light(from);
    double hi = light(to);
    // Without a gain in light there is nothing to invert, so shape moves the level itself: 0.5
    // between 0.2 and 0.6 gives 0.4.
    if (!(lo < hi)) return from + shape * (to - from);
    // Shape is a fraction of the light, not of the level: between light 0.2 and 0.8, shape 0.5
    // looks for light 0.5.
    double target = lo + (hi - lo) * static_cast<double>(shape);
    auto at = std::find_if(points_.begin(), points_.end(),
                           [&](const Point& p) { return from <= p.level && target <= p.light; });
    if (at == points_.end()) return to;
    if (at == points_.begin()) return std::max(from, at->level);
    // This point may lie below from, since the search only bounds the upper one; the final clamp
    // brings the result back into the range.
    const Point& a = *std::prev(at);
    const Point& b = *at;
    // A flat segment would divide by zero below, so its upper level is taken.
    if (!(a.light < b.light)) return std::min(to, std::max(from, b.level));
    double ratio = (target - a.light) / (b.light - a.light);
    // With a at level 0.2 and light 0.1, b at 0.4 and 0.5, and target 0.3, the ratio is 0.5 and
    // the level 0.3.
    float lev = a.level + (b.level - a.level) * static_cast<float>(ratio);
    return std::min(to, std::max(from, lev));
}

std::optional<std::vector<uint8_t>> ResponseCurve::toJSON() const {
    std::string out = "{\"points\":[";
    for (size_t i = 0; i < points_.size(); ++i) {
        const Point& p = points_[i];
        // JSON has no number for NaN or infinity, so one such point cancels the whole output.
        if (!isFinite(p)) return std::nullopt;
        if (i > 0) out += ',';
        out += "{\"level\":";
        appendNumber(out, p.level);
        out += ",\"light\":";
        appendNumber(out, p.light);
        out += '}';
    }
    out += "]}";
    return std::vector<uint8_t>(out.begin(), out.end());
}

std::optional<ResponseCurve> ResponseCurve::fromJSON(const std::vector<uint8_t>& data) {
    // The last argument turns a syntax error into a discarded value instead of an exception.
    Json json = Json::parse(data.begin(), data.end(), nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    auto list = json.find("points");
    if (list == json.end() || !list->is_array()) return std::nullopt;

    std::vector<Point> points;
    for (const Json& item : *list) {
        if (!item.is_object()) return std::nullopt;
        auto level = item.find("level");
        auto light = item.find("light");
        if (level == item.end() || light == item.end() || !level->is_number() || !light->is_number())
            return std::nullopt;
        // A level beyond a float's range is no 32-bit float.
        double wide = level->get<double>();
        // Has to precede the cast, which is undefined for a value outside a float's range.
        if (!(std::abs(wide) <= std::numeric_limits<float>::max())) return std::nullopt;
        points.push_back({static_cast<float>(wide), light->get<double>()});
    }

    // Only what make() could have made: the engine interpolates and compares with these as they stand.
    if (points.size() < 2) return std::nullopt;
    for (size_t i = 0; i < points.size(); ++i) {
        const Point& p = points[i];
        if (!isFinite(p) || p.level < 0 || p.level > 1 || p.light < 0 || p.light > 1) return std::nullopt;
        // Equal neighbours pass, since make() also keeps points that share a level.
        if (i > 0 && p.level < points[i - 1].level) return std::nullopt;
    }
    return ResponseCurve(std::move(points));
}

} // namespace quorkit
