/*
 * Checks the exact property writes the hardware layer makes for each logo operation, and how it
 * reads values that are missing or of the wrong type. The simulated Mac records the writes in
 * order and can be told to answer a property with any value, to refuse a key or to lack a
 * selector. Most tests clear the record, make one call and compare the writes by key, value and
 * order. The stored preferences take part too, as the fallback for the off state and as the place
 * of the saved Apple mapping.
 */
#include "Platform/Machine/BrightnessService.h"
#include "Quor/Hardware/LogoHardware.h"
#include "tests/support/TestPlatform.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace bs = platform::brightness;
namespace hw = quor::LogoHardware;
using platform::Value;
using quorkit::FadeSpring;

namespace {

// Builds the nested array form in which the service and the preferences hold a mapping. Each cell
// is stored as a double, so a row {0, 200} becomes an array of 0.0 and 200.0.
Value rows(const hw::Rows& r) {
    Value::Array a;
    for (const auto& row : r) {
        Value::Array cells;
        for (double v : row) cells.emplace_back(v);
        a.emplace_back(std::move(cells));
    }
    return Value(std::move(a));
}

struct LogoProperties : ::testing::Test {
    platform::testing::TestPlatform tp;
    platform::SimMac& mac = tp.mac;
    platform::Preferences& prefs = platform::defaults();

