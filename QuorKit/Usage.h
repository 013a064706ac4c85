#pragma once

#include "Platform/Core/Clock.h"
#include "Platform/Core/Value.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quorkit {

// The value of one usage-event property, written as the bare JSON value.
class UsageValue {
public:
    enum class Kind { int_, double_, string, bool_, strings };

    static UsageValue integer(int64_t v) { return UsageValue(std::in_place_index<0>, v); }
    static UsageValue real(double v) { return UsageValue(std::in_place_index<1>, v); }
    static UsageValue text(std::string v) { return UsageValue(std::in_place_index<2>, std::move(v)); }
    static UsageValue boolean(bool v) { return UsageValue(std::in_place_index<3>, v); }
    static UsageValue strings(std::vector<std::string> v) { return UsageValue(std::in_place_index<4>, std::move(v)); }

    Kind kind() const { return static_cast<Kind>(storage_.index()); }
    const int64_t* asInt() const { return std::get_if<0>(&storage_); }
    const double* asDouble() const { return std::get_if<1>(&storage_); }
    const std::string* asString() const { return std::get_if<2>(&storage_); }
    const bool* asBool() const { return std::get_if<3>(&storage_); }
    const std::vector<std::string>* asStrings() const { return std::get_if<4>(&storage_); }

    // The payload as a plain value for a generic writer.
    platform::Value json() const;

    bool operator==(const UsageValue&) const = default;

private:
    using Storage = std::variant<int64_t, double, std::string, bool, std::vector<std::string>>;
    template <size_t I, class T>
    UsageValue(std::in_place_index_t<I> which, T&& v) : storage_(which, std::forward<T>(v)) {}
    Storage storage_;
};

using UsageProperties = std::map<std::string, UsageValue>;

struct UsageEvent {
    std::string id;   // a random UUID, upper case
    std::string name; // snake_case
    platform::Date time = 0;
    UsageProperties properties;

    bool operator==(const UsageEvent&) const = default;
};

// One local calendar day's lit time per mode and counters. Day boundaries are those of the process's local
// time zone (TZ), the user's calendar.
struct UsageDay {
    std::string day; // YYYY-MM-DD
    std::map<std::string, double> modeSeconds;
    std::map<std::string, int64_t> counts;

    UsageDay() = default;
    explicit UsageDay(std::string key) : day(std::move(key)) {}
    static UsageDay forMoment(platform::Date moment) { return UsageDay(key(moment)); }

    // "%04d-%02d-%02d" of the moment's local date; a moment no calendar can place gives zeros.
    static std::string key(platform::Date moment);
    // The last whole second of the bucket's day, or nothing when the key does not name a day.
    std::optional<platform::Date> lastMoment() const;
    // Only positive, finite amounts count.
    void add(double seconds, const std::string& mode);
    // Saturates instead of overflowing.
    void count(const std::string& name, int64_t by);
    // The day's summary as event properties.
    UsageProperties properties() const;

    bool operator==(const UsageDay&) const = default;

    // The stored form (JSON); nothing when it cannot be written.
    std::optional<std::string> encoded() const;
    // Nothing when a key is missing or of the wrong kind.
    static std::optional<UsageDay> decoded(std::string_view bytes);
};

namespace Usage {

inline constexpr size_t queueLimit = 60;

// At most queueLimit events: the newest ones, in their order.
std::vector<UsageEvent> trimmed(std::vector<UsageEvent> events);
// Whole local calendar days from the first moment's day to the second's; 0 when negative or not countable.
int64_t daysSince(platform::Date first, platform::Date second);
// The upload body: compact, keys in byte order, "/" escaped. Nothing when a value cannot be written (a
// non-finite number, text that is not UTF-8, a time outside the years 0001-9999).
std::optional<std::string> batchBody(const std::string& apiKey, const std::string& distinctID,
                                     const std::vector<UsageEvent>& events, const UsageProperties& common);

// The stored queue: a JSON array of events. Encoding fails on a non-finite number; decoding gives an empty
// list when any part does not read.
std::optional<std::string> encodeQueue(const std::vector<UsageEvent>& events);
std::vector<UsageEvent> decodeQueue(std::string_view bytes);

} // namespace Usage

} // namespace quorkit
