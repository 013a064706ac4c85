/*
 * Wraps the platform's display and backlight services for finding the built-in panel, reading and
 * writing its brightness, and handling gamma tables. Services are looked up on each call and may
 * be null, in which case reads return nothing and writes return false. A platform status of 0
 * means success. Restoring the curves builds on the gamma read and write, so that other displays
 * keep their tables.
 */
#include "Quor/Hardware/Display.h"

#include "Platform/Core/Platform.h"
#include "Platform/Machine/DisplayBrightness.h"

#include <cmath>
#include <utility>
#include <vector>

namespace quor {

namespace {

platform::Displays* displays() { return platform::services().displays; }
platform::DisplayBrightness* backlight() { return platform::services().displayBrightness; }

// More displays than any Mac can drive.
constexpr uint32_t kMaxDisplays = 64;

// Every online display; empty on any failure.
std::vector<platform::DisplayId> onlineDisplays() {
    platform::Displays* d = displays();
    if (!d) return {};
    return d->online(kMaxDisplays);
}

} // namespace

std::optional<platform::DisplayId> BuiltInDisplay::find() {
    platform::Displays* d = displays();
    if (!d) return std::nullopt;
    for (platform::DisplayId id : onlineDisplays())
        if (d->isBuiltIn(id)) return id;
    return std::nullopt;
}

// Needs both the getter and the setter, whereas get() and set() each check only for the one they
// call.
bool Brightness::isAvailable() {
    platform::DisplayBrightness* b = backlight();
    return b && b->has(platform::displaybrightness::kGet) && b->has(platform::displaybrightness::kSet);
}

std::optional<float> Brightness::get(platform::DisplayId display) {
    platform::DisplayBrightness* b = backlight();
    if (!b || !b->has(platform::displaybrightness::kGet)) return std::nullopt;
    float level = 0;
    if (b->getBrightness(display, level) != 0) return std::nullopt;
    return level;
}

bool Brightness::set(platform::DisplayId display, float value) {
    platform::DisplayBrightness* b = backlight();
    if (!b || !b->has(platform::displaybrightness::kSet)) return false;
    // Needs its own test: both comparisons in the clamp below are false for a value that is not a
    // number, so it would pass straight through.
    if (std::isnan(value)) return false;
    float clamped = value <= 0 ? 0.0f : (value > 1 ? 1.0f : value);
    return b->setBrightness(display, clamped) == 0;
}

std::optional<quorkit::GammaTable> Gamma::current(platform::DisplayId display) {
    platform::Displays* d = displays();
    if (!d) return std::nullopt;
    // The capacity sizes the read that follows; 0 means there is no table to fetch.
    uint32_t capacity = d->gammaCapacity(display);
    if (capacity == 0) return std::nullopt;
    platform::GammaSamples samples;
    if (d->gamma(display, capacity, samples) != 0 || samples.red.empty()) return std::nullopt;
    return quorkit::GammaTable{std::move(samples.red), std::move(samples.green), std::move(samples.blue)};
}

bool Gamma::apply(const quorkit::GammaTable& table, platform::DisplayId display) {
    platform::Displays* d = displays();
    // A table that is not applicable is refused here, before it reaches the display.
    if (!d || !table.isApplicable()) return false;
    return d->setGamma(display, platform::GammaSamples{table.red, table.green, table.blue}) == 0;
}

// The platform's restore resets the curves of every display, not just one. The tables of the
// others are therefore read first and written back afterwards; reading them after the restore
// would save the reset curves instead. A display whose table cannot be read is left as the restore
// set it.
void DisplayCurves::restoreBuiltInOnly() {
    platform::Displays* d = displays();
    if (!d) return;
    std::vector<std::pair<platform::DisplayId, quorkit::GammaTable>> kept;
    for (platform::DisplayId id : onlineDisplays())
        if (!d->isBuiltIn(id))
            if (auto table = Gamma::current(id)) kept.emplace_back(id, std::move(*table));
    d->restoreColorSyncSettings();
    for (const auto& [id, table] : kept) Gamma::apply(table, id);
}

} // namespace quor
