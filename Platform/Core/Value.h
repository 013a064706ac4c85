#pragma once

#include "Platform/Core/Clock.h"

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace platform {

class Value;

// A dictionary with string keys that keeps insertion order, so that what is logged or written reads back in
// the order it was made. Setting an existing key replaces its value in place. Lookups are linear: the
// dictionaries the system keeps are small.
class ValueDictionary {
public:
    using Entry = std::pair<std::string, Value>;
    using const_iterator = std::vector<Entry>::const_iterator;

    ValueDictionary() = default;
    ValueDictionary(std::initializer_list<Entry> entries);

    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }

    const Value* find(const std::string& key) const;
    bool contains(const std::string& key) const { return find(key) != nullptr; }
    void set(const std::string& key, Value value);
    // Returns whether the key was there.
    bool remove(const std::string& key);
    std::vector<std::string> keys() const;

    // Same keys with equal values; order does not matter (it is presentation, not content).
    friend bool operator==(const ValueDictionary& a, const ValueDictionary& b);

private:
    std::vector<Entry> entries_;
};

// The boxed platform value the system stores and passes around: Bool, integer, real, string, data, date,
// array and dictionary, with Bool and integer kept apart. The as... reads are the one definition of how a
// value reads as a number, an integer, a Bool, a string or a table of numbers; a value of the wrong shape
// reads as nullopt.
class Value {
public:
    enum class Kind { Bool, Int, Double, String, Data, Date, Array, Dictionary };
    using Bytes = std::vector<uint8_t>;
    using Array = std::vector<Value>;
    using Dictionary = ValueDictionary;

    Value(bool b) : storage_(b) {}
    template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>) Value(T i) : storage_(saturatingInt(i)) {}
    Value(double d) : storage_(d) {}
    Value(const char* s) : storage_(std::string(s)) {}
    Value(std::string s) : storage_(std::move(s)) {}
    Value(Bytes bytes) : storage_(std::move(bytes)) {}
    Value(Array array) : storage_(std::move(array)) {}
    Value(Dictionary dictionary) : storage_(std::move(dictionary)) {}
    // Date is a double, so a date is made by name.
    static Value date(Date d) { return Value(DateBox{d}); }

    Kind kind() const { return static_cast<Kind>(storage_.index()); }
    bool is(Kind k) const { return kind() == k; }

    // Bool, Int or Double as a double: the one read-as-a-number rule. A non-finite real is not a number, so
    // NaN and infinity never leave a read.
    std::optional<double> asNumber() const;
    // A number truncated toward zero, saturating at the int64 range; Bool is 0 or 1.
    std::optional<int64_t> asInteger() const;
    // A Bool, or a number that is not zero.
    std::optional<bool> asBool() const;
    std::optional<std::string> asString() const;
    std::optional<Date> asDate() const;
    // An array whose every element reads as a number; one element that does not fails the whole read.
    std::optional<std::vector<double>> asDoubles() const;
    // An array of arrays of numbers; any element that is not a number fails the whole read.
    std::optional<std::vector<std::vector<double>>> asDoubleRows() const;
    // The contents of a container or data value, without a copy; null when the value is of another kind.
    const Bytes* asData() const { return std::get_if<Bytes>(&storage_); }
    const Array* asArray() const { return std::get_if<Array>(&storage_); }
    const Dictionary* asDictionary() const { return std::get_if<Dictionary>(&storage_); }

    // Whether every real and date in the value, nested ones included, is finite: what may be stored.
    bool isFinite() const;

    // Same kind and same contents. A NaN equals a NaN: equality must be reflexive for change detection.
    friend bool operator==(const Value& a, const Value& b);

    // A short text for log lines: true, 42, 0.5, "text", <3 bytes>, 2026-01-01 00:00:00 +0000, (1, 2),
    // {a = 1; b = "x"}.
    std::string describe() const;

private:
    struct DateBox {
        Date seconds;
    };
    explicit Value(DateBox d) : storage_(d) {}

    template <std::integral T> static int64_t saturatingInt(T i) {
        if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(int64_t)) {
            if (i > static_cast<T>(std::numeric_limits<int64_t>::max()))
                return std::numeric_limits<int64_t>::max();
        }
        return static_cast<int64_t>(i);
    }

    // The order of the alternatives is the order of Kind.
    std::variant<bool, int64_t, double, std::string, Bytes, DateBox, Array, Dictionary> storage_;
};

// Names for log lines and tests.
const char* kindName(Value::Kind kind);

// A double truncated toward zero and saturated to the int64 range; NaN gives 0.
int64_t saturatingTruncate(double d);

// The shortest decimal text that reads back as the same double ("0.1", "1e+300", "-3").
std::string decimalText(double d);

} // namespace platform
