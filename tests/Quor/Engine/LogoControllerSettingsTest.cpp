// The settings actions on the simulated Mac: the confirmations answered yes, no and "Don't ask again", the
// administrator command and what it blocks, the sliders, the breath's restart, opening at login, quitting
// with the logo off, and the brightness test's clean-up at shutdown.
#include "Platform/Core/Value.h"
#include "Platform/Machine/BrightnessService.h"
#include "Platform/Machine/Tools.h"
#include "Quor/Engine/LogoController.h"
#include "Quor/Hardware/LogoHardware.h"
#include "QuorKit/Breath.h"
#include "QuorKit/MusicBetaFeel.h"
#include "tests/Quor/Engine/EngineTesting.h"
#include "tests/Quor/Engine/LogoControllerProbe.h"
#include "tests/Quor/Engine/LogoControllerSettingsProbe.h"
#include "tests/support/TestPlatform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace bs = platform::brightness;
using platform::AlertRequest;
using platform::ScriptedAlerts;
using platform::SimMac;
using quor::Effect;
using quor::LogoController;
using quor::LogoControllerProbe;
using quor::LogoControllerSettingsProbe;
using Quit = LogoController::QuitWithLogoOff;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// One frame of the ring at 30 frames a second, so 10 * kFrame is the time of ten frames.
constexpr double kFrame = 1.0 / 30.0;

// One simulated Mac with at most one controller on it. Building it does not start the controller,
// which leaves room to store settings or change the hardware before launch reads them. Tables
// build a fresh one per case so that stored answers and queued alert replies do not leak from one
// case into the next.
struct Machine {
    enum Kind { led, ring };

    // Declared before the controller so that it is built first and destroyed last; the
    // controller's shutdown still needs the simulated services.
    platform::testing::TestPlatform tp;
    std::shared_ptr<LogoController> c;

    explicit Machine(Kind kind = led) {
        enginetest::notFirstRun();
        if (kind == ring) enginetest::makeRingMachine(tp.mac);
    }
    // Tests that call shutdown themselves come through here a second time, so shutdown has to bear
    // being repeated.
    ~Machine() {
        if (c) c->shutdown();
    }

    // Settings that should count at startup must be stored before this call. Running the pending
    // work once lets what launch queued take place without moving virtual time on. The reference
    // stays good as long as the Machine lives.
    LogoController& launch() {
        c = LogoController::make();
        c->launch();
        tp.loop.runPending();
        return *c;
    }
    // Must be called before the action that asks, because the alert runs inside that action and
    // takes its reply from here. The button is an index in the order of the request's buttons, and
    // modalSeconds is the virtual time that passes while the alert is up.
    void answer(int button, bool suppressed = false, double modalSeconds = 0) {
        tp.alerts.answer({button, suppressed, modalSeconds});
    }
    const std::vector<AlertRequest>& shown() const { return tp.alerts.shown(); }
    int terminations() const { return tp.application.terminations; }
    // Accepted writes of a brightness-service key.
    std::vector<platform::Value> writes(const std::string& key) const {
        std::vector<platform::Value> out;
        // The log also holds refused writes; they are left out here, so a write the service turned
        // down looks the same as no write.
        for (const auto& w : tp.mac.writes())
            if (w.key == key && w.accepted) out.push_back(w.value);
        return out;
    }
};

// How often a published value was announced, changed or not.
template <class T> struct Announcements {
    // The slot captures this object's address, so the object must stay where it was built.
    // Counting starts at construction: announcements made during launch are left out when it is
    // built after launch.
    explicit Announcements(platform::Published<T>& p)
        : connection(p.changed.connect([this](const T&) { ++count; })) {}
    int count = 0;
    platform::Connection connection;
};

// ---- Full range
// -----------------------------------------------------------------------------------------------

TEST(FullRange, TheAlerts) {
    // Builds the requests without showing them. The order of the buttons matters as much as their
    // wording, since the other tests answer by index: 0 goes ahead and 1 cancels.
    AlertRequest on = LogoController::fullRangeAlert(true);
    EXPECT_EQ(on.message, "Use full brightness in any room?");
    EXPECT_EQ(
        on.informative,
        "This lets your logo glow at full brightness in any room. macOS will ask for your password once.");
    EXPECT_EQ(on.buttons, (std::vector<std::string>{"Continue", "Cancel"}));
    EXPECT_EQ(on.icon, AlertRequest::Icon::application);
    AlertRequest off = LogoController::fullRangeAlert(false);
    EXPECT_EQ(off.message, "Put the brightness limit back?");
    EXPECT_EQ(off.informative,
              "macOS will limit your logo's brightness again. It will ask for your password.");
    EXPECT_EQ(off.buttons, (std::vector<std::string>{"Put It Back", "Cancel"}));
}

