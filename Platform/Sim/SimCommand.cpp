/*
 * Turns the words of one command line into a SimCommand and touches nothing else: no file is read
 * or written here. parseSimCommand looks the first word up in a table of verbs, checks the word
 * count and the arguments, and returns keys to set, a plain show or reset, or a refusal with its
 * reason. The helpers that read single words return nullopt for bad text and leave the wording of
 * the message to their caller. No mutable state is shared, so calls do not depend on each other.
 */
#include "Platform/Sim/SimCommand.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace platform {

namespace {

// Digits only: from_chars alone would take a leading minus, and neither a sign nor spaces belong here.
bool plainDigits(std::string_view text) {
    // Empty text has to fail here: the loop would accept it, having no character to object to.
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// Both bounds are inclusive. A value too large for int64_t comes back from from_chars as an error.
// With 0 to 100, "100" and "007" pass (as 100 and 7), while "101", "+5" and "5%" give nullopt.
std::optional<int64_t> wholeNumber(std::string_view text, int64_t lo, int64_t hi) {
    if (!plainDigits(text)) return std::nullopt;
    int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < lo || value > hi)
        return std::nullopt;
    return value;
}

// Decimal notation ("90", "2.5", "1e3"): no sign, no hexadecimal, no infinity or NaN, nothing after it.
std::optional<double> decimalNumber(std::string_view text, double lo, double hi) {
    // from_chars would also take a minus, "inf" and "nan"; demanding a digit or a point first
    // rules them all out. A lone "." gets past this test but fails below, as it holds no digits.
    if (text.empty() || (!(text.front() >= '0' && text.front() <= '9') && text.front() != '.'))
        return std::nullopt;
    double value = 0;
    auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    // For "0x10" the conversion stops after the 0, so the end check refuses it; "1e999" is refused
    // through the error.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value < lo ||
        value > hi)
        return std::nullopt;
    return value;
}

// Compares exactly, case included. nullopt means neither word and is not the same as false, so
// callers test the optional before they read it.
std::optional<bool> onOff(const std::string& word, const char* on, const char* off) {
    if (word == on) return true;
    if (word == off) return false;
    return std::nullopt;
}

SimCommand refused(std::string problem, std::string usage = {}) {
    SimCommand c;
    c.kind = SimCommand::Kind::refused;
    c.problem = std::move(problem);
    c.usage = std::move(usage);
    return c;
}

SimCommand change(std::vector<std::pair<std::string, std::optional<Value>>> changes) {
    SimCommand c;
    c.kind = SimCommand::Kind::change;
    c.changes = std::move(changes);
    return c;
}

struct Verb {
    const char* name;
    const char* usage;
};

// A name added here also needs a branch in parseSimCommand: without one it would fall through to
// the lux code at the end. The usage text is only shown, it takes no part in the parsing.
constexpr Verb kVerbs[] = {
    {"show", "show"},
    {"lid", "lid closed|open"},
    {"power", "power battery|ac [PERCENT] | power none"},
    {"battery", "battery none"},
    {"thermal", "thermal nominal|fair|serious|critical"},
    {"lowpower", "lowpower on|off"},
    {"model", "model IDENTIFIER"},
    {"logo", "logo on|off"},
    {"display", "display external on|off"},
    {"os", "os MAJOR[.MINOR[.PATCH]]"},
    {"idle", "idle SECONDS"},
    {"lock", "lock on|off"},
    {"lux", "lux LUX"},
    {"reset", "reset"},
};

// A switch of two words: "lid closed|open" and the like.
SimCommand twoWords(const std::vector<std::string>& a, const Verb& verb, const char* key, const char* on,
                    const char* off) {
    // a still holds the verb, so two words mean one argument.
    if (a.size() != 2) return refused(std::string(verb.name) + ": give " + on + " or " + off, verb.usage);
    auto value = onOff(a[1], on, off);
    if (!value)
        return refused(std::string(verb.name) + ": \"" + a[1] + "\" is neither " + on + " nor " + off,
                       verb.usage);
    // The first word of the pair stands for true: "lid closed" sets lidClosed to true, "lid open"
    // to false.
    return change({{key, Value(*value)}});
}

} // namespace

