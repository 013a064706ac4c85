/*
 * Checks typed reads, writes and change notices of preference domains kept in memory. Values enter
 * through the domain's own set and remove, or directly through the store as if another process had
 * changed it, and observers count or record the calls that follow. An own write on the main thread
 * calls observers before it returns, while changes from another thread or process wait for the
 * main loop. Tests therefore check once before runPending and again after it. The closing tests
 * cover the registry of domains and the choice of folder from the environment.
 */
#include "Platform/Preferences/Preferences.h"
#include "Platform/Preferences/MemoryStore.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestPlatform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

using platform::Connection;
using platform::MemoryStore;
using platform::Preferences;
using platform::Value;
using platform::testing::TestPlatform;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// The cast is to a reference, so a domain with another kind of store throws std::bad_cast instead
// of giving a null pointer to trip over later.
MemoryStore& memoryStore(Preferences& prefs) {
    return dynamic_cast<MemoryStore&>(prefs.store());
}

// The domain belongs to the platform object passed in, so the reference must not be used after p
// is gone.
Preferences& appDomain(TestPlatform& p) {
    return p.preferences.domain(platform::kAppDomain);
}

struct TypedCase {
    const char* what;
    Value stored;
    bool boolean;
    int64_t integer;
    double real;
    // Empty for kinds without a text form, such as data and dates, which is not the same as an
    // empty string.
    std::optional<std::string> string;
    // These tell whether the read gives a value at all; the value itself is not compared.
    bool data, date, array, dictionary, rows;
};

} // namespace

// Every typed read of every kind: what reads, what reads as the default.
TEST(Preferences, TypedReadsOfEveryKind) {
    const auto none = std::nullopt;
    // Reals become integers by cutting towards zero, so -2.75 gives -2 and not -3, and 1e300 stops
    // at the int64 maximum. doubleRows wants an array of arrays: {1, 2} fails and {{1, 2}} reads.
    const std::vector<TypedCase> cases = {
        // boolFor, integerFor, doubleFor, stringFor; then whether dataFor, dateFor, arrayFor, dictionaryFor and
        // doubleRows give a value.
        {"true", Value(true), true, 1, 1.0, "1", false, false, false, false, false},
        {"false", Value(false), false, 0, 0.0, "0", false, false, false, false, false},
        {"integer", Value(-12), true, -12, -12.0, "-12", false, false, false, false, false},
        {"real", Value(2.75), true, 2, 2.75, "2.75", false, false, false, false, false},
        {"negative real truncates", Value(-2.75), true, -2, -2.75, "-2.75", false, false, false, false,
         false},
        {"huge real saturates", Value(1e300), true, kMax, 1e300, "1e+300", false, false, false, false, false},
        {"string", Value("hello"), false, 0, 0.0, "hello", false, false, false, false, false},
        {"data", Value(Value::Bytes{1}), false, 0, 0.0, none, true, false, false, false, false},
        {"date", Value::date(5), false, 0, 0.0, none, false, true, false, false, false},
        {"array", Value(Value::Array{1, 2}), false, 0, 0.0, none, false, false, true, false, false},
        {"table", Value(Value::Array{Value::Array{1, 2}}), false, 0, 0.0, none, false, false, true, false,
         true},
        {"dictionary", Value(Value::Dictionary{{"a", 1}}), false, 0, 0.0, none, false, false, false, true,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new platform for each case, so no earlier value under "k" can influence the next.
        TestPlatform p;
        Preferences& prefs = appDomain(p);
        ASSERT_TRUE(prefs.set("k", c.stored));
        EXPECT_EQ(prefs.object("k"), c.stored);
        EXPECT_TRUE(prefs.hasObject("k"));
        EXPECT_EQ(prefs.boolFor("k"), c.boolean);
        EXPECT_EQ(prefs.integerFor("k"), c.integer);
        EXPECT_EQ(prefs.doubleFor("k"), c.real);
        EXPECT_EQ(prefs.stringFor("k"), c.string);
        EXPECT_EQ(prefs.dataFor("k").has_value(), c.data);
        EXPECT_EQ(prefs.dateFor("k").has_value(), c.date);
        EXPECT_EQ(prefs.arrayFor("k").has_value(), c.array);
        EXPECT_EQ(prefs.dictionaryFor("k").has_value(), c.dictionary);
        EXPECT_EQ(prefs.doubleRows("k").has_value(), c.rows);
    }
}

// Bool and number reads give false and zero, so a caller who must tell a stored 0 from an absent
// key has to ask hasObject.
TEST(Preferences, AbsentKeysReadAsDefaults) {
    TestPlatform p;
    Preferences& prefs = appDomain(p);
    EXPECT_FALSE(prefs.object("absent"));
    EXPECT_FALSE(prefs.hasObject("absent"));
    EXPECT_FALSE(prefs.boolFor("absent"));
    EXPECT_EQ(prefs.integerFor("absent"), 0);
    EXPECT_EQ(prefs.doubleFor("absent"), 0.0);
    EXPECT_FALSE(prefs.stringFor("absent"));
    EXPECT_FALSE(prefs.doubleRows("absent"));
}

TEST(Preferences, StringsConvertByThePlatformsRules) {
    struct Case {
        const char* text;
        // The rows fit one rule: skip blanks, a sign and zeros, then look at one character, which
        // must be Y, y, T, t or 1 to 9 for true. "00y" is therefore true, while "-.5" stops at the
        // point and is false although its real value is not zero.
        bool boolean;
        // Reads the leading digits and stops at the first other character, so "2.5e1x" gives 2.
        // Numbers out of range stop at the int64 limits.
        int64_t integer;
        // Takes the longest leading number, exponent included, so "2.5e1x" gives 25. "1e999"
        // overflows to infinity and reads as 0.0, although its integer reading is 1.
        double real;
    };
    const Case cases[] = {
        {"YES", true, 0, 0.0},
        {"no", false, 0, 0.0},
        {"true", true, 0, 0.0},
        {"  +0001", true, 1, 1.0},
        {"-t", true, 0, 0.0},
        {"00y", true, 0, 0.0},
        {"0", false, 0, 0.0},
        {"000", false, 0, 0.0},
        {"", false, 0, 0.0},
        {" \t9 lives", true, 9, 9.0},
        {"-12abc", true, -12, -12.0},
        {"3.9", true, 3, 3.9},
        {"-.5", false, 0, -0.5},
        {"2.5e1x", true, 2, 25.0},
        {"99999999999999999999", true, kMax, 1e20},
        {"-99999999999999999999", true, kMin, -1e20},
        {"-9223372036854775808", true, kMin, -9223372036854775808.0},
        {"inf", false, 0, 0.0},
        {"nan", false, 0, 0.0},
        {"1e999", true, 1, 0.0},
        {"x1", false, 0, 0.0},
    };
    TestPlatform p;
    Preferences& prefs = appDomain(p);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_TRUE(prefs.set("s", c.text));
        EXPECT_EQ(prefs.boolFor("s"), c.boolean);
        EXPECT_EQ(prefs.integerFor("s"), c.integer);
        EXPECT_EQ(prefs.doubleFor("s"), c.real);
    }
}