TEST(FullRange, Answers) {
    struct Case {
        const char* name;
        std::optional<int> button; // nullopt: nothing answers (the alert closes without a button)
        std::optional<platform::AdminResult> admin;
        // Kept apart from fullRange because a refused password still means the command was tried:
        // one run, yet the setting stays off.
        bool adminRuns;
        bool fullRange;
    };
    const Case cases[] = {
        {"Continue, password given", 0, std::nullopt, true, true},
        {"Continue, password refused", 0, platform::AdminResult::runError, true, false},
        {"Cancel", 1, std::nullopt, false, false},
        {"closed without a button", std::nullopt, std::nullopt, false, false},
    };
    for (const Case& k : cases) {
        Machine m;
        LogoController& c = m.launch();
        ASSERT_FALSE(*c.fullRange);
        // With no reply queued the alert closes without a button, which must count as Cancel.
        if (k.button) m.answer(*k.button);
        if (k.admin) m.tp.mac.setAdminAnswer(*k.admin);
        Announcements<bool> seen(c.fullRange);

        c.setFullRange(true);

        ASSERT_EQ(m.shown().size(), 1u) << k.name;
        EXPECT_EQ(m.shown()[0].message, "Use full brightness in any room?") << k.name;
        // Activated before the alert.
        EXPECT_EQ(m.tp.alerts.events().front(), "activate") << k.name;
        EXPECT_EQ(m.tp.application.calls.front(), "activate") << k.name;
        EXPECT_EQ(m.tp.mac.adminRuns().size(), k.adminRuns ? 1u : 0u) << k.name;
        EXPECT_EQ(*c.fullRange, k.fullRange) << k.name;
        // A refusal still announces, so that a bound switch snaps back.
        EXPECT_EQ(seen.count, 1) << k.name;
    }
}

TEST(FullRange, TheRestartedServiceGetsTheLevelAgain) {
    Machine m;
    LogoController& c = m.launch();
    // Gives the launch level time to be written, so that the count below is a steady baseline.
    m.tp.loop.advance(1.0);
    size_t levels = m.writes(bs::kNitsMapping).size();
    ASSERT_GT(levels, 0u);
    m.answer(0);
    c.setFullRange(true);
    ASSERT_TRUE(*c.fullRange);
    ASSERT_TRUE(quor::LogoHardware::hasFullRange());

    // The engine's level is already in the service: nothing is written until the service has restarted.
    m.tp.loop.advance(2.9);
    EXPECT_EQ(m.writes(bs::kNitsMapping).size(), levels);
    // Brackets the wait for the restarted service: at 2.9 s nothing new was written, at 3.1 s the
    // wait is over, and the half second after that leaves room for the level to go out again.
    m.tp.loop.advance(0.2);
    EXPECT_TRUE(*c.fullRange);
    m.tp.loop.advance(0.5);
    EXPECT_GT(m.writes(bs::kNitsMapping).size(), levels);
}

TEST(FullRange, PuttingTheLimitBack) {
    Machine m;
    LogoController& c = m.launch();
    m.answer(0);
    c.setFullRange(true);
    // Lets the first switch finish its delayed work before the second begins, so that the two do
    // not overlap.
    m.tp.loop.advance(3.5);
    ASSERT_TRUE(*c.fullRange);

    m.answer(0);
    c.setFullRange(false);
    EXPECT_EQ(m.shown().back().message, "Put the brightness limit back?");
    EXPECT_FALSE(*c.fullRange);
    // The setting is checked both at once and after 3.5 s, because a step that runs late could
    // otherwise turn it back on unnoticed. The hardware's own reading must agree with the
    // published value.
    m.tp.loop.advance(3.5);
    EXPECT_FALSE(*c.fullRange);
    EXPECT_FALSE(quor::LogoHardware::hasFullRange());
}

TEST(FullRange, WithoutTheApplicationNothingIsAsked) {
    Machine m;
    LogoController& c = m.launch();
    m.tp.services.application = nullptr;
    // A "Continue" is waiting, so an alert that did come up would be accepted and would show in
    // the checks below.
    m.answer(0);
    c.setFullRange(true);
    EXPECT_TRUE(m.shown().empty());
    EXPECT_TRUE(m.tp.mac.adminRuns().empty());
    EXPECT_FALSE(*c.fullRange);
}