// Takes one part per round, up to the next dot. "14.2" gives 14, then 2, and leaves the patch at
// 0; "14." and "14..1" fail because an empty part is not a number.
std::optional<OsVersion> parseOsVersion(std::string_view text) {
    int parts[3] = {0, 0, 0};
    size_t count = 0;
    for (;;) {
        const size_t dot = text.find('.');
        const std::string_view part = text.substr(0, dot);
        if (count == 3) return std::nullopt;
        // The upper bound makes the narrowing cast below lossless.
        auto n = wholeNumber(part, 0, std::numeric_limits<int>::max());
        if (!n) return std::nullopt;
        parts[count++] = static_cast<int>(*n);
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    return OsVersion{parts[0], parts[1], parts[2]};
}

SimCommand parseSimCommand(const std::vector<std::string>& a) {
    if (a.empty()) return refused("no command given");
    const Verb* verb = nullptr;
    for (const Verb& v : kVerbs)
        if (a[0] == v.name) verb = &v;
    if (!verb) return refused("unknown command \"" + a[0] + "\"");
    const std::string name = verb->name;
    auto wrongCount = [&] { return refused(name + ": wrong number of arguments", verb->usage); };

    if (name == "show" || name == "reset") {
        if (a.size() != 1) return refused(name + " takes no arguments", verb->usage);
        SimCommand c;
        c.kind = name == "show" ? SimCommand::Kind::show : SimCommand::Kind::reset;
        return c;
    }
    if (name == "lid") return twoWords(a, *verb, "lidClosed", "closed", "open");
    if (name == "lowpower") return twoWords(a, *verb, "lowPowerMode", "on", "off");
    if (name == "logo") return twoWords(a, *verb, "logo", "on", "off");
    if (name == "lock") return twoWords(a, *verb, "screenLocked", "on", "off");
    if (name == "power") {
        if (a.size() != 2 && a.size() != 3) return wrongCount();
        const std::string& source = a[1];
        if (source != "battery" && source != "ac" && source != "none")
            return refused("power: \"" + source + "\" is not battery, ac or none", verb->usage);
        // Without a percentage the change holds no charge key, only the source.
        if (a.size() == 2) return change({{"power", Value(source)}});
        if (source == "none") return refused("power none takes no charge", verb->usage);
        auto percent = wholeNumber(a[2], 0, 100);
        if (!percent)
            return refused("power " + source + ": charge must be a whole number from 0 to 100, not \"" +
                               a[2] + "\"",
                           verb->usage);
        // "power battery 40" sets power to "battery" and charge to 40 in a single change.
        return change({{"power", Value(source)}, {"charge", Value(*percent)}});
    }
    if (name == "battery") {
        if (a.size() != 2 || a[1] != "none")
            return refused("battery: only \"battery none\" is known", verb->usage);
        // charge is a string here and a whole number otherwise, so whoever reads the key must
        // expect both. The source moves to ac in the same change, so this command never leaves a
        // missing battery as the source.
        return change({{"charge", Value("none")}, {"power", Value("ac")}});
    }
    if (name == "thermal") {
        if (a.size() != 2) return wrongCount();
        for (const char* state : {"nominal", "fair", "serious", "critical"})
            if (a[1] == state) return change({{"thermalState", Value(a[1])}});
        return refused("thermal: \"" + a[1] + "\" is not nominal, fair, serious or critical", verb->usage);
    }
    if (name == "model") {
        if (a.size() != 2) return wrongCount();
        if (a[1].empty()) return refused("model: the identifier is empty", verb->usage);
        return change({{"model", Value(a[1])}});
    }
    if (name == "display") {
        if (a.size() != 3) return wrongCount();
        if (a[1] != "external") return refused("display: only the external display can be set", verb->usage);
        auto on = onOff(a[2], "on", "off");
        if (!on) return refused("display external: \"" + a[2] + "\" is neither on nor off", verb->usage);
        return change({{"externalDisplay", Value(*on)}});
    }
    if (name == "os") {
        if (a.size() != 2) return wrongCount();
        auto v = parseOsVersion(a[1]);
        if (!v)
            return refused("os: \"" + a[1] + "\" is not MAJOR[.MINOR[.PATCH]] in whole numbers", verb->usage);
        // Rebuilt from the parsed numbers, so the stored form has all three parts: "14" becomes
        // "14.0.0" and "014.2" becomes "14.2.0".
        return change({{"osVersion", Value(std::to_string(v->major) + "." + std::to_string(v->minor) + "." +
                                           std::to_string(v->patch))}});
    }
    if (name == "idle") {
        if (a.size() != 2) return wrongCount();
        // Fractions and exponents are fine here, unlike for the charge: "2.5" and "1e3" both pass.
        auto seconds = decimalNumber(a[1], 0, 1e9);
        if (!seconds)
            return refused("idle: seconds must be a number from 0 to 1000000000, not \"" + a[1] + "\"",
                           verb->usage);
        return change({{"idleSeconds", Value(*seconds)}});
    }
    // lux
    if (a.size() != 2) return wrongCount();
    // Every other verb of the table has returned above, so only lux can be left.
    auto lux = decimalNumber(a[1], 0, 1e6);
    if (!lux)
        return refused("lux: light must be a number from 0 to 1000000, not \"" + a[1] + "\"", verb->usage);
    return change({{"ambientLux", Value(*lux)}});
}

} // namespace platform
