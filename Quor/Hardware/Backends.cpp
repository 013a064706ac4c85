/*
 * Turns a logo level and a screen level into hardware writes in two ways. One raises the backlight
 * to the higher level and darkens the picture's gamma curves to match; the other keeps the
 * backlight at the screen level and passes the logo level to a hook. In both, start() takes the
 * baseline that repeated apply() calls are compared with, and stop() returns the backlight to the
 * screen level. Remembered values let near-identical writes be skipped and outside brightness
 * changes be noticed.
 */
#include "Quor/Hardware/Backends.h"

#include "Platform/Core/Log.h"
#include "Platform/Core/Platform.h"
#include "Platform/Preferences/Preferences.h"
#include "Quor/Hardware/Display.h"

#include <algorithm>
#include <cmath>

namespace quor {

namespace {

// (backlight level, nits), ascending.
constexpr std::pair<double, double> kPanel[] = {
    {0.05, 0.868}, {0.1, 1.527},  {0.15, 2.687}, {0.2, 4.726},  {0.25, 8.313}, {0.3, 14.62},  {0.35, 25.72},
    {0.4, 45.25},  {0.45, 79.59}, {0.5, 140.0},  {0.55, 170.4}, {0.6, 207.4},  {0.65, 252.5}, {0.7, 307.4},
    {0.75, 374.2}, {0.8, 455.5},  {0.85, 554.4}, {0.9, 674.9},  {0.95, 821.5}, {1.0, 1000.0},
};

// log2(1.527 / 0.868): the first segment's slope, carried on below the table.
constexpr double kFirstSlope = 0.8149331143523721;
constexpr float kDeadBand = 0.0005f;

double uptime() { return platform::clock().uptime(); }

} // namespace

// The comparison is with the stored level, not the last one asked for, so slow fades still get
// through: from 0.5, a request for 0.5003 is skipped but 0.5006 is written.
void HardwareBrightness::set(float level) {
    if (std::isnan(level)) return;
    if (last) {
        float d = std::fabs(*last - level);
        if (d < kDeadBand) return;
        if (d > 0.1f) lastJump = uptime();
    }
    Brightness::set(display, level);
    last = level;
}

std::optional<LogoBackend::BrightnessChange> HardwareBrightness::externalChange() {
    if (!last || !(uptime() - lastJump > 0.5)) return std::nullopt;
    auto read = Brightness::get(display);
    if (!read || std::isnan(*read)) return std::nullopt;
    float delta = *read - *last;
    if (!(std::fabs(delta) > 0.04f)) return std::nullopt;
    // The reading becomes the new baseline, so one change is reported once. With 0.50 stored, 0.53
    // is ignored and leaves the baseline alone, while 0.55 returns a delta of about 0.05.
    last = *read;
    return LogoBackend::BrightnessChange{*read, delta};
}

// Interpolates the logarithm of the nits between table points: 0.525 gives the square root of 140
// × 170.4, about 154. Below 0.05 the curve keeps falling exponentially, so level 0 still gives
// about 0.49 nits rather than a zero divisor.
double PanelNits::at(double x) {
    // Not a number: the table's first point, rather than a search that finds nothing.
    if (std::isnan(x)) x = kPanel[0].first;
    if (x <= kPanel[0].first) return kPanel[0].second * std::exp2((x - 0.05) / 0.05 * kFirstSlope);
    if (x >= 1) return 1000;
    for (size_t i = 1; i < std::size(kPanel); ++i) {
        auto [xu, nu] = kPanel[i];
        if (x <= xu) {
            auto [xl, nl] = kPanel[i - 1];
            return std::exp(std::log(nl) + (x - xl) / (xu - xl) * (std::log(nu) - std::log(nl)));
        }
    }
    return 1000;
}

double pictureGamma() {
    if (auto v = platform::defaults().object("pictureGamma"))
        if (auto g = v->asNumber(); g && std::isfinite(*g) && *g > 0) return *g;
    return 2.2;
}

// --- BrightnessBackend ---

BrightnessBackend::BrightnessBackend(platform::DisplayId display) : display_(display) { hardware_.display = display; }

float BrightnessBackend::gammaScale(float screen, float hardware) {
    double ratio = PanelNits::at(screen) / PanelNits::at(hardware);
    // The inverse gamma turns a light ratio into a signal scale: screen 0.5 on hardware 1.0 is 140
    // / 1000 = 0.14, which at gamma 2.2 gives about 0.41. The cap at 1 means the picture is only
    // ever darkened.
    double scale = std::min(std::pow(ratio, 1 / pictureGamma()), 1.0);
    // A ratio that is not a number leaves the picture as it is.
    if (std::isnan(scale)) return 1;
    return static_cast<float>(scale);
}

void BrightnessBackend::start() {
    // Must come before the read below, so that the saved table is the restored curve and not one
    // already scaled.
    DisplayCurves::restoreBuiltInOnly();
    original_ = Gamma::current(display_);
    lastScale_ = 1;
    hardware_.last = Brightness::get(hardware_.display);
}

void BrightnessBackend::gammaStep(float scale) {
    if (!original_) return;
    if (lastScale_ && std::fabs(*lastScale_ - scale) < kDeadBand) return;
    // Scales the saved table, not the current one, so successive steps do not compound.
    Gamma::apply(original_->scaled(scale), display_);
    lastScale_ = scale;
}

void BrightnessBackend::apply(float logo, float screen) {
    float level = logo <= screen ? screen : logo;
    float scale = level > 0 ? gammaScale(screen, level) : 1.0f;
    // Rising: darken the picture first, so it never flashes brighter; falling: the backlight first.
    if (level > hardware_.last.value_or(level)) {
        gammaStep(scale);
        hardware_.set(level);
    } else {
        hardware_.set(level);
        gammaStep(scale);
    }
}

void BrightnessBackend::invalidate() {
    // With no remembered scale, the next gammaStep() writes the curves even if the scale has not
    // changed.
    lastScale_.reset();
    hardware_.last = Brightness::get(hardware_.display);
}

void BrightnessBackend::stop(float screen) {
    // Backlight before curves, as when falling in apply(): restoring the full picture first would
    // show it too bright.
    hardware_.set(screen);
    DisplayCurves::restoreBuiltInOnly();
    lastScale_ = 1;
}

// --- DirectBackend ---

DirectBackend::DirectBackend(platform::DisplayId display, Hook hook) : display_(display), hook_(hook) {
    hardware_.display = display;
}

void DirectBackend::start() {
    hardware_.last = Brightness::get(hardware_.display);
    lastLogo_.reset();
}

void DirectBackend::apply(float logo, float screen) {
    hardware_.set(screen);
    if (lastLogo_ && std::fabs(*lastLogo_ - logo) < kDeadBand) return;
    int32_t status = hook_ ? hook_(display_, logo) : -1;
    if (status != 0) platform::log("Velaquor: direct hook returned %d", static_cast<int>(status));
    // Stored whatever the status, so a failing hook is not called and logged again until the logo
    // level moves or invalidate() clears it.
    lastLogo_ = logo;
}

void DirectBackend::invalidate() {
    lastLogo_.reset();
    hardware_.last = Brightness::get(hardware_.display);
}

void DirectBackend::stop(float screen) {
    hardware_.set(screen);
    if (hook_) (void)hook_(display_, screen);
    lastLogo_.reset();
}

} // namespace quor