// The administrator prompt holds the main loop until it is answered.
class BlockingTools final : public platform::Tools {
public:
    // Keeps a reference to the wrapped tools, which must outlive this object; calls other than the
    // administrator one pass straight through.
    BlockingTools(platform::Tools& inner, std::function<void()> block)
        : inner_(inner), block_(std::move(block)) {}
    platform::SpawnResult spawn(const std::string& exe, const std::vector<std::string>& args) override {
        return inner_.spawn(exe, args);
    }
    std::vector<int32_t> runningInstances(const std::string& id) override {
        return inner_.runningInstances(id);
    }
    platform::ProbeResult probe(int32_t pid) override { return inner_.probe(pid); }
    platform::AdminResult runAsAdministrator(const platform::AdminScript& script) override {
        // Blocks before the command is handed on, so the time has already gone by when the result
        // returns to the controller.
        block_();
        return inner_.runAsAdministrator(script);
    }

private:
    platform::Tools& inner_;
    std::function<void()> block_;
};

TEST(FullRange, MissedFramesDoNotPileUpBehindThePrompt) {
    Machine m(Machine::ring);
    LogoController& c = m.launch();
    LogoControllerProbe p(c);
    ASSERT_TRUE(p.frameRuns());
    // Moves the clock and not the loop: time passes while no timer gets to run, as with a main
    // loop that is held up. Advancing the loop here would draw the frames and leave nothing to
    // catch up on.
    BlockingTools tools(m.tp.mac, [&] { m.tp.clock.advance(20.0); });
    m.tp.services.tools = &tools;
    m.tp.loop.advance(0.5);

    int64_t before = p.frame();
    m.answer(0);
    c.setFullRange(true);
    m.tp.loop.runPending();
    // 600 frames were missed while the prompt was up: one frame runs for them, then the grid goes on.
    EXPECT_EQ(p.frame(), before + 1);
    m.tp.loop.advance(10 * kFrame);
    // After the single catch-up frame, ten frame times should bring ten more, which makes 11. The
    // lower bound of 10 allows for the last frame falling just past the end of the advance.
    EXPECT_LE(p.frame(), before + 11);
    EXPECT_GE(p.frame(), before + 10);
}

// ---- The flashing looks
// ---------------------------------------------------------------------------------------

TEST(Flashing, TheWarning) {
    // The given name appears in the title and again in the body, so both are compared in full. The
    // warning style comes without an icon of its own.
    AlertRequest request = LogoController::flashingAlert("Strobe");
    EXPECT_EQ(request.message, "Turn on Strobe?");
    EXPECT_EQ(
        request.informative,
        "In a dark room the flashes can light up the wall around you. A small number of people can have a "
        "seizure from flashing light, even with no history of epilepsy.\n\nDon't use Strobe if you or anyone "
        "who can see it has epilepsy or is sensitive to flashing light. Stop right away if anyone feels "
        "dizzy "
        "or unwell, or has a headache or blurred vision.");
    EXPECT_EQ(request.buttons, (std::vector<std::string>{"Turn On", "Cancel"}));
    EXPECT_EQ(request.style, AlertRequest::Style::warning);
    EXPECT_EQ(request.icon, AlertRequest::Icon::none);
}

// Describes one switch by functions, so that the same test body can run over each flashing look.
struct FlashSwitch {
    const char* mode;
    std::function<void(LogoController&, bool)> set;
    std::function<bool(LogoController&)> get;
    // Returns the live published value, which a counter can connect to; get alone would show the
    // state but not a repeated announcement.
    std::function<platform::Published<bool>&(LogoController&)> published;
    const char* key;
};

// The lambdas for published spell out their reference return type. Without it they would return by
// value, which cannot bind to the reference the struct asks for.
std::vector<FlashSwitch> flashSwitches() {
    return {
        {"Strobe", [](LogoController& c, bool on) { c.setMusicStrobe(on); },
         [](LogoController& c) { return *c.musicStrobe; },
         [](LogoController& c) -> platform::Published<bool>& { return c.musicStrobe; }, "musicStrobe"},
        {"Fast flashing", [](LogoController& c, bool on) { c.setFastFlashing(on); },
         [](LogoController& c) { return *c.fastFlashing; },
         [](LogoController& c) -> platform::Published<bool>& { return c.fastFlashing; }, "fastFlashing"},
    };
}

