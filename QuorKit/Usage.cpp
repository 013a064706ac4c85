/*
 * Turns usage events and per-day tallies into JSON text and reads the stored forms back. A
 * UsageDay gathers seconds and counters, and properties() flattens them into a property map of the
 * kind an event carries. For upload, batchBody() merges each event with the common properties and
 * writes the text by hand through the append helpers. For storage, days and queues go through
 * nlohmann::json, with storedValue() and valueFrom() as the two directions for a single property.
 * Both paths are all or nothing: one value that cannot be written or read fails the whole result.
 * No state is kept between calls, but day keys and day distances depend on the process's time
 * zone.
 */
#include "QuorKit/Usage.h"

#include "QuorKit/AlertURL.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

namespace quorkit {

using Json = nlohmann::json;

namespace {

// The largest int64_t has no exact double and would round up to this value. The upper test must
// therefore refuse the limit itself, while -2^63 is exact and still fits.
constexpr double kInt64Limit = 9223372036854775808.0; // 2^63

// Rounded half away from zero and saturated to the int64 range.
int64_t roundedToInt(double value) {
    // NaN compares false with both limits, so it would reach the cast below, where its conversion
    // is undefined.
    if (std::isnan(value)) return 0;
    const double r = std::round(value);
    if (r >= kInt64Limit) return std::numeric_limits<int64_t>::max();
    if (r < -kInt64Limit) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(r);
}

// A moment as a local broken-down time; false when it lies outside what time_t and the calendar hold.
bool localParts(platform::Date moment, struct tm& parts) {
    // Rounding down keeps moments before 1970 in their own second: -0.5 becomes -1, where a plain
    // cast would give 0 and could land on the next day.
    const double unix = std::floor(moment + platform::kUnixToReferenceDate);
    // Years far past 9999 are nobody's calendar day, and time_t conversion must not overflow.
    if (!std::isfinite(unix) || std::fabs(unix) > 1e14) return false;
    const time_t t = static_cast<time_t>(unix);
    return localtime_r(&t, &parts) != nullptr;
}

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's days_from_civil).
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
    // January and February count as the end of the previous year, which puts the leap day last.
    // For 2000-03-01 the year stays 2000, era is 5, and yoe, doy and doe are 0, giving 5 * 146097
    // - 719468 = 11017.
    y -= m <= 2;
    // Integer division cuts towards zero, so negative years are shifted first to round down: year
    // -1 gives -400 / 400 = -1, and yoe stays within 0 to 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// MARK: the upload body's writer

bool appendString(std::string& out, const std::string& text) {
    // Checked before anything is written, so bad text leaves out untouched and the loop can copy
    // the bytes of multi-byte characters as they are.
    if (!isValidUTF8(text)) return false;
    out.push_back('"');
    for (char ch : text) {
        // Where char is signed, bytes from 0x80 up are negative and would pass the c < 0x20 test
        // below, breaking multi-byte characters into escapes.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '/': out += "\\/"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else {
                out.push_back(ch);
            }
        }
    }
    out.push_back('"');
    return true;
}

// JSON has no NaN or infinity, so those fail. A whole number comes out without a decimal point:
// 3.0 is written as 3.
bool appendDouble(std::string& out, double value) {
    if (!std::isfinite(value)) return false;
    char buffer[32];
    // The shortest text that reads back as the same double.
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (error != std::errc()) return false;
    out.append(buffer, end);
    return true;
}

// When this returns false, out may already hold part of a value, such as an open list, so the
// caller has to discard the text, as batchBody() does.
bool appendValue(std::string& out, const UsageValue& value) {
    // Each dereference relies on kind() naming the alternative the variant holds, so the order of
    // Kind must match the order of the variant's types.
    switch (value.kind()) {
    case UsageValue::Kind::int_: out += std::to_string(*value.asInt()); return true;
    case UsageValue::Kind::double_: return appendDouble(out, *value.asDouble());
    case UsageValue::Kind::string: return appendString(out, *value.asString());
    case UsageValue::Kind::bool_: out += *value.asBool() ? "true" : "false"; return true;
    case UsageValue::Kind::strings: {
        out.push_back('[');
        bool first = true;
        for (const auto& s : *value.asStrings()) {
            if (!first) out.push_back(',');
            first = false;
            if (!appendString(out, s)) return false;
        }
        out.push_back(']');
        return true;
    }
    }
    return false;
}

