/*
 * Pins down how a Value converts, compares, prints and stores its data. The conversions return an
 * empty optional when a shape does not fit, and a table of cases checks every one of them against
 * each sample value. The other tests cover equality across kinds, dictionary order, the printed
 * form and the search for non-finite numbers inside nested values.
 */
#include "Platform/Core/Value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

using platform::Value;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

using Doubles = std::vector<double>;
using Rows = std::vector<std::vector<double>>;

// One row of the conversion table: a value and the expected result of each as-method, in the order
// they are checked. An empty optional means the conversion must refuse. Rows are filled by
// position, so a new field has to be added to every row.
struct ReadCase {
    const char* what;
    Value value;
    std::optional<double> number;
    std::optional<int64_t> integer;
    std::optional<bool> boolean;
    std::optional<std::string> string;
    std::optional<platform::Date> date;
    std::optional<Doubles> doubles;
    std::optional<Rows> rows;
};

} // namespace

TEST(Value, EveryReadOfEveryShape) {
    const auto none = std::nullopt;
    // The rows show where conversion is lenient and where it is strict. Reals are cut toward zero,
    // so -2.9 becomes -2, and out-of-range ones stop at the int64_t limits. A Bool counts as 0 or
    // 1, also inside an array. One unsuitable element refuses the whole array, and an empty array
    // fits both the flat and the table form.
    const std::vector<ReadCase> cases = {
        {"true", Value(true), 1.0, 1, true, none, none, none, none},
        {"false", Value(false), 0.0, 0, false, none, none, none, none},
        {"integer", Value(42), 42.0, 42, true, none, none, none, none},
        {"zero integer", Value(0), 0.0, 0, false, none, none, none, none},
        {"negative integer", Value(-7), -7.0, -7, true, none, none, none, none},
        {"real truncates toward zero", Value(-2.9), -2.9, -2, true, none, none, none, none},
        {"small real is true", Value(0.25), 0.25, 0, true, none, none, none, none},
        {"huge real saturates", Value(1e300), 1e300, kMax, true, none, none, none, none},
        {"huge negative real saturates", Value(-1e300), -1e300, kMin, true, none, none, none, none},
        {"NaN is no number", Value(kNaN), none, none, none, none, none, none, none},
        {"infinity is no number", Value(kInf), none, none, none, none, none, none, none},
        {"numeric string is no number", Value("1"), none, none, none, "1", none, none, none},
        {"data", Value(Value::Bytes{1, 2}), none, none, none, none, none, none, none},
        {"date is no number", Value::date(100.5), none, none, none, none, 100.5, none, none},
        {"array of numbers", Value(Value::Array{1, 2.5, true}), none, none, none, none, none,
         Doubles{1, 2.5, 1}, none},
        {"empty array", Value(Value::Array{}), none, none, none, none, none, Doubles{}, Rows{}},
        {"one string fails the array", Value(Value::Array{1, "2"}), none, none, none, none, none, none, none},
        {"one NaN fails the array", Value(Value::Array{1, kNaN}), none, none, none, none, none, none, none},
        {"table", Value(Value::Array{Value::Array{1, 2}, Value::Array{3}}), none, none, none, none, none,
         none, Rows{{1, 2}, {3}}},
        {"one bad cell fails the table", Value(Value::Array{Value::Array{1, 2}, Value::Array{3, "x"}}), none,
         none, none, none, none, none, none},
        {"a number row fails the table", Value(Value::Array{Value::Array{1}, 2}), none, none, none, none,
         none, none, none},
        {"dictionary", Value(Value::Dictionary{{"a", 1}}), none, none, none, none, none, none, none},
    };
    for (const auto& c : cases) {
        // The checks below are shared by all rows, so the trace adds the row's name to a failure
        // message.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.value.asNumber(), c.number);
        EXPECT_EQ(c.value.asInteger(), c.integer);
        EXPECT_EQ(c.value.asBool(), c.boolean);
        EXPECT_EQ(c.value.asString(), c.string);
        EXPECT_EQ(c.value.asDate(), c.date);
        EXPECT_EQ(c.value.asDoubles(), c.doubles);
        EXPECT_EQ(c.value.asDoubleRows(), c.rows);
    }
}