TEST(Flashing, Answers) {
    struct Case {
        const char* name;
        std::optional<int> button;
        bool on;
    };
    const Case cases[] = {
        {"Turn On", 0, true},
        {"Cancel", 1, false},
        {"closed without a button", std::nullopt, false},
    };
    for (const FlashSwitch& s : flashSwitches()) {
        for (const Case& k : cases) {
            // A fresh machine also forgets an accepted warning; otherwise "Turn On" in the first
            // case would keep the alert from showing in the next.
            Machine m;
            LogoController& c = m.launch();
            if (k.button) m.answer(*k.button);
            Announcements<bool> seen(s.published(c));
            s.set(c, true);
            ASSERT_EQ(m.shown().size(), 1u) << s.mode << ", " << k.name;
            EXPECT_EQ(m.shown()[0].message, std::string("Turn on ") + s.mode + "?")
                << s.mode << ", " << k.name;
            EXPECT_EQ(s.get(c), k.on) << s.mode << ", " << k.name;
            EXPECT_EQ(platform::defaults().boolFor(s.key), k.on) << s.mode << ", " << k.name;
            // Acceptance is stored apart from the switch and just on "Turn On", so a cancelled
            // warning will be shown again next time.
            EXPECT_EQ(platform::defaults().boolFor(LogoController::kFlashWarningKey), k.on)
                << s.mode << ", " << k.name;
            // One announcement even when the value stayed false, so a bound switch that has
            // already moved goes back.
            EXPECT_EQ(seen.count, 1) << s.mode << ", " << k.name;
        }
    }
}

TEST(Flashing, OneAcceptanceForEveryFlashingLook) {
    Machine m;
    LogoController& c = m.launch();
    m.answer(0);
    c.setFastFlashing(true);
    ASSERT_EQ(m.shown().size(), 1u);
    // No second reply is queued. If the warning came up again it would close without a button and
    // the strobe would stay off, so the checks below would fail.
    c.setMusicStrobe(true);
    EXPECT_EQ(m.shown().size(), 1u);
    EXPECT_TRUE(*c.musicStrobe);
    EXPECT_TRUE(platform::defaults().boolFor("musicStrobe"));
}

TEST(Flashing, TurningOffNeverAsks) {
    for (const FlashSwitch& s : flashSwitches()) {
        Machine m;
        // Stored before launch, so the controller starts with the look on and without having
        // asked.
        platform::defaults().set(s.key, true);
        LogoController& c = m.launch();
        ASSERT_TRUE(s.get(c));
        s.set(c, false);
        EXPECT_TRUE(m.shown().empty()) << s.mode;
        EXPECT_FALSE(s.get(c)) << s.mode;
        // Off is kept as a stored false, not by removing the key, which is why the key's presence
        // is checked as well as its value.
        EXPECT_TRUE(platform::defaults().hasObject(s.key)) << s.mode;
        EXPECT_FALSE(platform::defaults().boolFor(s.key)) << s.mode;
    }
}

// ---- The sliders
// ----------------------------------------------------------------------------------------------

struct Slider {
    const char* name;
    std::function<void(LogoController&, double)> set;
    std::function<platform::Published<double>&(LogoController&)> published;
    const char* key;
};

// The reference return types are needed here too, so that the test listens to the controller's own
// value.
std::vector<Slider> sliders() {
    return {
        {"logo level", [](LogoController& c, double v) { c.setLogo(v); },
         [](LogoController& c) -> platform::Published<double>& { return c.logo; }, "logo"},
        {"breathe speed", [](LogoController& c, double v) { c.setBreatheSpeed(v); },
         [](LogoController& c) -> platform::Published<double>& { return c.breatheSpeed; }, "breatheSpeed"},
        {"music intensity", [](LogoController& c, double v) { c.setMusicIntensity(v); },
         [](LogoController& c) -> platform::Published<double>& { return c.musicIntensity; },
         "musicIntensity"},
        {"music feel", [](LogoController& c, double v) { c.setMusicBetaFeel(v); },
         [](LogoController& c) -> platform::Published<double>& { return c.musicBetaFeel; },
         quorkit::MusicBetaFeel::key},
    };
}

TEST(Sliders, ClampedAndStored) {
    for (const Slider& s : sliders()) {
        // Covers above, below and inside the range: 1.7 becomes 1, -0.2 becomes 0 and 0.3 passes
        // unchanged. The comparison is exact, so a round trip through float, which turns 0.3 into
        // about 0.30000001, would fail.
        for (auto [given, expected] : {std::pair{1.7, 1.0}, {-0.2, 0.0}, {0.3, 0.3}}) {
            Machine m;
            LogoController& c = m.launch();
            s.set(c, given);
            EXPECT_EQ(*s.published(c), expected) << s.name << " " << given;
            EXPECT_EQ(platform::defaults().doubleFor(s.key), expected) << s.name << " " << given;
        }
    }
}

