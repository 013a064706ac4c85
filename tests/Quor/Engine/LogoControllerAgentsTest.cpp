// The agents' light against the simulated Mac on virtual time: the alert's idle-time checks and its display
// assertion, the silence time-outs, the previews, Codex being heard, the connect switches and their
// confirmation, and a run of working, needs-you, typing and clear on the LED.
#include "Quor/Engine/LogoController.h"

#include "Platform/Core/Clock.h"
#include "QuorKit/AgentHooks.h"
#include "tests/Quor/Engine/EngineTesting.h"
#include "tests/Quor/Engine/LogoControllerProbe.h"
#include "tests/support/TestPlatform.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

using platform::ScriptedAlerts;
using platform::testing::TestPlatform;
using quor::Effect;
using quor::LogoController;
using quor::LogoControllerProbe;
using AgentState = LogoController::AgentState;
using Look = LogoController::Look;
using Strings = std::vector<std::string>;

namespace {

class Agents : public ::testing::Test {
protected:
    TestPlatform tp;
    std::shared_ptr<LogoController> c;
    std::unique_ptr<LogoControllerProbe> p;
    int64_t startNs = 0;

    Agents() {
        platform::defaults().set("hooksDeclined", true);
        enginetest::notFirstRun();
    }
    ~Agents() override {
        if (c) c->shutdown();
    }
    void launch(Effect effect = Effect::agents) {
        platform::defaults().set("effect", std::string(effect.rawValue()));
        c = LogoController::make();
        p = std::make_unique<LogoControllerProbe>(*c);
        c->launch();
        startNs = tp.loop.nowNs();
    }
    // Seconds since the test's own zero (the launch, or a later mark).
    double at() const { return static_cast<double>(tp.loop.nowNs() - startNs) * 1e-9; }
    void mark() { startNs = tp.loop.nowNs(); }
    void runTo(double t) { tp.loop.runUntil(startNs + platform::secondsToNs(t)); }
    void input() { tp.mac.setIdleSeconds(0); }
};

// ---- The alert's checks
// ------------------------------------------------------------------------------------

struct AlertCase {
    const char* name;
    double idleBefore;         // idle seconds when the alert arrives
    bool idleUnreadable;       // the event source answers nothing
    std::vector<double> input; // times of input events after the alert
    std::optional<double> shows;
    std::optional<double> clears;
};

class AlertChecks : public Agents, public ::testing::WithParamInterface<AlertCase> {};

TEST_P(AlertChecks, ShowAndClearAtTheirCheck) {
    const AlertCase& row = GetParam();
    launch();
    tp.mac.setIdleSeconds(row.idleBefore);
    tp.mac.setIdleUnreadable(row.idleUnreadable);
    mark();
    c->raiseAlert("Claude Code", false);

    std::optional<double> shown, cleared;
    size_t next = 0;
    for (int step = 0; step <= 20 * 20; ++step) {
        double t = step * 0.05;
        runTo(t);
        while (next < row.input.size() && row.input[next] <= t + 1e-9) {
            input();
            ++next;
        }
        if (!shown && p->alertShowing()) shown = t;
        if (!cleared && c->agentsNeedingYou->empty()) cleared = t;
    }
    // The checks run every 0.25 s; compare to the check each lands on.
    auto same = [](std::optional<double> a, std::optional<double> b) {
        return a.has_value() == b.has_value() && (!a || std::abs(*a - *b) < 1e-6);
    };
    EXPECT_TRUE(same(shown, row.shows)) << "shown at " << shown.value_or(-1);
    EXPECT_TRUE(same(cleared, row.clears)) << "cleared at " << cleared.value_or(-1);
}

std::vector<double> typing(double from, double to) {
    std::vector<double> out;
    for (double t = from; t <= to + 1e-9; t += 0.1)
        out.push_back(t);
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Agents, AlertChecks,
    ::testing::Values(
        // The request is on the screen of a user at work: the first input more than half a second after it.
        AlertCase{"typing", 0, false, typing(0.0, 20.0), std::nullopt, 0.75},
        // Away for 3 s: 5 s of idleness are reached at the 2 s check; the first input clears it.
        AlertCase{"away", 3, false, {12.3}, 2.0, 12.5},
        // Input within the first half second is the user still finishing something: no clear.
        AlertCase{"inputAtOnce", 0, false, {0.4}, 5.5, std::nullopt},
        // An idle time that cannot be read is long idle: shown at once, never cleared by a reading of 0.
        AlertCase{"unreadable", 0, true, {}, 0.0, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Agents, TwoAlertsShareOneAssertionUnderTheFirstName) {
    launch();
    tp.mac.setIdleSeconds(0);
    mark();
    c->raiseAlert("Claude Code", false);
    runTo(1.0);
    c->raiseAlert("Codex", true);
    auto held = tp.mac.assertions();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].name, "Velaquor: Claude Code needs you");
    EXPECT_EQ(held[0].type, "PreventUserIdleDisplaySleep");
    EXPECT_EQ(held[0].level, 255u);
    EXPECT_EQ(*c->agentsNeedingYou, (Strings{"Claude Code", "Codex"}));

    // The clock runs from the second alert: input 0.3 s after it is not yet the user answering.
    runTo(1.3);
    input();
    runTo(3.0);
    EXPECT_EQ(c->agentsNeedingYou->size(), 2u);
    // Input 0.6 s after it clears both at the next check.
    mark();
    c->raiseAlert("Codex", true);
    runTo(0.6);
    input();
    runTo(0.75);
    EXPECT_TRUE(c->agentsNeedingYou->empty());
    EXPECT_EQ(*c->workingAgents, Strings{"Codex"}) << "busy and asking is working again";
    EXPECT_TRUE(tp.mac.assertions().empty());
    EXPECT_FALSE(p->alertTimerRuns());
}

TEST_F(Agents, AnAlertHoldsTheDisplayAwakeFor900Seconds) {
    launch();
    tp.mac.setIdleUnreadable(true);
    mark();
    c->raiseAlert("Claude Code", false);
    // The wall clock set back a day: the alert's times run on uptime.
    tp.clock.stepWall(-86400);
    runTo(900.0);
    EXPECT_EQ(tp.mac.assertions().size(), 1u);
    runTo(900.25);
    EXPECT_TRUE(tp.mac.assertions().empty());
    EXPECT_EQ(p->alertAssertion(), 0u);
    // The alert itself stays.
    EXPECT_TRUE(p->alertShowing());
    EXPECT_EQ(c->look(), Look::callout);
}

TEST_F(Agents, AFailedAssertionIsTriedAgainByTheNextAlert) {
    launch();
    tp.mac.setIdleSeconds(0);
    tp.mac.setAssertionsFail(true);
    c->raiseAlert("Claude Code", false);
    EXPECT_EQ(p->alertAssertion(), 0u);
    tp.mac.setAssertionsFail(false);
    c->raiseAlert("Claude Code", false);
    EXPECT_EQ(tp.mac.assertions().size(), 1u);
}

TEST_F(Agents, TheAlertCheckEndsOnceNobodyAsks) {
    launch();
    tp.mac.setIdleUnreadable(true);
    c->raiseAlert("Claude Code", false);
    ASSERT_TRUE(p->alertTimerRuns());
    // Nobody asks any more, by a path that did not end the alert itself.
    p->agents().youReturned();
    p->publishAgents();
    tp.loop.advance(0.25);
    EXPECT_FALSE(p->alertTimerRuns());
    EXPECT_FALSE(p->alertShowing());
    EXPECT_TRUE(tp.mac.assertions().empty());
}

TEST_F(Agents, WorkingOrFinishedEndsTheAlertOnceNobodyAsks) {
    launch();
    tp.mac.setIdleUnreadable(true);
    c->raiseAlert("Claude Code", false);
    c->raiseAlert("Codex", false);
    c->agentWorking("Claude Code");
    EXPECT_TRUE(p->alertTimerRuns()) << "Codex still asks";
    c->agentFinished("Codex");
    EXPECT_FALSE(p->alertTimerRuns());
    EXPECT_TRUE(tp.mac.assertions().empty());
    EXPECT_EQ(c->look(), Look::pulse);
}

// ---- Silence time-outs
// -------------------------------------------------------------------------------------

struct SilenceCase {
    const char* name;
    std::vector<std::string> events; // "working", "active", "alert", "alertWorking"
    std::optional<double> endsAfter; // seconds of silence after the last event
};

class Silence : public Agents, public ::testing::WithParamInterface<SilenceCase> {};

TEST_P(Silence, EndsTheBusyState) {
    launch();
    tp.mac.setIdleSeconds(0);
    for (const std::string& e : GetParam().events) {
        if (e == "working") c->agentWorking("Claude Code");
        if (e == "active") c->agentActive("Claude Code");
        if (e == "alert") c->raiseAlert("Claude Code", false);
        if (e == "alertWorking") c->raiseAlert("Claude Code", true);
        tp.loop.advance(1.0);
    }
    // Whoever asks has been answered: only the busy state is left.
    c->clearAlert();
    mark();
    auto end = GetParam().endsAfter;
    if (!end) {
        EXPECT_FALSE(p->timeoutArmed("Claude Code"));
        EXPECT_TRUE(c->workingAgents->empty());
        return;
    }
    runTo(*end - 1.0 - 0.001);
    EXPECT_EQ(*c->workingAgents, Strings{"Claude Code"});
    runTo(*end - 1.0);
    EXPECT_TRUE(c->workingAgents->empty());
    EXPECT_FALSE(p->timeoutArmed("Claude Code"));
}

INSTANTIATE_TEST_SUITE_P(
    Agents, Silence,
    ::testing::Values(SilenceCase{"promptsOnly", {"working"}, 1800.0},
                      SilenceCase{"toolActivity", {"active", "working"}, 900.0},
                      // Active for an agent never reported as working makes it busy.
                      SilenceCase{"activeOnly", {"active"}, 900.0},
                      // Still working: the time-out stays armed through the alert.
                      SilenceCase{"alertStillWorking", {"working", "alertWorking"}, 1800.0 - 1.0},
                      SilenceCase{"alertDone", {"working", "alert"}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Agents, SignsOfLifeAreBoundedOldestOut) {
    launch();
    c->agentActive("first");
    for (int i = 0; i < 1000; ++i)
        c->agentActive("flood " + std::to_string(i));
    EXPECT_EQ(p->agentsWithSignsOfLife(), 64u);
    // The oldest name was dropped: it counts as an agent without tool activity again.
    c->stopAllWorking();
    mark();
    c->agentWorking("first");
    runTo(900.0);
    EXPECT_EQ(*c->workingAgents, Strings{"first"});
    runTo(1800.0);
    EXPECT_TRUE(c->workingAgents->empty());
}

TEST_F(Agents, OutsideTheModeEventsChangeNothing) {
    launch();
    c->agentWorking("Claude Code");
    c->setEffect(Effect::steady);
    EXPECT_TRUE(c->workingAgents->empty());
    c->agentWorking("Claude Code");
    c->raiseAlert("Codex", false);
    EXPECT_TRUE(c->workingAgents->empty()) << "outside the mode events change nothing";
    EXPECT_TRUE(c->agentsNeedingYou->empty());
    EXPECT_TRUE(tp.mac.assertions().empty());
    EXPECT_FALSE(p->alertTimerRuns());
}

// ---- Previews
// ----------------------------------------------------------------------------------------------

TEST_F(Agents, Previews) {
    launch();
    c->previewAgent(AgentState::working);
    EXPECT_EQ(c->look(), Look::pulse);
    EXPECT_EQ(c->agentState(), AgentState::working);
    runTo(3.0);
    // Another state restarts the 6 s.
    c->previewAgent(AgentState::needsYou);
    EXPECT_EQ(c->look(), Look::callout);
    runTo(8.99);
    EXPECT_EQ(*c->agentPreview, std::optional<AgentState>(AgentState::needsYou));
    runTo(9.0);
    EXPECT_FALSE(c->agentPreview->has_value());
    EXPECT_EQ(c->look(), Look::effect);

    // The same state twice ends it at once, and cancels the pending end.
    c->previewAgent(AgentState::working); // would end at 15
    runTo(11.0);
    c->previewAgent(AgentState::working);
    EXPECT_FALSE(c->agentPreview->has_value());
    runTo(12.0);
    c->previewAgent(AgentState::needsYou); // ends at 18
    runTo(15.5);
    EXPECT_EQ(*c->agentPreview, std::optional<AgentState>(AgentState::needsYou));
    runTo(18.0);
    EXPECT_FALSE(c->agentPreview->has_value());
}

// ---- Codex heard
// -------------------------------------------------------------------------------------------

struct HeardCase {
    const char* name;
    Effect effect;
    const char* agent;
    bool heard;
};

class CodexHeard : public Agents, public ::testing::WithParamInterface<HeardCase> {};

TEST_P(CodexHeard, TheFirstEventFromCodex) {
    launch(GetParam().effect);
    c->agentActive(GetParam().agent);
    EXPECT_EQ(*c->codexHeard, GetParam().heard);
    EXPECT_EQ(platform::defaults().boolFor("codexHeard"), GetParam().heard);
}

INSTANTIATE_TEST_SUITE_P(Agents, CodexHeard,
                         ::testing::Values(HeardCase{"agentsMode", Effect::agents, "Codex", true},
                                           HeardCase{"anyMode", Effect::steady, "Codex", true},
                                           HeardCase{"lowerCase", Effect::agents, "codex", false},
                                           HeardCase{"claude", Effect::agents, "Claude Code", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Connect switches
// --------------------------------------------------------------------------------------

TEST_F(Agents, ConnectingCodexFreshlyWaitsToHearItAgain) {
    namespace fs = std::filesystem;
    launch(Effect::steady);
    EXPECT_FALSE(c->codexInstalled());
    fs::create_directories(fs::path(tp.home.path()) / ".codex");
    EXPECT_TRUE(c->codexInstalled());

    c->agentActive("Codex");
    ASSERT_TRUE(*c->codexHeard);
    c->setCodexConnected(true);
    EXPECT_TRUE(*c->codexConnected);
    EXPECT_FALSE(*c->codexHeard);
    c->agentActive("Codex");
    // Already current: nothing changed, and Codex stays heard.
    c->setCodexConnected(true);
    EXPECT_TRUE(*c->codexHeard);
    EXPECT_TRUE(platform::defaults().boolFor("hooksDeclined")) << "the Codex switch writes no hooksDeclined";

    c->setCodexConnected(false);
    EXPECT_FALSE(*c->codexConnected);
}

TEST_F(Agents, HookErrorsAreLoggedAndTheFlagFollowsTheFile) {
    namespace fs = std::filesystem;
    launch(Effect::steady);
    // A plain file where the agent's folder should be: the install cannot write.
    std::ofstream(fs::path(tp.home.path()) / ".codex") << "not a folder";
    std::ofstream(fs::path(tp.home.path()) / ".claude") << "not a folder";
    c->setCodexConnected(true);
    c->setClaudeCodeConnected(true);
    EXPECT_FALSE(*c->codexConnected);
    EXPECT_FALSE(*c->claudeCodeConnected);
    auto logged = [&](const std::string& prefix) {
        for (const std::string& line : tp.log.lines())
            if (line.rfind(prefix, 0) == 0 && line.size() > prefix.size()) return true;
        return false;
    };
    EXPECT_TRUE(logged("Velaquor: could not update Codex hooks: "));
    EXPECT_TRUE(logged("Velaquor: could not update Claude Code settings: "));
    EXPECT_FALSE(platform::defaults().boolFor("hooksDeclined"));
}

struct ConfirmCase {
    const char* name;
    std::optional<ScriptedAlerts::Reply> reply;
    bool confirmed;
};

class ConfirmDisconnect : public Agents, public ::testing::WithParamInterface<ConfirmCase> {};

TEST_P(ConfirmDisconnect, TrueOnlyForTheFirstButton) {
    launch(Effect::steady);
    if (GetParam().reply) tp.alerts.answer(*GetParam().reply);
    EXPECT_EQ(c->confirmDisconnect("Codex"), GetParam().confirmed);
    ASSERT_EQ(tp.alerts.shown().size(), 1u);
    const platform::AlertRequest& request = tp.alerts.shown()[0];
    EXPECT_EQ(request.message, "Disconnect Codex?");
    EXPECT_EQ(request.informative,
              "Your logo will stop reacting to Codex. You can connect it again here any time.");
    EXPECT_EQ(request.buttons, (Strings{"Disconnect", "Cancel"}));
    EXPECT_EQ(request.icon, platform::AlertRequest::Icon::application);
    ASSERT_FALSE(tp.alerts.events().empty());
    EXPECT_EQ(tp.alerts.events()[0], "activate");
}

INSTANTIATE_TEST_SUITE_P(Agents, ConfirmDisconnect,
                         ::testing::Values(ConfirmCase{"yes", ScriptedAlerts::Reply{0, false, 0}, true},
                                           ConfirmCase{"no", ScriptedAlerts::Reply{1, false, 0}, false},
                                           ConfirmCase{"yesDontAsk", ScriptedAlerts::Reply{0, true, 0}, true},
                                           ConfirmCase{"noDontAsk", ScriptedAlerts::Reply{1, true, 0}, false},
                                           ConfirmCase{"closed", std::nullopt, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- On the LED
// --------------------------------------------------------------------------------------------

// Falls of the LED below half the peak, in samples every 20 ms for the given seconds from now.
int dipsOnLed(TestPlatform& tp, double seconds, double peak, double* low, double* high) {
    int dips = 0;
    bool below = false;
    *low = 1e300;
    *high = -1e300;
    int64_t startNs = tp.loop.nowNs();
    for (double t = 0; t < seconds; t += 0.02) {
        tp.loop.runUntil(startNs + platform::secondsToNs(t));
        double nits = tp.mac.led().appliedNits;
        *low = std::min(*low, nits);
        *high = std::max(*high, nits);
        bool now = nits < 0.5 * peak;
        if (now && !below) ++dips;
        below = now;
    }
    return dips;
}

TEST_F(Agents, WorkingNeedsYouTypingClearOnTheLed) {
    // The ambient limits lifted: the LED shows the targets as they are.
    tp.mac.runAsAdministrator({platform::AdminAction::liftBrightnessLimits, "lift the limits"});
    launch();
    tp.loop.advance(5.0); // the launch level lands
    double low = 0, high = 0;

    // Waiting: the mode's soft glow, a quarter of the luminance, held.
    EXPECT_EQ(dipsOnLed(tp, 5, 250, &low, &high), 0);
    EXPECT_NEAR(low, 250, 2.5);
    EXPECT_NEAR(high, 250, 2.5);

    // Working: the pulse, one dip every 1.8 s at full light.
    tp.mac.setIdleSeconds(0);
    c->agentWorking("Claude Code");
    int pulseDips = dipsOnLed(tp, 18, 1000, &low, &high);
    EXPECT_GE(pulseDips, 9);
    EXPECT_LE(pulseDips, 11);
    EXPECT_GT(high, 900);

    // Needs you, still working, the user away: the soft glow until 5 s of idleness, then the call-out, two
    // blinks a cycle.
    input();
    c->raiseAlert("Claude Code", true);
    EXPECT_EQ(c->look(), Look::effect);
    tp.loop.advance(5.0);
    EXPECT_EQ(c->look(), Look::callout);
    int calloutDips = dipsOnLed(tp, 14.2, 1000, &low, &high);
    EXPECT_GE(calloutDips, 18);
    EXPECT_GT(high, 990);

    // Typing: the user is back; the agent still works, so the pulse again.
    input();
    tp.loop.advance(0.25);
    EXPECT_TRUE(c->agentsNeedingYou->empty());
    EXPECT_TRUE(tp.mac.assertions().empty());
    tp.loop.advance(2.0);
    pulseDips = dipsOnLed(tp, 18, 1000, &low, &high);
    EXPECT_GE(pulseDips, 9);
    EXPECT_LE(pulseDips, 11);

    // Clear: the soft glow again.
    c->stopAllWorking();
    c->clearAlert();
    c->refresh();
    tp.loop.advance(4.0);
    EXPECT_EQ(dipsOnLed(tp, 5, 250, &low, &high), 0);
    EXPECT_NEAR(low, 250, 2.5);
    EXPECT_NEAR(high, 250, 2.5);
}

} // namespace