TEST(Preferences, NonFiniteStoredNumbersReadAsMissing) {
    TestPlatform p;
    Preferences& prefs = appDomain(p);
    MemoryStore& store = memoryStore(prefs);
    // These go directly into the store, since prefs.set would refuse them.
    store.changeExternally("nan", Value(kNaN));
    store.changeExternally("inf", Value(kInf));
    store.changeExternally("-inf", Value(-kInf));
    store.changeExternally("date", Value::date(-kInf));
    for (const char* key : {"nan", "inf", "-inf", "date"}) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(prefs.object(key));
        EXPECT_FALSE(prefs.hasObject(key));
        EXPECT_FALSE(prefs.boolFor(key));
        EXPECT_EQ(prefs.integerFor(key), 0);
        EXPECT_EQ(prefs.doubleFor(key), 0.0);
        EXPECT_FALSE(prefs.stringFor(key));
        EXPECT_FALSE(prefs.dateFor(key));
    }
    // Inside a table one non-finite cell fails the whole read.
    store.changeExternally("rows", Value(Value::Array{Value::Array{1, kNaN}}));
    EXPECT_FALSE(prefs.doubleRows("rows"));
}

TEST(Preferences, RefusesToStoreNonFiniteNumbers) {
    TestPlatform p;
    Preferences& prefs = appDomain(p);
    int calls = 0;
    Connection c = prefs.observeAny([&] { ++calls; });
    EXPECT_FALSE(prefs.set("level", kNaN));
    // The check looks inside containers: the 1 is fine, the infinity beside it is not.
    EXPECT_FALSE(prefs.set("curve", Value(Value::Array{1, kInf})));
    // The refusal comes before the store records a write, so there is nothing to undo and nothing
    // to tell observers.
    EXPECT_TRUE(memoryStore(prefs).writes().empty());
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(p.log.contains("Velaquor: refused to store a non-finite number under \"level\""));
}