TEST(Sliders, NotANumberIsRefusedAndTheOldValueShownAgain) {
    for (const Slider& s : sliders()) {
        // Plain clamping would turn the infinities into 1 and 0 and could let NaN through; all
        // three must be refused instead.
        for (double bad : {kNaN, kInf, -kInf}) {
            Machine m;
            LogoController& c = m.launch();
            // Sets a value that is neither 0 nor 1, so that a bad input which got clamped cannot
            // be mistaken for the kept value.
            s.set(c, 0.3);
            Announcements<double> seen(s.published(c));
            s.set(c, bad);
            EXPECT_EQ(*s.published(c), 0.3) << s.name << " " << bad;
            EXPECT_EQ(platform::defaults().doubleFor(s.key), 0.3) << s.name << " " << bad;
            // The refusal announces the old value once, although nothing changed, so that a bound
            // slider returns to it.
            EXPECT_EQ(seen.count, 1) << s.name << " " << bad;
        }
    }
}

TEST(BreatheSpeed, ADraggedSliderRestartsTheBreathOnce) {
    Machine m;
    platform::defaults().set("effect", "breathe");
    LogoController& c = m.launch();
    LogoControllerProbe p(c);
    ASSERT_TRUE(p.directRuns());
    ASSERT_EQ(p.directMotion()->kind(), Effect::Motion::Kind::breathe);
    // Remembered before the drag; while the breath keeps running on the old chain this number
    // stays the same.
    auto generation = p.directGeneration();

    c.setBreatheSpeed(0.2);
    m.tp.loop.advance(0.1);
    c.setBreatheSpeed(0.3);
    m.tp.loop.advance(0.1);
    c.setBreatheSpeed(0.4);
    // The changes came at 0, 0.1 and 0.2 s, so this ends at 0.59 s, 0.39 s after the last one. A
    // wait counted from the first change would have ended at 0.4 s and failed the next check; each
    // change must start the wait afresh.
    m.tp.loop.advance(0.39);
    EXPECT_EQ(p.directGeneration(), generation);
    // Now 0.41 s have passed since the last change, so the wait of about 0.4 s is over and the
    // breath has a new chain.
    m.tp.loop.advance(0.02);
    ASSERT_NE(p.directGeneration(), generation);
    EXPECT_EQ(p.directGeneration(), p.motionCounter());
    // The new period comes from the last slider position, 0.4, and not from the ones passed on the
    // way.
    EXPECT_EQ(*p.directMotion(), Effect::Motion::breathe(quorkit::Breath::period(0.4)));
    auto restarted = p.directGeneration();
    // Long enough for restarts left over from the first two changes to show up, if they had not
    // been dropped.
    m.tp.loop.advance(2.0);
    EXPECT_EQ(p.directGeneration(), restarted);
}

TEST(BreatheSpeed, NoRestartWithoutABreath) {
    Machine m;
    LogoController& c = m.launch();
    LogoControllerProbe p(c);
    // Makes sure a light is running, so that an unchanged generation below means it was left
    // alone.
    ASSERT_TRUE(p.directRuns());
    auto generation = p.directGeneration();
    c.setBreatheSpeed(0.9);
    m.tp.loop.advance(1.0);
    EXPECT_EQ(p.directGeneration(), generation);
}

// ---- Opening at login
// -----------------------------------------------------------------------------------------

TEST(OpenAtLogin, AskedOnceAfterTheFirstModeChoice) {
    struct Case {
        const char* name;
        std::optional<int> button;
        bool registered;
    };
    const Case cases[] = {
        {"Open at Login", 0, true},
        {"Not Now", 1, false},
        {"closed without a button", std::nullopt, false},
    };
    for (const Case& k : cases) {
        Machine m;
        LogoController& c = m.launch();
        if (k.button) m.answer(*k.button);
        c.askAboutOpenAtLogin();
        // The mark is stored by the call itself, before the alert has been shown or answered.
        EXPECT_TRUE(platform::defaults().boolFor("askedOpenAtLogin")) << k.name;
        // The question comes after a delay: nothing at 1.4 s, one alert by 1.6 s.
        m.tp.loop.advance(1.4);
        EXPECT_TRUE(m.shown().empty()) << k.name;
        m.tp.loop.advance(0.2);
        ASSERT_EQ(m.shown().size(), 1u) << k.name;
        const AlertRequest& request = m.shown()[0];
        EXPECT_EQ(request.message, "Open Velaquor at login?");
        EXPECT_EQ(request.informative, "So your logo keeps glowing after you restart your Mac.");
        EXPECT_EQ(request.buttons, (std::vector<std::string>{"Open at Login", "Not Now"}));
        EXPECT_EQ(*c.openAtLogin, k.registered) << k.name;
        // Refusing must not touch the login service at all, so the calls are counted and not just
        // the resulting state.
        EXPECT_EQ(m.tp.loginItems.calls.size(), k.registered ? 1u : 0u) << k.name;

        // Never again, whatever the answer was.
        c.askAboutOpenAtLogin();
        m.tp.loop.advance(2.0);
        EXPECT_EQ(m.shown().size(), 1u) << k.name;
    }
}