    void noService() {
        // Set before the machine is installed again, so that the new one starts without the
        // framework.
        mac.setFrameworkPresent(false);
        tp.reinstallMachine();
    }
    // Accepted writes as (key, value) in order.
    std::vector<std::pair<std::string, Value>> writes() {
        std::vector<std::pair<std::string, Value>> out;
        for (const auto& w : mac.writes())
            if (w.accepted && !w.keyboardId) out.emplace_back(w.key, w.value);
        return out;
    }
};

TEST_F(LogoProperties, WithoutTheServiceReadsAreEmptyAndWritesReachNothing) {
    noService();
    EXPECT_FALSE(hw::client());
    // With no service to ask, isTurnedOff answers from this stored setting.
    prefs.set("logoTurnedOff", true);
    EXPECT_TRUE(hw::isTurnedOff());
    EXPECT_EQ(hw::lidClosed(), std::nullopt);
    EXPECT_EQ(hw::currentNits(), std::nullopt);
    EXPECT_FALSE(hw::hasFullRange());

    // Each of these must do nothing when there is no client. Only switchLogo has a result to tell
    // the caller that nothing was written.
    hw::setLevel(200, true);
    hw::restoreLevel(true);
    hw::setSpring(FadeSpring::apple, true);
    hw::endPulse(true);
    hw::setFadeDuration(0.5);
    hw::sendEvent(hw::PowerStateEvent::goDark);
    hw::changeLight(0.5, hw::PowerStateEvent::lightUp);
    EXPECT_FALSE(hw::switchLogo(false));
    hw::setLidOverridden(true);
    hw::setLidOverridden(false);
    hw::rememberAppleMapping();
    EXPECT_FALSE(prefs.hasObject("appleLogoMapping"));
    // Looks at the raw record, so a refused write or one to a keyboard would count as well.
    EXPECT_TRUE(mac.writes().empty());
}

TEST_F(LogoProperties, MissingSelectors) {
    mac.setSelectorAnswered(bs::kCopyProperty, false);
    mac.setSelectorAnswered(bs::kSetProperty, false);
    auto c = hw::client();
    // Missing selectors do not take the client away. Instead each copy gives nothing and each set
    // gives false.
    ASSERT_TRUE(c);
    EXPECT_EQ(c->copy(bs::kBacklightMode), std::nullopt);
    EXPECT_FALSE(c->set(Value(int64_t{2}), bs::kBacklightMode));
    EXPECT_FALSE(hw::isTurnedOff()); // falls back to the absent "logoTurnedOff"
    EXPECT_TRUE(writes().empty());
}

TEST_F(LogoProperties, TurnedOffAndLidAndNits) {
    auto c = hw::client();
    ASSERT_TRUE(c);
    // Mode 0 reads as turned off and mode 2 as lit. The stored setting is not consulted while the
    // service answers with a number.
    c->set(Value(int64_t{0}), bs::kBacklightMode);
    EXPECT_TRUE(hw::isTurnedOff());
    c->set(Value(int64_t{2}), bs::kBacklightMode);
    EXPECT_FALSE(hw::isTurnedOff());
    // A value that is not a number falls back to the stored setting.
    mac.overrideProperty(bs::kBacklightMode, Value("off"));
    prefs.set("logoTurnedOff", true);
    EXPECT_TRUE(hw::isTurnedOff());

    mac.setLidClosed(true);
    EXPECT_EQ(hw::lidClosed(), true);
    // A string is not turned into a state: the answer becomes unknown rather than open or closed.
    mac.overrideProperty(bs::kClamshellState, Value("yes"));
    EXPECT_EQ(hw::lidClosed(), std::nullopt);

    struct Case {
        std::optional<Value> state;
        std::optional<double> nits;
    };
    // A reading of 0 nits counts as no reading, and so do a number written as a string, a
    // dictionary without the key, another type and no answer at all.
    const Case cases[] = {
        {Value(Value::Dictionary{{bs::kAppliedNits, Value(250.0)}}), 250.0},
        {Value(Value::Dictionary{{bs::kAppliedNits, Value(int64_t{0})}}), std::nullopt},
        {Value(Value::Dictionary{{bs::kAppliedNits, Value("250")}}), std::nullopt},
        {Value(Value::Dictionary{}), std::nullopt},
        {Value(Value::Array{}), std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& cs : cases) {
        mac.overrideProperty(bs::kPwmState, cs.state);
        EXPECT_EQ(hw::currentNits(), cs.nits) << (cs.state ? cs.state->describe() : "none");
    }
}

TEST_F(LogoProperties, SpringIsWrittenOnlyWhenSafe) {
    struct Case {
        FadeSpring given;
        bool towardLit;
        FadeSpring written;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // With a mass of 1 and a stiffness of 100, critical damping is 2 * sqrt(100) = 20. A damping
    // of 10 would overshoot, so Apple's spring is written instead, while 20 is accepted. A
    // starting velocity of 0.5 is refused only on the way toward lit. Infinite values need a check
    // of their own, because infinity passes a comparison of damping with 2 * sqrt(stiffness).
    const Case cases[] = {
        {{100, 10, 0}, false, FadeSpring::apple},
        {{100, 20, 0}, false, {100, 20, 0}},
        {{100, 20, 0.5}, true, FadeSpring::apple},
        {{100, 20, 0.5}, false, {100, 20, 0.5}},
        {{inf, inf, 0}, false, FadeSpring::apple},
    };
    for (const auto& c : cases) {
        mac.clearWrites();
        hw::setSpring(c.given, c.towardLit);
        auto w = writes();
        // All four properties are written each time, also when Apple's spring takes the place of
        // the given one, so no part of an earlier spring stays behind.
        ASSERT_EQ(w.size(), 4u);
        EXPECT_EQ(w[0], std::make_pair(std::string(bs::kSpringMass), Value(1.0)));
        EXPECT_EQ(w[1], std::make_pair(std::string(bs::kSpringStiffness), Value(c.written.stiffness)));
        EXPECT_EQ(w[2], std::make_pair(std::string(bs::kSpringDamping), Value(c.written.damping)));
        EXPECT_EQ(w[3], std::make_pair(std::string(bs::kSpringVelocity), Value(c.written.velocity)));
    }
}

TEST_F(LogoProperties, EndPulseOrder) {
    hw::endPulse(true);
    // The spring is back in place before the event that uses it, and the fade duration and the
    // backlight mode follow the event.
    std::vector<std::string> expected{bs::kSpringMass,      bs::kSpringStiffness, bs::kSpringDamping,
                                      bs::kSpringVelocity,  bs::kPowerStateEvent, bs::kFadeDuration,
                                      bs::kBacklightMode};
    EXPECT_EQ(mac.writtenKeys(), expected);
    auto w = writes();
    // The event is lightUp, the fade duration goes to 0 and the mode is lit.
    EXPECT_EQ(w[4].second, Value(int64_t{2}));
    EXPECT_EQ(w[5].second, Value(0.0));
    EXPECT_EQ(w[6].second, Value(int64_t{2}));

    mac.clearWrites();
    hw::endPulse(false);
    // With false the sequence is the same except for its last write, so the backlight mode stays
    // as it was.
    expected.pop_back();
    EXPECT_EQ(mac.writtenKeys(), expected);
}

TEST_F(LogoProperties, FlatLevelAndItsRestore) {
    hw::setLevel(200, true);
    auto w = writes();
    ASSERT_EQ(w.size(), 2u);
    // Two rows with the same output make a flat mapping: 200 nits at an input of 0, at 3.4e38 and
    // anywhere between.
    EXPECT_EQ(w[0], std::make_pair(std::string(bs::kNitsMapping), rows({{0, 200}, {3.4e38, 200}})));
    // Event 1 is recompute. It is sent only when the second argument is true, and after the
    // mapping, so that the service recomputes from the new rows.
    EXPECT_EQ(w[1], std::make_pair(std::string(bs::kPowerStateEvent), Value(int64_t{1})));

    mac.clearWrites();
    hw::setLevel(100, false);
    EXPECT_EQ(mac.writtenKeys(), std::vector<std::string>{bs::kNitsMapping});

    mac.clearWrites();
    hw::restoreLevel(true);
    w = writes();
    ASSERT_EQ(w.size(), 2u);
    // No Apple mapping has been saved in this test, so the measured one is written.
    EXPECT_EQ(w[0].second, rows(hw::measuredAppleMapping()));
    EXPECT_EQ(w[1].second, Value(int64_t{1}));

    mac.clearWrites();
    hw::restoreLevel(false);
    EXPECT_EQ(mac.writtenKeys(), std::vector<std::string>{bs::kNitsMapping});
}

// The override's crash marker is the engine's: the hardware layer neither sets nor removes it.
TEST_F(LogoProperties, LevelWritesLeaveTheMarkerAlone) {
    for (bool marked : {false, true}) {
        if (marked)
            prefs.set("logoLevelOverridden", true);
        else
            prefs.remove("logoLevelOverridden");
        hw::setLevel(200, true);
        EXPECT_EQ(prefs.hasObject("logoLevelOverridden"), marked);
        hw::restoreLevel(true);
        EXPECT_EQ(prefs.hasObject("logoLevelOverridden"), marked);
    }
}

TEST_F(LogoProperties, LightChangesSwitchAndLid) {
    using Event = hw::PowerStateEvent;
    using Writes = std::vector<std::pair<std::string, Value>>;
    struct Case {
        const char* name;
        // Kept as a function and not called while the table is built, so that its writes come
        // after clearWrites and belong to one case.
        std::function<void()> call;
        Writes expected;
    };
    // Events go out as the numbers 1, 2 and 4. changeLight writes the duration before the event,
    // so that the change starts with the new duration. Overriding the lid writes false to the
    // logo's clamshell property, and giving it back writes true.
    const Case cases[] = {
        {"fade", [] { hw::setFadeDuration(0.25); }, {{bs::kFadeDuration, Value(0.25)}}},
        {"recompute", [] { hw::sendEvent(Event::recompute); }, {{bs::kPowerStateEvent, Value(int64_t{1})}}},
        {"lightUp", [] { hw::sendEvent(Event::lightUp); }, {{bs::kPowerStateEvent, Value(int64_t{2})}}},
        {"goDark", [] { hw::sendEvent(Event::goDark); }, {{bs::kPowerStateEvent, Value(int64_t{4})}}},
        {"changeLight",
         [] { hw::changeLight(0.9, Event::goDark); },
         {{bs::kFadeDuration, Value(0.9)}, {bs::kPowerStateEvent, Value(int64_t{4})}}},
        {"switchOff", [] { EXPECT_TRUE(hw::switchLogo(false)); }, {{bs::kBacklightMode, Value(int64_t{0})}}},
        {"switchOn", [] { EXPECT_TRUE(hw::switchLogo(true)); }, {{bs::kBacklightMode, Value(int64_t{2})}}},
        {"lidOverridden", [] { hw::setLidOverridden(true); }, {{bs::kClamshellUpdate, Value(false)}}},
        {"lidGivenBack", [] { hw::setLidOverridden(false); }, {{bs::kClamshellUpdate, Value(true)}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mac.clearWrites();
        c.call();
        EXPECT_EQ(writes(), c.expected);
    }

    // Only an override tells the keyboards' backlights the lid is closed.
    for (bool overridden : {true, false}) {
        mac.clearWrites();
        hw::setLidOverridden(overridden);
        size_t keyboards = 0;
        // The keyboards get the opposite value to the logo: true during an override. Giving the
        // lid back must send them no such write, so the count is then 0.
        for (const auto& w : mac.writes())
            if (w.keyboardId && w.key == bs::kClamshellUpdate && w.value == Value(true)) ++keyboards;
        EXPECT_EQ(keyboards > 0, overridden);
    }

    // A write the service refuses must come back as false, so that the caller does not take the
    // logo for lit.
    mac.setRefused(bs::kBacklightMode, true);
    EXPECT_FALSE(hw::switchLogo(true));
}

TEST_F(LogoProperties, NonFiniteLevelIsRefused) {
    for (double nits : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        // The recompute event is asked for as well, but neither it nor the mapping may be written
        // for NaN or infinity.
        hw::setLevel(nits, true);
        EXPECT_TRUE(mac.writes().empty());
    }
}

TEST_F(LogoProperties, SavedMappingIsUsedOnlyWhenUsable) {
    const hw::Rows good{{0, 0}, {50, 40}, {600, 900}};
    struct Case {
        const char* what;
        std::optional<Value> stored;
        hw::Rows expected;
    };
    // A saved mapping is used only with three rows or more, two numbers in each row, and inputs
    // that rise: 0, 50, 600 passes, while 0, 600, 50 does not. One bad cell rejects the whole
    // mapping, and the measured one is used.
    const Case cases[] = {
        {"usable", rows(good), good},
        {"absent", std::nullopt, hw::measuredAppleMapping()},
        {"not rows", Value("mapping"), hw::measuredAppleMapping()},
        {"two rows", rows({{0, 0}, {600, 900}}), hw::measuredAppleMapping()},
        {"a row of three", rows({{0, 0, 1}, {50, 40}, {600, 900}}), hw::measuredAppleMapping()},
        {"inputs out of order", rows({{0, 0}, {600, 900}, {50, 40}}), hw::measuredAppleMapping()},
        {"a string cell", Value(Value::Array{Value(Value::Array{Value(0.0), Value("x")}),
                                             Value(Value::Array{Value(1.0), Value(2.0)}),
                                             Value(Value::Array{Value(3.0), Value(4.0)})}),
         hw::measuredAppleMapping()},
    };
    for (const auto& c : cases) {
        if (c.stored) prefs.set("appleLogoMapping", *c.stored);
        else prefs.remove("appleLogoMapping");
        // What appleMapping returns and what restoreLevel writes have to agree, so both are
        // checked for each stored value.
        EXPECT_EQ(hw::appleMapping(), c.expected) << c.what;
        mac.clearWrites();
        hw::restoreLevel(false);
        auto w = writes();
        ASSERT_EQ(w.size(), 1u);
        EXPECT_EQ(w[0].second, rows(c.expected)) << c.what;
    }
}

TEST_F(LogoProperties, RememberSavesTheServicesMappingOnce) {
    hw::rememberAppleMapping();
    ASSERT_TRUE(prefs.hasObject("appleLogoMapping"));
    EXPECT_EQ(*prefs.doubleRows("appleLogoMapping"), hw::measuredAppleMapping());

    // Once saved it is never replaced, whatever the service shows later.
    hw::setLevel(300, true);
    hw::rememberAppleMapping();
    EXPECT_EQ(*prefs.doubleRows("appleLogoMapping"), hw::measuredAppleMapping());
}

TEST_F(LogoProperties, RememberSkipsShortOrMalformedMappings) {
    // Two rows are also what a flat level from setLevel looks like, so the demand for more keeps
    // an override from being saved as Apple's mapping.
    mac.overrideProperty(bs::kNitsMapping, rows({{0, 0}, {600, 900}}));
    hw::rememberAppleMapping();
    EXPECT_FALSE(prefs.hasObject("appleLogoMapping"));
    mac.overrideProperty(bs::kNitsMapping, Value("no"));
    hw::rememberAppleMapping();
    EXPECT_FALSE(prefs.hasObject("appleLogoMapping"));

    // Anything already stored, of any type, counts as saved.
    prefs.set("appleLogoMapping", Value("something"));
    // The service shows a usable mapping again, so only the value already stored can be what
    // prevents the save.
    mac.clearPropertyOverride(bs::kNitsMapping);
    hw::rememberAppleMapping();
    EXPECT_EQ(prefs.stringFor("appleLogoMapping"), "something");
}

TEST_F(LogoProperties, FullRange) {
    const Value liftedMin = rows({{0, 12.5}, {3.4e38, 12.5}});
    const Value liftedMax = rows({{0, 1000}, {3.4e38, 1000}});
    struct Case {
        const char* what;
        std::optional<Value> min, max;
        bool full;
    };
    // Each row of both tables is judged: a lower limit of 20 or an upper one of 999 is enough to
    // fail. Empty tables pass, as they hold no row that limits anything, but a missing table or
    // another shape does not.
    const Case cases[] = {
        {"lifted", liftedMin, liftedMax, true},
        {"both empty", Value(Value::Array{}), Value(Value::Array{}), true},
        {"a min row of 20", rows({{0, 12.5}, {10, 20}}), liftedMax, false},
        {"a row of three", rows({{0, 12.5, 1}}), liftedMax, false},
        {"max below 1000", liftedMin, rows({{0, 999}}), false},
        {"one missing", liftedMin, std::nullopt, false},
        {"another shape", liftedMin, Value("x"), false},
    };
    // An empty optional makes the service answer nothing for that key, which is how the case with
    // one table missing is made.
    for (const auto& c : cases) {
        mac.overrideProperty(bs::kLuxToMinNits, c.min);
        mac.overrideProperty(bs::kLuxToMaxNits, c.max);
        EXPECT_EQ(hw::hasFullRange(), c.full) << c.what;
    }
}

TEST_F(LogoProperties, KeyboardWrites) {
    auto c = hw::client();
    ASSERT_TRUE(c);
    mac.setKeyboardBacklightIds(Value(Value::Array{Value(int64_t{7}), Value(int64_t{9})}));
    // One call makes one write for each keyboard, in the order in which the service lists the ids.
    c->setForKeyboards(Value(true), bs::kClamshellUpdate);
    std::vector<uint64_t> ids;
    for (const auto& w : mac.writes())
        if (w.keyboardId) {
            ids.push_back(*w.keyboardId);
            EXPECT_EQ(w.key, bs::kClamshellUpdate);
            EXPECT_EQ(w.value, Value(true));
        }
    EXPECT_EQ(ids, (std::vector<uint64_t>{7, 9}));

    struct Case {
        const char* what;
        std::optional<Value> ids;
    };
    // The list of ids is taken whole or not at all: in the third case the valid id 7 gets no write
    // either, because the entry beside it is a string.
    const Case none[] = {
        {"class missing", std::nullopt},
        {"not an array", Value(int64_t{7})},
        {"a string id", Value(Value::Array{Value(int64_t{7}), Value("9")})},
        {"empty", Value(Value::Array{})},
    };
    for (const auto& n : none) {
        mac.clearWrites();
        mac.setKeyboardBacklightIds(n.ids);
        c->setForKeyboards(Value(true), bs::kClamshellUpdate);
        EXPECT_TRUE(mac.writes().empty()) << n.what;
    }
    // The id is valid this time, so the absence of writes below comes from the missing selector
    // alone.
    mac.setKeyboardBacklightIds(Value(Value::Array{Value(int64_t{7})}));
    mac.setSelectorAnswered(bs::kSetKeyboardProperty, false);
    mac.clearWrites();
    c->setForKeyboards(Value(true), bs::kClamshellUpdate);
    EXPECT_TRUE(mac.writes().empty());
}

} // namespace