TEST(Preferences, WritesGoToTheStoreAndAFailedOneChangesNothing) {
    TestPlatform p;
    Preferences& prefs = appDomain(p);
    MemoryStore& store = memoryStore(prefs);
    int calls = 0;
    Connection c = prefs.observe("mode", [&] { ++calls; });

    ASSERT_TRUE(prefs.set("mode", "breathe"));
    ASSERT_TRUE(prefs.remove("mode"));
    // A removal is recorded as a write with an empty optional.
    EXPECT_EQ(store.writes(),
              (std::vector<MemoryStore::Write>{{"mode", Value("breathe")}, {"mode", std::nullopt}}));
    EXPECT_EQ(calls, 2);

    store.failWrites = true;
    EXPECT_FALSE(prefs.set("mode", "steady"));
    // The key is already absent, yet the removal still goes to the store and reports its failure.
    EXPECT_FALSE(prefs.remove("mode"));
    EXPECT_FALSE(prefs.hasObject("mode"));
    EXPECT_EQ(store.writes().size(), 2u);
    EXPECT_EQ(calls, 2);
}

TEST(Preferences, OwnWriteOnTheMainThreadNotifiesAtOnceWhenTheValueChanges) {
    TestPlatform p;
    Preferences& prefs = appDomain(p);
    std::vector<std::string> events;
    // The callback reads the key back, which shows that the new value is in place by the time
    // observers run. After a removal value_or supplies the string "-", which describe() prints in
    // quotes, hence a="-" below.
    Connection a =
        prefs.observe("a", [&] { events.push_back("a=" + prefs.object("a").value_or("-").describe()); });
    Connection b = prefs.observe("b", [&] { events.push_back("b"); });
    Connection any = prefs.observeAny([&] { events.push_back("any"); });

    ASSERT_TRUE(prefs.set("a", 1));
    // The key's own observer comes before the one for any key, and b's observer is left out.
    EXPECT_EQ(events, (std::vector<std::string>{"a=1", "any"}));
    ASSERT_TRUE(prefs.set("a", 1));    // unchanged: no notification
    ASSERT_TRUE(prefs.set("a", true)); // another kind is a change
    ASSERT_TRUE(prefs.remove("a"));
    ASSERT_TRUE(prefs.remove("a"));
    EXPECT_EQ(events, (std::vector<std::string>{"a=1", "any", "a=true", "any", "a=\"-\"", "any"}));
    // Nothing is left in the loop, so an own write is not reported a second time later.
    EXPECT_EQ(p.loop.runPending(), 0u);
}

TEST(Preferences, ObserversMayWriteAndDisconnectWhileCalled) {
    TestPlatform p;
    Preferences& prefs = appDomain(p);
    std::vector<std::string> events;
    // Declared ahead of first, whose callback captures it by reference, and assigned afterwards.
    Connection second;
    Connection first = prefs.observe("a", [&] {
        events.push_back("first");
        second.disconnect();
        ASSERT_TRUE(prefs.set("b", 2));
    });
    second = prefs.observe("a", [&] { events.push_back("second"); });
    Connection b = prefs.observe("b", [&] { events.push_back("b"); });

    ASSERT_TRUE(prefs.set("a", 1));
    // "second" was connected when the notice began but was cut off before its turn, so it must not
    // run. "b" comes from the write made inside the callback.
    EXPECT_EQ(events, (std::vector<std::string>{"first", "b"}));
    first.disconnect();
    // No observer of a is left, and with first gone nothing writes b either, so the events stay as
    // they were.
    ASSERT_TRUE(prefs.set("a", 2));
    EXPECT_EQ(events, (std::vector<std::string>{"first", "b"}));
}

TEST(Preferences, WriteOnAnotherThreadNotifiesOnTheMainLoop) {
    TestPlatform p;
    Preferences& prefs = appDomain(p);
    int calls = 0;
    bool onMain = false;
    Connection c = prefs.observe("level", [&] {
        ++calls;
        onMain = p.loop.isMainThread();
    });
    std::thread writer([&] { EXPECT_TRUE(prefs.set("level", 0.5)); });
    writer.join();
    // After the join the write is complete, so a count of 0 means that the notice is waiting in
    // the loop, not that the write is still to come.
    EXPECT_EQ(calls, 0);
    EXPECT_DOUBLE_EQ(prefs.doubleFor("level"), 0.5); // reads see it at once
    p.loop.runPending();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(onMain);
}

