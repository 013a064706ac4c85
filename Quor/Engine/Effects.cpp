/*
 * Turns a motion into light in two forms: cycle() lists the timed moves that the controller plays
 * as fades, and shape() computes the level at a given moment for drawing. Both read the same
 * constant tables for pulse and callout and the same breath definition, so the drawn ring and the
 * real light follow one schedule. The rest maps modes to and from their stored names and filters
 * them by what the system supports.
 */
#include "Quor/Engine/Effects.h"

#include "Platform/Core/Platform.h"
#include "Platform/Machine/SystemInfo.h"
#include "Platform/Preferences/Preferences.h"

#include <algorithm>
#include <cmath>
#include <span>

namespace quor {

namespace {

using Move = Effect::Move;
using Kind = Effect::Motion::Kind;

// The tables the frame path replays: constant, so a frame allocates nothing.
constexpr std::array<Move, 2> pulseMoves{{
    {0.9, false, 0.6, std::nullopt},
    {0.9, true, 1.1, std::nullopt},
}};
// Each fade ends before its wait does, so the light goes fully dark twice, then stays lit for most
// of the last second; one cycle takes 1.42 s.
constexpr std::array<Move, 4> calloutMoves{{
    {0.08, false, 0.12, std::nullopt},
    {0.08, true, 0.18, std::nullopt},
    {0.08, false, 0.12, std::nullopt},
    {0.08, true, 1.0, std::nullopt},
}};

std::span<const Move> fixedMoves(Kind kind) {
    switch (kind) {
    case Kind::pulse:
        return pulseMoves;
    case Kind::callout:
        return calloutMoves;
    default:
        return {};
    }
}

// The music modes need the system-audio process tap.
constexpr platform::OsVersion tapVersion{14, 2, 0};

bool hasProcessTap() {
    platform::SystemInfo* info = platform::services().systemInfo;
    return info && info->osVersion() >= tapVersion;
}

// Smoothstep, flat at both ends. It needs u within 0...1, since beyond that the cubic turns back:
// u = 2 gives -4.
double eased(double u) {
    return u * u * (3 - 2 * u);
}

// How far a fade of length f has come after s seconds, 0...1; a fade without length is there at once.
double progress(double s, double f) {
    // Written as a negation so that a NaN length also counts as none.
    if (!(f > 0)) return 1;
    return std::clamp(s / f, 0.0, 1.0);
}

// Starts from the level the previous move left, so a fade cut short hands on a partial level.
// Pulse's dark move runs 0.6 s of its 0.9 s fade: from 1 it gets to about 0.26, not 0.
double toward(double v, const Move& m, double s) {
    double target = m.lit ? 1 : 0;
    return v + eased(progress(s, m.fade)) * (target - v);
}

} // namespace

const std::array<Effect, 7> Effect::allCases{steady, breathe, battery, microphone, music, musicBeta, agents};

std::optional<Effect> Effect::fromRawValue(std::string_view raw) {
    for (Effect e : allCases)
        if (raw == e.rawValue()) return e;
    return std::nullopt;
}

const char* Effect::rawValue() const {
    switch (case_) {
    case steady:
        return "steady";
    case breathe:
        return "breathe";
    case battery:
        return "battery";
    case microphone:
        return "microphone";
    case music:
        return "music";
    case musicBeta:
        return "musicBeta";
    case agents:
        return "agents";
    }
    return "steady";
}

std::vector<Effect> Effect::available() {
    bool tap = hasProcessTap();
    std::vector<Effect> result;
    for (Effect e : allCases) {
        if (e == musicBeta || (e == music && !tap)) continue;
        result.push_back(e);
    }
    return result;
}

Effect Effect::load(const std::optional<std::string>& stored) {
    std::optional<Effect> effect = stored ? fromRawValue(*stored) : std::nullopt;
    if (!effect) return steady;
    // Must come before the check below: available() never lists musicBeta, so it would load as
    // steady.
    if (*effect == musicBeta) effect = music;
    std::vector<Effect> offered = available();
    return std::find(offered.begin(), offered.end(), *effect) != offered.end() ? *effect : Effect(steady);
}

bool Effect::isDirect() const {
    return case_ == music && !platform::defaults().boolFor("classicMusic");
}

bool operator==(const Effect::Motion& a, const Effect::Motion& b) {
    if (a.kind_ != b.kind_) return false;
    switch (a.kind_) {
    case Kind::breathe:
        return a.period_ == b.period_;
    case Kind::curve:
        return a.curve_ == b.curve_;
    default:
        return true;
    }
}

double Effect::Fade::value(double s) const {
    if (!(length > 0)) return to;
    double x = s / length;
    // Infinite time over infinite length is NaN, which std::clamp would pass through.
    x = std::isnan(x) ? 0 : std::clamp(x, 0.0, 1.0);
    return from + (to - from) * eased(x);
}

std::vector<Move> Effect::cycle(const Motion& motion) {
    if (motion.kind() == Kind::breathe) {
        std::vector<Move> moves;
        for (const quorkit::Breath::Step& s : quorkit::Breath::steps(motion.period()))
            moves.push_back({s.fade, s.lit, s.wait, s.spring});
        return moves;
    }
    // Empty for hold, which the controller's cycle takes as a light to keep lit.
    std::span<const Move> fixed = fixedMoves(motion.kind());
    return {fixed.begin(), fixed.end()};
}

double Effect::shape(const Motion& motion, double t) {
    if (!std::isfinite(t)) t = 0;
    if (motion.kind() == Kind::curve) return quorkit::level(*motion.logoCurve(), t);
    if (motion.kind() == Kind::breathe) return quorkit::Breath::shape(t, motion.period());

    std::span<const Move> moves = fixedMoves(motion.kind());
    double length = 0;
    for (const Move& m : moves)
        length += m.wait;
    // Also keeps the division by length below from dividing by zero.
    if (moves.empty() || !(length > 0)) return 1.0;

    // Two whole passes settle the level at which a cycle starts in steady state.
    double v = 1;
    for (int pass = 0; pass < 2; ++pass)
        for (const Move& m : moves)
            v = toward(v, m, m.wait);

    // floor, not fmod: a time before the start reads the end of the previous cycle.
    double e = t - length * std::floor(t / length);
    // For pulse at t = -0.5, e is 1.2; the dark move uses up 0.6, and the lit one, 0.6 s in, gives
    // about 0.81.
    for (const Move& m : moves) {
        if (e < m.wait) return toward(v, m, e);
        v = toward(v, m, m.wait);
        e -= m.wait;
    }
    // Reached only if rounding leaves e at or past the last wait; v is then the cycle's end level.
    return v;
}

} // namespace quor