TEST(OpenAtLogin, NotAsked) {
    {
        Machine m(Machine::ring);
        LogoController& c = m.launch();
        c.askAboutOpenAtLogin();
        m.tp.loop.advance(2.0);
        EXPECT_TRUE(m.shown().empty());
        // Without the LED the question is not marked as asked either, in contrast to the case
        // above.
        EXPECT_FALSE(platform::defaults().hasObject("askedOpenAtLogin"));
    }
    {
        Machine m;
        // Set before launch, because the controller takes its starting value from the service.
        m.tp.loginItems.setStatus(platform::LoginItems::Status::enabled);
        LogoController& c = m.launch();
        ASSERT_TRUE(*c.openAtLogin);
        c.askAboutOpenAtLogin();
        m.tp.loop.advance(2.0);
        EXPECT_TRUE(m.shown().empty());
    }
}

// After a request the published value follows the service's status and not what was asked for. The
// failing cases below go both ways: asked on but shown off, then asked off but shown on.
TEST(OpenAtLogin, TheServicesStatusWhateverHappened) {
    Machine m;
    LogoController& c = m.launch();
    c.setOpenAtLogin(true);
    EXPECT_TRUE(*c.openAtLogin);
    c.setOpenAtLogin(false);
    EXPECT_FALSE(*c.openAtLogin);

    // The user must approve it in the system settings first: an error, and the status says it is not on.
    m.tp.loginItems.error = "Operation not permitted";
    m.tp.loginItems.setStatus(platform::LoginItems::Status::requiresApproval);
    c.setOpenAtLogin(true);
    EXPECT_FALSE(*c.openAtLogin);
    EXPECT_TRUE(m.tp.log.contains("Velaquor: open at login: Operation not permitted"));
    // The failure goes to the log and no alert is raised for it.
    EXPECT_TRUE(m.shown().empty());

    m.tp.loginItems.setStatus(platform::LoginItems::Status::enabled);
    // The error set above still applies, so the request fails and the status, enabled, wins over
    // the wish for off.
    c.setOpenAtLogin(false);
    EXPECT_TRUE(*c.openAtLogin);
}

// ---- Quitting
// -------------------------------------------------------------------------------------------------

// A launched LED machine whose logo was switched off, with the brightness service's write log cleared.
LogoController& launchedWithLogoOff(Machine& m) {
    LogoController& c = m.launch();
    // Goes through the controller's own setter, so the stored control flag follows along with the
    // published state.
    c.setLogoTurnedOff(true);
    EXPECT_TRUE(*c.logoOff);
    EXPECT_FALSE(platform::defaults().boolFor("controlLogoOn"));
    // Done last, so that the writes of launch and of switching off are gone and later lists hold
    // just what quitting wrote.
    m.tp.mac.clearWrites();
    return c;
}

std::vector<int64_t> modeWrites(const Machine& m) {
    std::vector<int64_t> out;
    for (const auto& v : m.writes(bs::kBacklightMode))
        out.push_back(v.asInteger().value_or(-1));
    return out;
}

// With a stored answer quitting asks nothing. Keeping the logo off writes no mode at all, while
// turning it on writes mode 2 exactly once before the application ends.
TEST(Quit, StoredAnswers) {
    struct Case {
        Quit stored;
        std::vector<int64_t> writes;
        bool logoOffAfter;
    };
    const Case cases[] = {
        {Quit::keepOff, {}, true},
        {Quit::turnOn, {2}, false},
    };
    for (const Case& k : cases) {
        Machine m;
        LogoController& c = launchedWithLogoOff(m);
        c.setQuitWithLogoOff(k.stored);
        c.quit();
        EXPECT_TRUE(m.shown().empty());
        EXPECT_EQ(m.terminations(), 1);
        EXPECT_EQ(modeWrites(m), k.writes);
        EXPECT_EQ(platform::defaults().boolFor("logoTurnedOff"), k.logoOffAfter);
        // The control must not be left showing Off when the logo comes back on.
        EXPECT_EQ(platform::defaults().boolFor("controlLogoOn"), !k.logoOffAfter);
    }
}