TEST(Preferences, ChangesByAnotherProcessReachObserversOfChangedKeysOnly) {
    TestPlatform p;
    Preferences& prefs = appDomain(p);
    MemoryStore& store = memoryStore(prefs);
    // Stored before there are observers, so that writing the same value again later counts as no
    // change.
    store.changeExternally("same", 1);
    std::vector<std::string> events;
    Connection a = prefs.observe("a", [&] { events.push_back("a"); });
    Connection same = prefs.observe("same", [&] { events.push_back("same"); });
    Connection any = prefs.observeAny([&] { events.push_back("any"); });

    store.changeExternally("a", "x");
    store.changeExternally("same", 1);
    EXPECT_TRUE(events.empty()); // on the main loop, not from the store's thread
    p.loop.runPending();
    EXPECT_EQ(events, (std::vector<std::string>{"a", "any"}));

    // The key disappearing is a change like any other and is reported to both observers.
    store.changeExternally("a", std::nullopt);
    p.loop.runPending();
    EXPECT_EQ(events, (std::vector<std::string>{"a", "any", "a", "any"}));
}

TEST(Preferences, OwnWriteDoesNotHideAnotherProcesssChangeToAnotherKey) {
    TestPlatform p;
    Preferences& prefs = appDomain(p);
    MemoryStore& store = memoryStore(prefs);
    std::vector<std::string> events;
    Connection a = prefs.observe("a", [&] { events.push_back("a"); });
    Connection b = prefs.observe("b", [&] { events.push_back("b"); });

    // The other process's change is in the store before this process's own write is made.
    store.changeExternally("b", 2);
    ASSERT_TRUE(prefs.set("a", 1));
    // The own write reports a and nothing more. If it marked the whole store as already reported,
    // b's change would be lost and the next run of the loop would find no difference.
    EXPECT_EQ(events, (std::vector<std::string>{"a"}));
    p.loop.runPending();
    EXPECT_EQ(events, (std::vector<std::string>{"a", "b"}));
}

TEST(Preferences, ConnectionsMayOutliveTheirDomain) {
    TestPlatform p;
    // Declared outside the block, so it outlives both the registry and the domain it was connected
    // to.
    Connection c;
    {
        platform::PreferencesRegistry registry(platform::PreferencesRegistry::memoryStores(), p.loop);
        Preferences& prefs = registry.domain("other");
        c = prefs.observe("k", [] {});
        memoryStore(prefs).changeExternally("k", 1); // a re-read is posted, then the domain goes
    }
    // The posted re-read now runs without its domain and has to do nothing; the disconnect after
    // it must cope with the same loss.
    p.loop.runPending();
    c.disconnect();
}

TEST(PreferencesRegistry, MakesEachDomainOnceAndReachesItThroughTheServices) {
    TestPlatform p;
    Preferences& app = p.preferences.domain(platform::kAppDomain);
    // Addresses are compared because callers hold references: asking twice must give the same
    // object, or observers and writers would end up on different ones.
    EXPECT_EQ(&app, &p.preferences.domain(platform::kAppDomain));
    // The free functions take no platform argument, yet reach the registry of the TestPlatform now
    // in place.
    EXPECT_EQ(&platform::defaults(), &app);
    EXPECT_EQ(&platform::preferences("com.apple.CoreBrightness"),
              &p.preferences.domain("com.apple.CoreBrightness"));
    EXPECT_NE(&platform::preferences("com.apple.CoreBrightness"), &app);

    ASSERT_TRUE(platform::defaults().set("litWithLidClosed", true));
    EXPECT_TRUE(app.boolFor("litWithLidClosed"));
    EXPECT_FALSE(platform::preferences("com.apple.CoreBrightness").hasObject("litWithLidClosed"));
}

TEST(PreferencesRegistry, DefaultFolderFollowsXdgConfigHome) {
    platform::testing::TempFolder dir;
    // Copies the text, because a later setenv may invalidate the pointer from getenv. The optional
    // keeps an unset variable apart from an empty one, so that restore can unset it again.
    auto saved = [](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    };
    auto restore = [](const char* name, const std::optional<std::string>& v) {
        if (v)
            setenv(name, v->c_str(), 1);
        else
            unsetenv(name);
    };
    const auto xdg = saved("XDG_CONFIG_HOME"), home = saved("HOME");

    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    EXPECT_EQ(platform::defaultPreferencesFolder(), dir / "config/velaquor");
    struct stat st {};
    // The call above creates the folder as well as naming it, and 0700 keeps it to its owner.
    ASSERT_EQ(stat((dir / "config/velaquor").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A relative path is treated like an unset variable: both fall back to .config under HOME, as
    // the two checks below show.
    setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
    setenv("HOME", (dir / "home").c_str(), 1);
    EXPECT_EQ(platform::defaultPreferencesFolder(), dir / "home/.config/velaquor");
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(platform::defaultPreferencesFolder(), dir / "home/.config/velaquor");

    restore("XDG_CONFIG_HOME", xdg);
    restore("HOME", home);
}
