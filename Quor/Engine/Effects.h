#pragma once

#include "QuorKit/Breath.h"
#include "QuorKit/FadeSpring.h"
#include "QuorKit/LogoCurve.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quor {

// The light mode the user picks, stored by its raw value under "effect". musicBeta is never offered; a stored
// one loads as music.
class Effect {
public:
    enum Case : uint8_t { steady, breathe, battery, microphone, music, musicBeta, agents };

    constexpr Effect(Case c) noexcept : case_(c) {}
    // Compared, ordered and switched on as its case.
    constexpr operator Case() const noexcept { return case_; }

    // Declaration order.
    static const std::array<Effect, 7> allCases;

    // Exact, case-sensitive match of one of the seven raw values.
    static std::optional<Effect> fromRawValue(std::string_view raw);
    const char* rawValue() const;
    std::string id() const { return rawValue(); }

    // The modes offered to the user, in declaration order: never musicBeta, and music only from macOS 14.2 on
    // (the system-audio process tap). An unknown system counts as one without the tap.
    static std::vector<Effect> available();

    // The stored mode as the engine loads it: an exact raw value, musicBeta as music, and the result only
    // when it is offered on this system; otherwise steady.
    static Effect load(const std::optional<std::string>& stored);

    bool isMusic() const { return case_ == music || case_ == musicBeta; }
    // The music mode drives the PWM duty itself unless "classicMusic" asks for beats fired as the system's
    // fades. Reads the preference on every call.
    bool isDirect() const;

    static constexpr double defaultBreatheSpeed = quorkit::Breath::defaultSpeed;

    // What a light does over time.
    class Motion {
    public:
        enum class Kind : uint8_t { breathe, curve, hold, dark, pulse, callout, music, microphone };

        static Motion breathe(double period) {
            return Motion(Kind::breathe, period, quorkit::LogoCurve::heartbeat);
        }
        static Motion curve(quorkit::LogoCurve c) { return Motion(Kind::curve, 0, c); }
        static Motion hold() { return Motion(Kind::hold); }
        static Motion dark() { return Motion(Kind::dark); }
        static Motion pulse() { return Motion(Kind::pulse); }
        static Motion callout() { return Motion(Kind::callout); }
        static Motion music() { return Motion(Kind::music); }
        static Motion microphone() { return Motion(Kind::microphone); }

        Kind kind() const { return kind_; }
        // The breath's period; 0 for every other motion.
        double period() const { return period_; }
        // The curve of a curve motion; empty for every other one.
        std::optional<quorkit::LogoCurve> logoCurve() const {
            return kind_ == Kind::curve ? std::optional(curve_) : std::nullopt;
        }

        // Same case with equal payloads; a breath's period compares exactly.
        friend bool operator==(const Motion& a, const Motion& b);

    private:
        explicit Motion(Kind kind, double period = 0, quorkit::LogoCurve c = quorkit::LogoCurve::heartbeat)
            : kind_(kind), period_(period), curve_(c) {}

        Kind kind_;
        double period_;
        quorkit::LogoCurve curve_;
    };

    // One step of a motion cycle. A move whose wait is shorter than its fade is cut short by the next one.
    struct Move {
        double fade; // seconds to reach the new state
        bool lit;    // true: to the target level; false: dark
        double wait; // seconds from the start of this move to the start of the next
        std::optional<quorkit::FadeSpring> spring; // empty: the engine's default spring
        friend bool operator==(const Move&, const Move&) = default;
    };

    // A smoothstep ramp from one level to another over a length in seconds.
    struct Fade {
        double from;
        double to;
        double length;

        // The level s seconds after the start; the end level at once when the length is not positive. A NaN
        // time reads as the start.
        double value(double s) const;
        friend bool operator==(const Fade&, const Fade&) = default;
    };

    // The move table of a motion; empty for the motions that are not cycles of fades.
    static std::vector<Move> cycle(const Motion& motion);

    // The light, 0...1, of a motion t seconds after it started, as the screen ring draws it. A non-finite
    // time reads as 0 and a negative one wraps into the same cycle. Allocates nothing.
    static double shape(const Motion& motion, double t);

private:
    Case case_;
};

} // namespace quor

template <> struct std::hash<quor::Effect> {
    std::size_t operator()(quor::Effect e) const noexcept {
        return std::hash<std::string_view>{}(e.rawValue());
    }
};