TEST(Quit, AFailedSwitchStillQuits) {
    Machine m;
    LogoController& c = launchedWithLogoOff(m);
    c.setQuitWithLogoOff(Quit::turnOn);
    // Refused from here on, after the logo has been switched off normally, so it is the switch
    // back on that fails.
    m.tp.mac.setRefused(bs::kBacklightMode, true);
    c.quit();
    EXPECT_EQ(m.terminations(), 1);
    // The logo did not come back, so the stored flags and the published state must go on saying
    // off. A failure must neither hold up quitting nor record a success.
    EXPECT_TRUE(platform::defaults().boolFor("logoTurnedOff"));
    EXPECT_FALSE(platform::defaults().boolFor("controlLogoOn"));
    EXPECT_TRUE(*c.logoOff);
}

TEST(Quit, TheQuestion) {
    struct Case {
        const char* name;
        std::optional<int> button;
        bool suppressed;
        bool quits;
        std::vector<int64_t> writes;
        // What quitWithLogoOff holds afterwards; nullopt means the key was not written. Ticking
        // "Don't ask again" together with Cancel stores nothing, since Cancel is no answer to
        // remember.
        std::optional<std::string> stored;
    };
    const Case cases[] = {
        {"Keep It Off and Quit", 0, false, true, {}, std::nullopt},
        {"Keep It Off and Quit, don't ask again", 0, true, true, {}, "keepOff"},
        {"Turn It On and Quit", 1, false, true, {2}, std::nullopt},
        {"Turn It On and Quit, don't ask again", 1, true, true, {2}, "turnOn"},
        {"Cancel", 2, false, false, {}, std::nullopt},
        {"Cancel, don't ask again", 2, true, false, {}, std::nullopt},
        {"closed without a button", std::nullopt, false, false, {}, std::nullopt},
    };
    for (const Case& k : cases) {
        Machine fresh;
        LogoController& q = launchedWithLogoOff(fresh);
        ASSERT_EQ(*q.quitWithLogoOff, Quit::ask);
        // Cases without a button queue nothing, and the closed alert must then act like Cancel: no
        // quit and no write.
        if (k.button) fresh.answer(*k.button, k.suppressed);

        q.quit();

        ASSERT_EQ(fresh.shown().size(), 1u) << k.name;
        const AlertRequest& request = fresh.shown()[0];
        EXPECT_EQ(request.message, "Your logo is off");
        EXPECT_EQ(request.informative, "It can stay off after you quit, or go back to normal.");
        EXPECT_EQ(request.buttons,
                  (std::vector<std::string>{"Keep It Off and Quit", "Turn It On and Quit", "Cancel"}));
        EXPECT_EQ(request.suppressionTitle, std::optional<std::string>("Don't ask again"));
        EXPECT_EQ(fresh.terminations(), k.quits ? 1 : 0) << k.name;
        if (k.quits) {
            // Termination must be the last call to the application, after the logo has been dealt
            // with.
            EXPECT_EQ(fresh.tp.application.calls.back(), "terminate") << k.name;
        }
        EXPECT_EQ(modeWrites(fresh), k.writes) << k.name;
        EXPECT_EQ(platform::defaults().stringFor("quitWithLogoOff"), k.stored) << k.name;
        if (k.stored) {
            EXPECT_EQ(*q.quitWithLogoOff, *k.stored == "keepOff" ? Quit::keepOff : Quit::turnOn);
        }
        // Ties the control's flag to what happened to the LED: a mode write means the logo is on
        // again, so {2} expects true and an empty list expects false.
        EXPECT_EQ(platform::defaults().boolFor("controlLogoOn"), !k.writes.empty()) << k.name;
    }
}

TEST(Quit, NeverAsksWhenTheLogoIsOnOrAbsent) {
    for (Quit stored : {Quit::ask, Quit::keepOff, Quit::turnOn}) {
        Machine m;
        LogoController& c = m.launch();
        c.setQuitWithLogoOff(stored);
        // Drops the writes from launch, so that the check below sees just those of quitting.
        m.tp.mac.clearWrites();
        c.quit();
        EXPECT_TRUE(m.shown().empty());
        EXPECT_EQ(m.terminations(), 1);
        EXPECT_TRUE(m.writes(bs::kBacklightMode).empty());
    }
    Machine ring(Machine::ring);
    LogoController& c = ring.launch();
    // The ring being off is not a reason to ask either: the question is about the LED, which this
    // machine does not have.
    c.setOn(false);
    c.quit();
    EXPECT_TRUE(ring.shown().empty());
    EXPECT_EQ(ring.terminations(), 1);
}