// ISO 8601 in UTC with milliseconds (cut, not rounded) and "Z".
std::optional<std::string> timestampText(platform::Date time) {
    // Works on whole milliseconds, rounded down, so that a time before 1970 also moves to the
    // earlier millisecond and not towards zero.
    const double ms = std::floor((time + platform::kUnixToReferenceDate) * 1000.0);
    // 0001-01-01 to 9999-12-31.
    if (!std::isfinite(ms) || ms < -62135596800000.0 || ms > 253402300799999.0) return std::nullopt;
    const auto total = static_cast<int64_t>(ms);
    int64_t seconds = total / 1000;
    int64_t millis = total % 1000;
    // The remainder of a negative total is negative or zero. One millisecond before 1970 gives
    // seconds 0 and millis -1, turned here into -1 and 999, which prints as 23:59:59.999 on
    // 1969-12-31.
    if (millis < 0) {
        millis += 1000;
        seconds -= 1;
    }
    const time_t t = static_cast<time_t>(seconds);
    struct tm parts {};
    if (!gmtime_r(&t, &parts)) return std::nullopt;
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<int>(millis));
    return std::string(buffer);
}

// MARK: stored forms

std::optional<Json> storedValue(const UsageValue& value) {
    switch (value.kind()) {
    case UsageValue::Kind::int_: return Json(*value.asInt());
    case UsageValue::Kind::double_:
        // The JSON library writes a non-finite number as null, which valueFrom() refuses, so one
        // such property would cost the whole queue when it is read back.
        if (!std::isfinite(*value.asDouble())) return std::nullopt;
        return Json(*value.asDouble());
    // The text is not checked here; bytes that are not UTF-8 come to light when dumped() writes
    // the finished document.
    case UsageValue::Kind::string: return Json(*value.asString());
    case UsageValue::Kind::bool_: return Json(*value.asBool());
    case UsageValue::Kind::strings: return Json(*value.asStrings());
    }
    return std::nullopt;
}

// Tried as Bool, 64-bit integer, double, text, list of texts; the first that reads wins.
std::optional<UsageValue> valueFrom(const Json& j) {
    if (j.is_boolean()) return UsageValue::boolean(j.get<bool>());
    // The library counts unsigned numbers as integers too and parses non-negative ones as
    // unsigned, so this branch takes the negative ones and leaves the rest to the range check
    // below.
    if (j.is_number_integer() && !j.is_number_unsigned()) return UsageValue::integer(j.get<int64_t>());
    if (j.is_number_unsigned()) {
        const auto u = j.get<uint64_t>();
        if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            return UsageValue::integer(static_cast<int64_t>(u));
        // Too large for int64_t, so it is kept as the nearest double and may lose its last digits.
        return UsageValue::real(static_cast<double>(u));
    }
    if (j.is_number_float()) {
        const double d = j.get<double>();
        if (!std::isfinite(d)) return std::nullopt;
        // A whole double turns into an integer: a property stored as 3.0 comes back as integer 3,
        // with a different kind, and no longer compares equal to the original. The bounds keep the
        // cast within range.
        if (d == std::floor(d) && d >= -kInt64Limit && d < kInt64Limit)
            return UsageValue::integer(static_cast<int64_t>(d));
        return UsageValue::real(d);
    }
    if (j.is_string()) return UsageValue::text(j.get<std::string>());
    if (j.is_array()) {
        std::vector<std::string> list;
        for (const auto& e : j) {
            // One entry that is not text refuses the whole list, while an empty array reads as an
            // empty list.
            if (!e.is_string()) return std::nullopt;
            list.push_back(e.get<std::string>());
        }
        return UsageValue::strings(std::move(list));
    }
    return std::nullopt;
}

std::optional<Json> storedEvent(const UsageEvent& event) {
    if (!std::isfinite(event.time)) return std::nullopt;
    Json properties = Json::object();
    for (const auto& [name, value] : event.properties) {
        auto stored = storedValue(value);
        if (!stored) return std::nullopt;
        properties[name] = std::move(*stored);
    }
    return Json{{"id", event.id}, {"name", event.name}, {"time", event.time}, {"properties", std::move(properties)}};
}

