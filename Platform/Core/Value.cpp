/*
 * Implements a boxed value of eight kinds and the insertion-ordered dictionary it can hold. The
 * typed reads build on one another: integer and Bool reads fall back on asNumber(), and the table
 * reads apply it to each element, so one rule decides what counts as a number. Equality, the
 * finite check and the log text recurse through arrays and dictionaries. Failed reads give nullopt
 * rather than a default.
 */
#include "Platform/Core/Value.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>

namespace platform {

// ---- ValueDictionary

ValueDictionary::ValueDictionary(std::initializer_list<Entry> entries) {
    // Going through set() keeps keys unique: a repeated key keeps its first position and takes the
    // last value.
    for (const auto& [key, value] : entries)
        set(key, value);
}

// The pointer refers into the entry vector, so a later set() or remove() may invalidate it. Null
// means the key is absent.
const Value* ValueDictionary::find(const std::string& key) const {
    for (const auto& entry : entries_)
        if (entry.first == key) return &entry.second;
    return nullptr;
}

void ValueDictionary::set(const std::string& key, Value value) {
    for (auto& entry : entries_) {
        if (entry.first == key) {
            entry.second = std::move(value);
            return;
        }
    }
    entries_.emplace_back(key, std::move(value));
}

bool ValueDictionary::remove(const std::string& key) {
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.first == key; });
    if (it == entries_.end()) return false;
    entries_.erase(it);
    return true;
}

std::vector<std::string> ValueDictionary::keys() const {
    std::vector<std::string> out;
    out.reserve(entries_.size());
    for (const auto& entry : entries_)
        out.push_back(entry.first);
    return out;
}

bool operator==(const ValueDictionary& a, const ValueDictionary& b) {
    // Keys are unique, so with equal sizes it is enough to find each key of a in b; the reverse
    // check would add nothing.
    if (a.size() != b.size()) return false;
    for (const auto& [key, value] : a) {
        const Value* other = b.find(key);
        if (!other || !(*other == value)) return false;
    }
    return true;
}

// ---- Value reads

std::optional<double> Value::asNumber() const {
    double d;
    switch (kind()) {
    case Kind::Bool:
        return std::get<bool>(storage_) ? 1.0 : 0.0;
    case Kind::Int:
        return static_cast<double>(std::get<int64_t>(storage_));
    case Kind::Double:
        d = std::get<double>(storage_);
        break;
    default:
        return std::nullopt;
    }
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

std::optional<int64_t> Value::asInteger() const {
    // Returned directly, since the way through double would lose the low digits of large integers.
    if (kind() == Kind::Int) return std::get<int64_t>(storage_);
    auto number = asNumber();
    if (!number) return std::nullopt;
    return saturatingTruncate(*number);
}

// Tests the number before any truncation, so 0.5 reads as true although asInteger() gives 0 for
// it. A NaN or infinite real gives nullopt, not true.
std::optional<bool> Value::asBool() const {
    if (kind() == Kind::Bool) return std::get<bool>(storage_);
    if (kind() == Kind::Int) return std::get<int64_t>(storage_) != 0;
    auto number = asNumber();
    if (!number) return std::nullopt;
    return *number != 0.0;
}

std::optional<std::string> Value::asString() const {
    if (const auto* s = std::get_if<std::string>(&storage_)) return *s;
    return std::nullopt;
}

// Unlike asNumber(), this does not filter: a date that is infinite or NaN is returned as it is.
std::optional<Date> Value::asDate() const {
    if (const auto* d = std::get_if<DateBox>(&storage_)) return d->seconds;
    return std::nullopt;
}

// An empty array gives an empty vector, which differs from the nullopt of a value that is not an
// array.
std::optional<std::vector<double>> Value::asDoubles() const {
    const Array* array = asArray();
    if (!array) return std::nullopt;
    std::vector<double> out;
    out.reserve(array->size());
    for (const Value& element : *array) {
        auto number = element.asNumber();
        if (!number) return std::nullopt;
        out.push_back(*number);
    }
    return out;
}

// Rows are read one by one and their lengths are not compared, so a caller that needs a rectangle
// must check for it.
std::optional<std::vector<std::vector<double>>> Value::asDoubleRows() const {
    const Array* array = asArray();
    if (!array) return std::nullopt;
    std::vector<std::vector<double>> rows;
    rows.reserve(array->size());
    for (const Value& element : *array) {
        auto row = element.asDoubles();
        if (!row) return std::nullopt;
        rows.push_back(std::move(*row));
    }
    return rows;
}

bool Value::isFinite() const {
    switch (kind()) {
    case Kind::Double:
        return std::isfinite(std::get<double>(storage_));
    case Kind::Date:
        return std::isfinite(std::get<DateBox>(storage_).seconds);
    case Kind::Array: {
        const auto& array = std::get<Array>(storage_);
        return std::all_of(array.begin(), array.end(), [](const Value& v) { return v.isFinite(); });
    }
    case Kind::Dictionary: {
        const auto& dictionary = std::get<Dictionary>(storage_);
        return std::all_of(dictionary.begin(), dictionary.end(),
                           [](const auto& e) { return e.second.isFinite(); });
    }
    // The remaining kinds hold no floating-point number, so they are finite by definition.
    default:
        return true;
    }
}

// ---- Equality

namespace {
// Plain == is false for two NaNs, which would make an unchanged value look changed. Zero and
// negative zero count as equal.
bool sameReal(double a, double b) {
    return a == b || (std::isnan(a) && std::isnan(b));
}
} // namespace

bool operator==(const Value& a, const Value& b) {
    // Kinds are compared first and nothing is converted, so the integer 1 differs from the real
    // 1.0 and from true.
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
    case Value::Kind::Bool:
        return std::get<bool>(a.storage_) == std::get<bool>(b.storage_);
    case Value::Kind::Int:
        return std::get<int64_t>(a.storage_) == std::get<int64_t>(b.storage_);
    case Value::Kind::Double:
        return sameReal(std::get<double>(a.storage_), std::get<double>(b.storage_));
    case Value::Kind::String:
        return std::get<std::string>(a.storage_) == std::get<std::string>(b.storage_);
    case Value::Kind::Data:
        return std::get<Value::Bytes>(a.storage_) == std::get<Value::Bytes>(b.storage_);
    case Value::Kind::Date:
        return sameReal(std::get<Value::DateBox>(a.storage_).seconds,
                        std::get<Value::DateBox>(b.storage_).seconds);
    case Value::Kind::Array:
        return std::get<Value::Array>(a.storage_) == std::get<Value::Array>(b.storage_);
    case Value::Kind::Dictionary:
        return std::get<Value::Dictionary>(a.storage_) == std::get<Value::Dictionary>(b.storage_);
    }
    return false;
}