TEST(Quit, TheSettingIsStoredByItsRawValue) {
    Machine m;
    LogoController& c = m.launch();
    // Ask comes last because a fresh machine already reads as ask; here it has to replace a stored
    // turnOn, and it is written out as a value rather than by removing the key.
    for (auto [value, raw] :
         {std::pair{Quit::keepOff, "keepOff"}, {Quit::turnOn, "turnOn"}, {Quit::ask, "ask"}}) {
        c.setQuitWithLogoOff(value);
        EXPECT_EQ(*c.quitWithLogoOff, value);
        EXPECT_EQ(platform::defaults().stringFor("quitWithLogoOff"), std::optional<std::string>(raw));
    }
}

// ---- A shutdown while an alert is up
// ---------------------------------------------------------------------------- Timers run during the modal
// run; a shutdown among them leaves the machine as shutdown gave it back.

TEST(ModalRun, ShutdownDuringTheQuitQuestion) {
    Machine m;
    LogoController& c = launchedWithLogoOff(m);
    auto later = m.tp.loop.after(1.0, [&] { c.shutdown(); });
    // The reply arrives at 2 s, after the shutdown at 1 s. It is the one that would do most if it
    // were acted on, since it writes mode 2 and stores turnOn; the checks below look for both.
    m.answer(1, true, 2.0);
    c.quit();
    ASSERT_EQ(m.shown().size(), 1u);
    EXPECT_TRUE(m.writes(bs::kBacklightMode).empty());
    EXPECT_FALSE(platform::defaults().hasObject("quitWithLogoOff"));
}

TEST(ModalRun, ShutdownDuringTheFullRangeQuestion) {
    Machine m;
    LogoController& c = m.launch();
    auto later = m.tp.loop.after(1.0, [&] { c.shutdown(); });
    // Continue is pressed one second after the shutdown, and must no longer lead to the
    // administrator command.
    m.answer(0, false, 2.0);
    c.setFullRange(true);
    EXPECT_TRUE(m.tp.mac.adminRuns().empty());
    EXPECT_FALSE(*c.fullRange);
}

TEST(ModalRun, NoLoginQuestionAfterShutdown) {
    Machine m;
    LogoController& c = m.launch();
    c.askAboutOpenAtLogin();
    // Falls inside the delay between the call and the alert; the 2 s that follow run past the
    // moment when the question would have come.
    c.shutdown();
    m.tp.loop.advance(2.0);
    EXPECT_TRUE(m.shown().empty());
}

TEST(ModalRun, TheAnswerIsActedOnWithTimeHavingPassed) {
    // Two logo checks run while the question is up; the answer still quits with the logo switched on.
    Machine m;
    LogoController& c = launchedWithLogoOff(m);
    // The alert stays up for 5 s of virtual time, in which timers go on running.
    m.answer(1, false, 5.0);
    c.quit();
    // Exactly one write: the checks that ran during the question added none of their own.
    EXPECT_EQ(modeWrites(m), (std::vector<int64_t>{2}));
    EXPECT_EQ(m.terminations(), 1);
    EXPECT_FALSE(*c.logoOff);
}

// ---- The brightness test's clean-up
// ---------------------------------------------------------------------------

TEST(BrightnessTest, ShutdownPutsTheScreenBack) {
    struct Case {
        const char* name;
        std::optional<float> saved;
        float expected;
    };
    const Case cases[] = {
        {"the saved level", 0.3f, 0.3f},
        {"nothing saved: the published screen", std::nullopt, 0.5f},
    };
    for (const Case& k : cases) {
        Machine m;
        LogoController& c = m.launch();
        ASSERT_TRUE(c.display->has_value());
        LogoControllerSettingsProbe s(c);
        // Puts the controller in the state of a running brightness test by hand: a countdown, the
        // pause and, in the first case, a saved level.
        c.testSecondsLeft = 12;
        s.setPaused(true);
        s.setTestSaved(k.saved);
        // The levels differ on purpose, so the result tells where it came from: 0.3 is the saved
        // level, 0.5 the published one, 0.8 the stored restore level and 0.9 what the keys set.
        platform::defaults().set("restoreScreen", 0.8);
        // The loop is not run between the key press and the shutdown, so the published level is
        // still 0.5 when nothing was saved.
        m.tp.mac.pressBrightnessKeys(**c.display, 0.9f);

        c.shutdown();

        auto level = m.tp.mac.backlightOf(**c.display);
        ASSERT_TRUE(level.has_value()) << k.name;
        EXPECT_FLOAT_EQ(*level, k.expected) << k.name;
        // Shutdown has to end the test completely: the countdown, the pause and the stored restore
        // level go along with the screen's test brightness.
        EXPECT_FALSE(c.testSecondsLeft->has_value()) << k.name;
        EXPECT_FALSE(s.paused()) << k.name;
        EXPECT_FALSE(platform::defaults().hasObject("restoreScreen")) << k.name;
    }
}

} // namespace