// All four keys must be there with the right kind, and further keys are ignored. One property that
// does not read refuses the event.
std::optional<UsageEvent> eventFrom(const Json& j) {
    if (!j.is_object()) return std::nullopt;
    auto id = j.find("id");
    auto name = j.find("name");
    auto time = j.find("time");
    auto properties = j.find("properties");
    if (id == j.end() || name == j.end() || time == j.end() || properties == j.end()) return std::nullopt;
    if (!id->is_string() || !name->is_string() || !time->is_number() || !properties->is_object()) return std::nullopt;
    UsageEvent event{id->get<std::string>(), name->get<std::string>(), time->get<double>(), {}};
    if (!std::isfinite(event.time)) return std::nullopt;
    for (const auto& [key, value] : properties->items()) {
        auto v = valueFrom(value);
        if (!v) return std::nullopt;
        event.properties.emplace(key, std::move(*v));
    }
    return event;
}

std::optional<Json> parsed(std::string_view bytes) {
    try {
        return Json::parse(bytes);
    } catch (const Json::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> dumped(const Json& j) {
    try {
        return j.dump();
    } catch (const Json::exception&) {
        return std::nullopt; // text that is not UTF-8
    }
}

} // namespace

platform::Value UsageValue::json() const {
    switch (kind()) {
    case Kind::int_: return platform::Value(*asInt());
    case Kind::double_: return platform::Value(*asDouble());
    case Kind::string: return platform::Value(*asString());
    case Kind::bool_: return platform::Value(*asBool());
    case Kind::strings: {
        platform::Value::Array list;
        for (const auto& s : *asStrings()) list.emplace_back(s);
        return platform::Value(std::move(list));
    }
    }
    return platform::Value(false);
}

std::string UsageDay::key(platform::Date moment) {
    struct tm parts {};
    // These stay 0 when localParts() fails, so the key becomes 0000-00-00 and nothing is read from
    // parts.
    int year = 0, month = 0, day = 0;
    if (localParts(moment, parts)) {
        year = parts.tm_year + 1900;
        month = parts.tm_mon + 1;
        day = parts.tm_mday;
    }
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", year, month, day);
    return buffer;
}

// Splits the key at its dashes, passes over pieces that are empty or not whole numbers, and needs
// exactly three numbers to remain. mktime() then finds the local start of the following day, and
// one second is taken off.
std::optional<platform::Date> UsageDay::lastMoment() const {
    std::vector<int64_t> numbers;
    size_t start = 0;
    // The test includes day.size() so that the piece after the last dash is looked at even when
    // empty; start then moves past the end and the loop stops. An empty key gives no numbers and
    // so no moment.
    while (start <= day.size()) {
        size_t dash = day.find('-', start);
        if (dash == std::string::npos) dash = day.size();
        std::string_view piece(day.data() + start, dash - start);
        if (!piece.empty()) {
            // std::from_chars does not accept a leading plus sign, so it is taken off first.
            std::string_view digits = piece.front() == '+' ? piece.substr(1) : piece;
            int64_t value = 0;
            auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
            // The number must use up the whole piece, so 05x is not read as 5.
            if (!digits.empty() && error == std::errc() && end == digits.data() + digits.size())
                numbers.push_back(value);
        }
        start = dash + 1;
    }
    if (numbers.size() != 3) return std::nullopt;
    // Beyond these the calendar (and time_t) cannot make the day.
    if (numbers[0] < -100000 || numbers[0] > 100000 || std::llabs(numbers[1]) > 100000 ||
        std::llabs(numbers[2]) > 1000000)
        return std::nullopt;

    struct tm parts {};
    parts.tm_year = static_cast<int>(numbers[0] - 1900);
    parts.tm_mon = static_cast<int>(numbers[1] - 1);
    // mktime() carries a day past the end of the month: for 2024-02-29 this asks for 30 February,
    // which becomes 1 March 00:00, and one second less is 23:59:59 on the 29th.
    parts.tm_mday = static_cast<int>(numbers[2]) + 1; // the start of the next day
    // A negative value lets mktime() work out whether daylight saving applies, so days of 23 or 25
    // hours still end at the right second.
    parts.tm_isdst = -1;
    // -1 is both mktime()'s failure value and a real moment, one second before 1970 in UTC. errno,
    // cleared first, tells the two apart.
    errno = 0;
    const time_t next = mktime(&parts);
    if (next == static_cast<time_t>(-1) && errno != 0) return std::nullopt;
    return static_cast<double>(next) - 1.0 - platform::kUnixToReferenceDate;
}

void UsageDay::add(double seconds, const std::string& mode) {
    // The negated test also catches NaN. Returning before the map is touched means an ignored
    // amount creates no entry, and so no minutes_ property for that mode.
    if (!(seconds > 0) || !std::isfinite(seconds)) return;
    double& total = modeSeconds[mode];
    total += seconds;
    // An infinite total would make encoded() fail for the whole day, so it is held at the largest
    // double.
    if (!std::isfinite(total)) total = std::numeric_limits<double>::max();
}

void UsageDay::count(const std::string& name, int64_t by) {
    int64_t& counter = counts[name];
    int64_t sum;
    // A sum can overflow only when both numbers have the same sign, so the sign of by tells which
    // end of the range to stay at. The wrapped sum is thrown away.
    if (__builtin_add_overflow(counter, by, &sum))
        sum = by > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    counter = sum;
}

UsageProperties UsageDay::properties() const {
    UsageProperties out;
    out.insert_or_assign("day", UsageValue::text(day));
    std::vector<std::string> used;
    double total = 0;
    // std::map keeps the modes in byte order, which for UTF-8 is code-point order.
    for (const auto& [mode, seconds] : modeSeconds) {
        // Half a minute rounds up: 30 s gives 1, while 29 s gives 0. A mode at 0 still gets its
        // minutes_ property but is left out of modes_used.
        const int64_t minutes = roundedToInt(seconds / 60.0);
        out.insert_or_assign("minutes_" + mode, UsageValue::integer(minutes));
        if (minutes > 0) used.push_back(mode);
        total += seconds;
    }
    out.insert_or_assign("modes_used", UsageValue::strings(std::move(used)));
    // Rounded from the summed seconds, so it can differ from the sum of the per-mode minutes: two
    // modes of 40 s show 1 each, but 80 s in total shows 1. Coming after the loop, it also
    // replaces the entry of a mode named total.
    out.insert_or_assign("minutes_total", UsageValue::integer(roundedToInt(total / 60.0)));
    // Written last, so a counter whose name matches one of the properties above replaces it.
    for (const auto& [name, n] : counts) out.insert_or_assign(name, UsageValue::integer(n));
    return out;
}

std::optional<std::string> UsageDay::encoded() const {
    Json seconds = Json::object();
    for (const auto& [mode, s] : modeSeconds) {
        if (!std::isfinite(s)) return std::nullopt;
        seconds[mode] = s;
    }
    Json counters = Json::object();
    for (const auto& [name, n] : counts) counters[name] = n;
    return dumped(Json{{"day", day}, {"modeSeconds", std::move(seconds)}, {"counts", std::move(counters)}});
}

std::optional<UsageDay> UsageDay::decoded(std::string_view bytes) {
    auto j = parsed(bytes);
    if (!j || !j->is_object()) return std::nullopt;
    auto day = j->find("day");
    auto seconds = j->find("modeSeconds");
    auto counts = j->find("counts");
    if (day == j->end() || seconds == j->end() || counts == j->end()) return std::nullopt;
    if (!day->is_string() || !seconds->is_object() || !counts->is_object()) return std::nullopt;
    UsageDay out(day->get<std::string>());
    for (const auto& [mode, value] : seconds->items()) {
        if (!value.is_number()) return std::nullopt;
        const double s = value.get<double>();
        if (!std::isfinite(s)) return std::nullopt;
        out.modeSeconds[mode] = s;
    }
    for (const auto& [name, value] : counts->items()) {
        auto v = valueFrom(value);
        // Going through valueFrom() accepts a whole number written as 5.0, but refuses 2.5, text,
        // and counts beyond the int64_t range, which arrive as doubles.
        if (!v || !v->asInt()) return std::nullopt;
        out.counts[name] = *v->asInt();
    }
    return out;
}

namespace Usage {

std::vector<UsageEvent> trimmed(std::vector<UsageEvent> events) {
    if (events.size() <= queueLimit) return events;
    // Drops from the front, so the newest events must stand at the back: of 65 events the first 5
    // go. The kept ones are moved out of the by-value parameter, not copied.
    return {std::make_move_iterator(events.end() - static_cast<long>(queueLimit)),
            std::make_move_iterator(events.end())};
}

// Compares calendar dates, not elapsed time: 23:59 to 00:01 the next day is 1 day, and a day
// shortened or lengthened by a clock change still counts as one.
int64_t daysSince(platform::Date first, platform::Date second) {
    struct tm a {}, b {};
    if (!localParts(first, a) || !localParts(second, b)) return 0;
    const int64_t days = daysFromCivil(b.tm_year + 1900, b.tm_mon + 1, b.tm_mday) -
                         daysFromCivil(a.tm_year + 1900, a.tm_mon + 1, a.tm_mday);
    return days < 0 ? 0 : days;
}

std::optional<std::string> batchBody(const std::string& apiKey, const std::string& distinctID,
                                     const std::vector<UsageEvent>& events, const UsageProperties& common) {
    std::string out = "{\"api_key\":";
    if (!appendString(out, apiKey)) return std::nullopt;
    out += ",\"batch\":[";
    bool firstEntry = true;
    for (const auto& event : events) {
        // A fresh copy for each event, so properties of one event do not carry over to the next.
        // The event's own values replace common ones, and the three set last replace both.
        UsageProperties properties = common;
        for (const auto& [name, value] : event.properties) properties.insert_or_assign(name, value);
        properties.insert_or_assign("$process_person_profile", UsageValue::boolean(false));
        properties.insert_or_assign("$geoip_disable", UsageValue::boolean(true));
        properties.insert_or_assign("$lib", UsageValue::text("velaquor-mac"));

        auto timestamp = timestampText(event.time);
        if (!timestamp) return std::nullopt;
        if (!firstEntry) out.push_back(',');
        firstEntry = false;
        // Keys in byte order: distinct_id, event, properties, timestamp, uuid.
        out += "{\"distinct_id\":";
        if (!appendString(out, distinctID)) return std::nullopt;
        out += ",\"event\":";
        if (!appendString(out, event.name)) return std::nullopt;
        out += ",\"properties\":{";
        bool firstProperty = true;
        // The map iterates in byte order of the names, which gives the properties the key order
        // the body promises.
        for (const auto& [name, value] : properties) {
            if (!firstProperty) out.push_back(',');
            firstProperty = false;
            if (!appendString(out, name)) return std::nullopt;
            out.push_back(':');
            if (!appendValue(out, value)) return std::nullopt;
        }
        out += "},\"timestamp\":";
        // The result can be ignored because the timestamp consists of ASCII digits and
        // punctuation.
        appendString(out, *timestamp);
        out += ",\"uuid\":";
        if (!appendString(out, event.id)) return std::nullopt;
        out.push_back('}');
    }
    out += "]}";
    return out;
}

// An empty queue is written as an empty array, so nothing returned here means failure and not that
// there was nothing to store.
std::optional<std::string> encodeQueue(const std::vector<UsageEvent>& events) {
    Json list = Json::array();
    for (const auto& event : events) {
        auto stored = storedEvent(event);
        if (!stored) return std::nullopt;
        list.push_back(std::move(*stored));
    }
    return dumped(list);
}

// An empty result stands for both an empty queue and an unreadable one, and the caller cannot tell
// them apart. The length is not limited here; that is left to trimmed().
std::vector<UsageEvent> decodeQueue(std::string_view bytes) {
    auto j = parsed(bytes);
    if (!j || !j->is_array()) return {};
    std::vector<UsageEvent> events;
    for (const auto& element : *j) {
        auto event = eventFrom(element);
        // Events already read are given up too, so a damaged queue never comes back in part.
        if (!event) return {};
        events.push_back(std::move(*event));
    }
    return events;
}

} // namespace Usage

} // namespace quorkit