// ---- Text

namespace {

std::string describeDate(Date d) {
    // NaN fails both comparisons and so ends as the invalid date.
    if (!std::isfinite(d)) return d > 0 ? "distant future" : d < 0 ? "distant past" : "invalid date";
    // Shifts to Unix seconds and rounds down, not toward zero: -0.5 becomes -1, which prints as
    // 23:59:59 on the day before the epoch.
    double unix = std::floor(d + kUnixToReferenceDate);
    // Far-off dates print as their raw number. The limit also keeps the cast below within a 64-bit
    // time_t.
    if (std::fabs(unix) > 1e15) return decimalText(d);
    time_t t = static_cast<time_t>(unix);
    tm parts{};
    if (!gmtime_r(&t, &parts)) return decimalText(d);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &parts);
    return text;
}

std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        // Escapes the quote and the backslash, so the closing quote of the text stays unambiguous;
        // other characters pass through as they are.
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

} // namespace

// Nested values are described by the same function, so strings inside containers are quoted too,
// while dictionary keys are written bare. Data shows only its size.
std::string Value::describe() const {
    switch (kind()) {
    case Kind::Bool:
        return std::get<bool>(storage_) ? "true" : "false";
    case Kind::Int:
        return std::to_string(std::get<int64_t>(storage_));
    case Kind::Double:
        return decimalText(std::get<double>(storage_));
    case Kind::String:
        return quoted(std::get<std::string>(storage_));
    case Kind::Data:
        // Appends rather than "<" + string: g++ 12 warns falsely (-Wrestrict) on that form at -O3.
        return std::string("<").append(std::to_string(std::get<Bytes>(storage_).size())).append(" bytes>");
    case Kind::Date:
        return describeDate(std::get<DateBox>(storage_).seconds);
    case Kind::Array: {
        std::string out = "(";
        const auto& array = std::get<Array>(storage_);
        for (size_t i = 0; i < array.size(); ++i)
            out.append(i ? ", " : "").append(array[i].describe());
        return out + ")";
    }
    case Kind::Dictionary: {
        std::string out = "{";
        bool first = true;
        for (const auto& [key, value] : std::get<Dictionary>(storage_)) {
            out.append(first ? "" : "; ").append(key).append(" = ").append(value.describe());
            first = false;
        }
        return out + "}";
    }
    }
    return {};
}

const char* kindName(Value::Kind kind) {
    switch (kind) {
    case Value::Kind::Bool:
        return "Bool";
    case Value::Kind::Int:
        return "Int";
    case Value::Kind::Double:
        return "Double";
    case Value::Kind::String:
        return "String";
    case Value::Kind::Data:
        return "Data";
    case Value::Kind::Date:
        return "Date";
    case Value::Kind::Array:
        return "Array";
    case Value::Kind::Dictionary:
        return "Dictionary";
    }
    // Reached only by a number cast to Kind that matches no enumerator.
    return "?";
}

// The limits are tested before the cast because converting an out-of-range double to an integer is
// undefined. So 1e19 gives the maximum, -1e19 the minimum, and -2.9 gives -2.
int64_t saturatingTruncate(double d) {
    // 2^63 is exactly representable; every double below it truncates into range.
    constexpr double kLimit = 9223372036854775808.0;
    if (std::isnan(d)) return 0;
    if (d >= kLimit) return std::numeric_limits<int64_t>::max();
    if (d <= -kLimit) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(d);
}

std::string decimalText(double d) {
    // Handled apart so that the sign of a NaN does not show in the text.
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
    char text[32];
    // The shortest form of a double needs at most 24 characters, so 32 are enough and the error
    // code is not checked. to_chars writes no terminating zero, hence the string is built up to
    // result.ptr.
    auto result = std::to_chars(text, text + sizeof text, d);
    return std::string(text, result.ptr);
}

} // namespace platform
