/*
 * Checks the usage record from counting to sending. A day gathers seconds per mode and named
 * counts, then turns them into properties; events carrying such properties wait in a queue capped
 * at 60, and batchBody joins them with common properties into one JSON body. Days and queues also
 * have a stored form that must read back equal, while malformed bytes give no day or an empty
 * queue. Tests that depend on local midnight use the fixture, which fixes the time zone.
 */
#include "QuorKit/Usage.h"
#include "tests/support/TimeZone.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>

using namespace quorkit;
using platform::Date;

namespace {

// Runs with the process in a zone that has daylight saving time.
class UsageCalendarTest : public ::testing::Test {
protected:
    static Date local(int y, int mo, int d, int h, int mi, int s) {
        return platform::testing::localDate(y, mo, d, h, mi, s);
    }

private:
    // Held as a member, so it exists before the test body runs and until after it ends; the 23 and
    // 25 hour days below depend on this zone.
    platform::testing::ScopedTimeZone zone_{"America/New_York"};
};

UsageValue I(int64_t v) { return UsageValue::integer(v); }
UsageValue S(std::string v) { return UsageValue::text(std::move(v)); }
UsageValue L(std::vector<std::string> v) { return UsageValue::strings(std::move(v)); }

TEST(UsageDayTest, Summary) {
    // The total is rounded from the summed seconds, not from the rounded minutes: 125 + 29 + 3600
    // = 3754 s is 62.6 minutes, hence 63, although the modes show 60 + 0 + 2. Music rounds to 0
    // minutes and so is left out of modes_used.
    UsageDay day("2025-03-07");
    day.add(125, "steady");
    day.add(29, "music");
    day.add(3600, "agents");
    day.count("menu_opens", 4);
    EXPECT_EQ(day.properties(), (UsageProperties{{"day", S("2025-03-07")},
                                                 {"minutes_agents", I(60)},
                                                 {"minutes_music", I(0)},
                                                 {"minutes_steady", I(2)},
                                                 {"modes_used", L({"agents", "steady"})},
                                                 {"minutes_total", I(63)},
                                                 {"menu_opens", I(4)}}));

    // Thirty seconds is the least that rounds up to a minute, which also puts the mode into
    // modes_used; 29 seconds does neither.
    UsageDay half("2025-03-07");
    half.add(30, "breathe");
    half.add(29, "music");
    EXPECT_EQ(half.properties().at("minutes_breathe"), I(1));
    EXPECT_EQ(half.properties().at("modes_used"), L({"breathe"}));
    EXPECT_EQ(half.properties().at("minutes_total"), I(1));

    EXPECT_EQ(UsageDay("2025-03-07").properties(),
              (UsageProperties{{"day", S("2025-03-07")}, {"modes_used", L({})}, {"minutes_total", I(0)}}));

    // A counter named like a summary entry replaces it.
    UsageDay clash("2025-03-07");
    clash.count("minutes_total", 9);
    EXPECT_EQ(clash.properties().at("minutes_total"), I(9));
}

TEST(UsageDayTest, AddingAndCountingStayInRange) {
    UsageDay day("2025-03-07");
    // Zero, negative and non-finite amounts must not even create an entry for the mode.
    for (double bad : {0.0, -5.0, std::nan(""), std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity()})
        day.add(bad, "steady");
    EXPECT_TRUE(day.modeSeconds.empty());
    day.add(1.5, "steady");
    day.add(2.5, "steady");
    EXPECT_EQ(day.modeSeconds.at("steady"), 4.0);

    // Huge amounts neither overflow into infinity nor into an undefined integer conversion.
    day.add(1.7e308, "music");
    // The plain sum, 3.4e308, is beyond the largest double, so the seconds have to stop at a
    // finite value, and the minutes at the largest int64.
    day.add(1.7e308, "music");
    EXPECT_TRUE(std::isfinite(day.modeSeconds.at("music")));
    EXPECT_EQ(day.properties().at("minutes_music"), I(std::numeric_limits<int64_t>::max()));

    // Unlike adding zero seconds, counting zero does create the entry.
    day.count("menu_opens", 0);
    EXPECT_EQ(day.counts.at("menu_opens"), 0);
    day.count("menu_opens", 3);
    // A negative amount lowers the count: 0 + 3 - 1 = 2.
    day.count("menu_opens", -1);
    EXPECT_EQ(day.counts.at("menu_opens"), 2);
    day.count("big", std::numeric_limits<int64_t>::max());
    day.count("big", 1);
    EXPECT_EQ(day.counts.at("big"), std::numeric_limits<int64_t>::max());
}

TEST(UsageTest, Trimmed) {
    std::vector<UsageEvent> events;
    // One event over the limit of 60: the front one, id 0, is dropped and the order of the rest is
    // kept.
    for (int i = 0; i < 61; ++i) events.push_back({std::to_string(i), "e", 0, {}});
    auto kept = Usage::trimmed(events);
    ASSERT_EQ(kept.size(), 60u);
    EXPECT_EQ(kept.front().id, "1");
    EXPECT_EQ(kept.back().id, "60");
    events.pop_back();
    EXPECT_EQ(Usage::trimmed(events), events);
}

TEST_F(UsageCalendarTest, DayKeysAndBoundaries) {
    EXPECT_EQ(UsageDay::key(local(2025, 3, 7, 23, 30, 0)), "2025-03-07");
    EXPECT_EQ(UsageDay::key(local(2025, 3, 8, 0, 0, 0)), "2025-03-08");
    // A date that has no calendar day gives a placeholder key instead of failing.
    EXPECT_EQ(UsageDay::key(std::nan("")), "0000-00-00");
    EXPECT_EQ(UsageDay::key(1e300), "0000-00-00");

    EXPECT_EQ(UsageDay("2025-03-07").lastMoment(), local(2025, 3, 7, 23, 59, 59));
    // 9 March 2025 has 23 hours in New York; 2 November has 25.
    EXPECT_EQ(*UsageDay("2025-03-09").lastMoment() - local(2025, 3, 9, 0, 0, 0), 23 * 3600 - 1);
    EXPECT_EQ(*UsageDay("2025-11-02").lastMoment() - local(2025, 11, 2, 0, 0, 0), 25 * 3600 - 1);
    // Three numbers must remain, no more and no fewer, and each has to fit an integer.
    for (const char* bad : {"2025-03", "", "2025-03-07-01", "x-y-z", "2025-03-9999999999999999999999"})
        EXPECT_EQ(UsageDay(bad).lastMoment(), std::nullopt) << bad;
    // Pieces that are not numbers are dropped, empty ones too.
    EXPECT_EQ(UsageDay("2025-x-03--07").lastMoment(), local(2025, 3, 7, 23, 59, 59));

    // Calendar days are counted, not spans of 24 hours: two minutes across midnight make 1, and a
    // start later than the end gives 0.
    EXPECT_EQ(Usage::daysSince(local(2025, 3, 6, 23, 59, 0), local(2025, 3, 7, 0, 1, 0)), 1);
    EXPECT_EQ(Usage::daysSince(local(2025, 3, 7, 0, 1, 0), local(2025, 3, 6, 23, 59, 0)), 0);
    // Only 35.5 hours pass here, because the clock moves forward on 9 March, yet two midnights are
    // crossed.
    EXPECT_EQ(Usage::daysSince(local(2025, 3, 8, 12, 0, 0), local(2025, 3, 10, 0, 30, 0)), 2);
    EXPECT_EQ(Usage::daysSince(local(2024, 12, 31, 12, 0, 0), local(2025, 3, 1, 0, 0, 0)), 60);
    EXPECT_EQ(Usage::daysSince(std::nan(""), local(2025, 3, 1, 0, 0, 0)), 0);
}

TEST(UsageTest, BatchBodyIsByteExact) {
    // 2025-03-07T22:59:59.000Z; the fourth fraction digit is cut.
    const Date t = 763081199.0;
    // This event repeats app_version and $lib on purpose: its own app_version beats the common
    // one, but the fixed $lib beats both.
    UsageEvent day{"0B1E6F2C-1D7A-4C5E-9F00-AAAAAAAAAAAA", "day", t + 0.9999,
                   {{"day", S("2025-03-07")}, {"logo_level", UsageValue::real(0.5)},
                    {"modes_used", L({"agents", "a/b"})}, {"app_version", S("event wins")},
                    {"$lib", S("someone else")}, {"on", UsageValue::boolean(true)}}};
    UsageEvent on{"11111111-2222-3333-4444-555555555555", "sharing_on", t, {}};
    const UsageProperties common{{"app_version", S("1.2")}, {"model", S("Mac\"15,3\\")}, {"$lib", S("x")},
                                 {"days_since_install", I(-3)}, {"text", S("\xC3\xA9\n\x01")}};
    auto body = Usage::batchBody("phc_key", "3f2c-id", {day, on}, common);
    ASSERT_TRUE(body);
    EXPECT_EQ(*body,
              "{\"api_key\":\"phc_key\",\"batch\":["
              "{\"distinct_id\":\"3f2c-id\",\"event\":\"day\",\"properties\":{"
              "\"$geoip_disable\":true,\"$lib\":\"velaquor-mac\",\"$process_person_profile\":false,"
              "\"app_version\":\"event wins\",\"day\":\"2025-03-07\",\"days_since_install\":-3,"
              "\"logo_level\":0.5,\"model\":\"Mac\\\"15,3\\\\\",\"modes_used\":[\"agents\",\"a\\/b\"],"
              "\"on\":true,\"text\":\"\xC3\xA9\\n\\u0001\"},"
              "\"timestamp\":\"2025-03-07T22:59:59.999Z\",\"uuid\":\"0B1E6F2C-1D7A-4C5E-9F00-AAAAAAAAAAAA\"},"
              "{\"distinct_id\":\"3f2c-id\",\"event\":\"sharing_on\",\"properties\":{"
              "\"$geoip_disable\":true,\"$lib\":\"velaquor-mac\",\"$process_person_profile\":false,"
              "\"app_version\":\"1.2\",\"days_since_install\":-3,\"model\":\"Mac\\\"15,3\\\\\","
              "\"text\":\"\xC3\xA9\\n\\u0001\"},"
              "\"timestamp\":\"2025-03-07T22:59:59.000Z\",\"uuid\":\"11111111-2222-3333-4444-555555555555\"}]}");

    EXPECT_EQ(Usage::batchBody("k", "d", {}, common), "{\"api_key\":\"k\",\"batch\":[]}");

    // Numbers read back as the same double; whole doubles stay numbers.
    UsageEvent numbers{"id", "n", 0, {{"a", UsageValue::real(0.1)}, {"b", UsageValue::real(1.0)},
                                      {"c", UsageValue::real(1e300)}, {"d", UsageValue::real(-2.5e-7)}}};
    EXPECT_NE(Usage::batchBody("k", "d", {numbers}, {})->find("\"a\":0.1,\"b\":1,\"c\":1e+300,\"d\":-2.5e-07"),
              std::string::npos);
    // The epoch of stored dates and times before 1970 keep their milliseconds right.
    UsageEvent early{"id", "n", -978307200.25, {}};
    // A quarter second before 1970 must round down to second 59 with .750 left over; cutting
    // toward zero would give the wrong second.
    EXPECT_NE(Usage::batchBody("k", "d", {early}, {})->find("1969-12-31T23:59:59.750Z"), std::string::npos);

    // What JSON cannot carry fails the whole body.
    const UsageEvent bad[] = {
        {"id", "n", 0, {{"x", UsageValue::real(std::nan(""))}}},
        {"id", "n", 0, {{"x", UsageValue::real(std::numeric_limits<double>::infinity())}}},
        {"id", "n", 0, {{"x", S("\xFF")}}},
        {"id", "\xC3", 0, {}},
        {"id", "n", std::nan(""), {}},
        {"id", "n", 1e20, {}},
    };
    // Each bad event follows a good one, so this shows that the whole batch is refused, not just
    // the bad entry dropped.
    for (const auto& event : bad) EXPECT_EQ(Usage::batchBody("k", "d", {on, event}, {}), std::nullopt);
    EXPECT_EQ(Usage::batchBody("k", "d", {on}, {{"c", L({"ok", "\xFF"})}}), std::nullopt);
}

TEST(UsageTest, StoredForms) {
    const std::vector<UsageEvent> queue = {
        {"A", "day", 763081199.123456, {{"n", I(-4)}, {"s", S("x/y")}, {"b", UsageValue::boolean(false)},
                                        {"l", L({"a", "b"})}, {"d", UsageValue::real(0.25)}}},
        {"B", "sharing_on", 1.5, {}},
    };
    auto bytes = Usage::encodeQueue(queue);
    ASSERT_TRUE(bytes);
    // The stored time keeps its full fraction, unlike the batch body, which cuts it to
    // milliseconds.
    EXPECT_EQ(Usage::decodeQueue(*bytes), queue);
    // A stored value never carries its case: a whole double reads back as an integer.
    auto whole = Usage::encodeQueue({{"C", "e", 0, {{"w", UsageValue::real(3.0)}}}});
    EXPECT_EQ(Usage::decodeQueue(*whole).at(0).properties.at("w"), I(3));
    EXPECT_EQ(Usage::encodeQueue({{"C", "e", 0, {{"w", UsageValue::real(std::nan(""))}}}}), std::nullopt);

    // Decoding is all or nothing: in the last text a valid event is followed by 5, and the result
    // is still empty. Null and arrays of numbers are not property values.
    for (const char* bad : {"", "{}", "[1]", R"([{"id":"A","name":"n","time":1}])",
                            R"([{"id":"A","name":"n","time":"1","properties":{}}])",
                            R"([{"id":"A","name":"n","time":1,"properties":{"x":null}}])",
                            R"([{"id":"A","name":"n","time":1,"properties":{"x":[1]}}])",
                            R"([{"id":"A","name":"n","time":1,"properties":{}}, 5])"})
        EXPECT_TRUE(Usage::decodeQueue(bad).empty()) << bad;
    // 2^64 - 1 does not fit an int64, so it is read as a double and not refused.
    EXPECT_EQ(Usage::decodeQueue(R"([{"id":"A","name":"n","time":1,"properties":{"x":18446744073709551615}}])")
                  .at(0).properties.at("x"), UsageValue::real(18446744073709551615.0));

    UsageDay day("2025-03-07");
    day.add(12.5, "steady");
    day.count("menu_opens", 2);
    EXPECT_EQ(UsageDay::decoded(*day.encoded()), day);
    // All three members are required, a count must be whole, and 1e400 is refused because it is
    // too large for a double.
    for (const char* bad : {"", "[]", R"({"day":"2025-03-07","modeSeconds":{}})",
                            R"({"day":1,"modeSeconds":{},"counts":{}})",
                            R"({"day":"d","modeSeconds":{"a":"1"},"counts":{}})",
                            R"({"day":"d","modeSeconds":{},"counts":{"a":1.5}})",
                            R"({"day":"d","modeSeconds":{"a":1e400},"counts":{}})"})
        EXPECT_EQ(UsageDay::decoded(bad), std::nullopt) << bad;
    // The accepted side of the same rules: 2.0 is whole and passes as a count, integer seconds are
    // fine, and an unknown member is ignored.
    EXPECT_EQ(UsageDay::decoded(R"({"day":"d","modeSeconds":{"a":1},"counts":{"c":2.0},"extra":true})")->counts.at("c"), 2);

    EXPECT_EQ(UsageValue::strings({"a"}).json(), platform::Value(platform::Value::Array{platform::Value("a")}));
    EXPECT_EQ(I(4).json(), platform::Value(4));
}

} // namespace