// The constructor argument's type decides the kind, and the kind takes part in equality.
// Value(true), Value(1) and Value(1.0) therefore differ, although all three read as the number 1.
TEST(Value, KeepsBoolIntegerAndRealApart) {
    EXPECT_EQ(Value(true).kind(), Value::Kind::Bool);
    EXPECT_EQ(Value(1).kind(), Value::Kind::Int);
    EXPECT_EQ(Value(int64_t{1}).kind(), Value::Kind::Int);
    EXPECT_EQ(Value(1.0).kind(), Value::Kind::Double);
    EXPECT_EQ(Value("x").kind(), Value::Kind::String);
    EXPECT_EQ(Value::date(1).kind(), Value::Kind::Date);
    EXPECT_NE(Value(true), Value(1));
    EXPECT_NE(Value(1), Value(1.0));
    EXPECT_NE(Value::date(1), Value(1.0));
    // An unsigned value too large for int64_t is held at the maximum rather than wrapping to -1.
    EXPECT_EQ(Value(std::numeric_limits<uint64_t>::max()), Value(kMax));
}

// Plain doubles treat NaN as unequal to itself; Value does not, so a value holding NaN still
// equals its copy, also inside an array. Order matters for arrays but not for dictionaries.
TEST(Value, EqualityIsReflexiveForNaNAndIgnoresDictionaryOrder) {
    EXPECT_EQ(Value(kNaN), Value(kNaN));
    EXPECT_EQ(Value(Value::Array{kNaN}), Value(Value::Array{kNaN}));
    EXPECT_EQ(Value(Value::Dictionary{{"a", 1}, {"b", 2}}), Value(Value::Dictionary{{"b", 2}, {"a", 1}}));
    EXPECT_NE(Value(Value::Dictionary{{"a", 1}}), Value(Value::Dictionary{{"a", 1}, {"b", 2}}));
    EXPECT_NE(Value(Value::Array{1, 2}), Value(Value::Array{2, 1}));
}

TEST(Value, DictionaryKeepsInsertionOrder) {
    Value::Dictionary d{{"zeta", 1}, {"alpha", 2}, {"mid", 3}};
    // Setting an existing key replaces its value where it stands, while a new key goes to the end.
    // With zeta removed, that leaves alpha, mid, new.
    d.set("alpha", 20); // in place
    d.set("new", 4);
    EXPECT_TRUE(d.remove("zeta"));
    EXPECT_FALSE(d.remove("zeta"));
    EXPECT_EQ(d.keys(), (std::vector<std::string>{"alpha", "mid", "new"}));
    // Stops the test on a null pointer before the next line dereferences it.
    ASSERT_NE(d.find("alpha"), nullptr);
    EXPECT_EQ(*d.find("alpha"), Value(20));
    EXPECT_EQ(d.find("zeta"), nullptr);
}

TEST(Value, DescribesShortlyInOrder) {
    Value v(Value::Dictionary{
        {"on", true},
        {"level", 0.1},
        {"count", -3},
        {"name", "say \"hi\""},
        {"blob", Value(Value::Bytes{0, 1, 2})},
        {"when", Value::date(788918400)},
        {"curve", Value(Value::Array{1, 2.5, Value::Array{}})},
        {"nested", Value(Value::Dictionary{{"b", 1}, {"a", 2}})},
    });
    // Entries print in insertion order, so nested shows b before a. Quotes inside strings are
    // escaped, and data prints as its length. Dates count seconds from the start of 2001 in UTC:
    // 788918400 s is 9131 days, which reaches 1 January 2026.
    EXPECT_EQ(v.describe(),
              "{on = true; level = 0.1; count = -3; name = \"say \\\"hi\\\"\"; blob = <3 bytes>; "
              "when = 2026-01-01 00:00:00 +0000; curve = (1, 2.5, ()); nested = {b = 1; a = 2}}");
    EXPECT_EQ(Value(1e300).describe(), "1e+300");
    EXPECT_EQ(Value(kNaN).describe(), "nan");
}

// The check goes down through dictionaries and arrays and includes dates, so one NaN two levels
// down makes the whole value non-finite.
TEST(Value, FiniteThroughout) {
    EXPECT_TRUE(Value(Value::Dictionary{{"a", Value(Value::Array{1.5, Value::date(3)})}}).isFinite());
    EXPECT_FALSE(Value(kInf).isFinite());
    EXPECT_FALSE(Value::date(-kInf).isFinite());
    EXPECT_FALSE(Value(Value::Dictionary{{"a", Value(Value::Array{1, kNaN})}}).isFinite());
}
