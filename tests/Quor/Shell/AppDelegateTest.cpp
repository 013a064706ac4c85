/*
 * Checks how the application delegate starts the app, routes its URLs and picks the first window,
 * with fakes for all it controls. Each fake writes its calls to one shared journal, and most tests
 * compare that journal as a whole, so an extra call or a changed order fails as surely as a
 * missing one. A test sets the state of the Mac and the fakes first, then makes the delegate,
 * sends the launch events and advances the loop for anything delayed. Callbacks that the delegate
 * hands over at launch are kept and called by the tests as the system would.
 */
#include "Quor/Shell/AppDelegate.h"

#include "Platform/Machine/SystemInfo.h"
#include "tests/support/TestPlatform.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace quor;
using Event = platform::Application::Event;

namespace {

// One journal for every fake, so that the order across them shows.
using Journal = std::vector<std::string>;

// Commands are journaled, while the queries answer silently from fields the tests set. Agent calls
// leave the working list alone, so a test that needs a working agent must fill it in.
struct FakeEngine final : ShellEngine {
    explicit FakeEngine(Journal& journal) : journal(journal) {}
    Journal& journal;
    bool logo = true;
    bool off = false;
    std::vector<std::string> working;

    void launch() override { journal.push_back("engine launch"); }
    void shutdown() override { journal.push_back("engine shutdown"); }
    bool hasLogo() const override { return logo; }
    bool logoOff() const override { return off; }
    std::vector<std::string> workingAgents() const override { return working; }
    void setOn(bool on) override { journal.push_back(std::string("setOn ") + (on ? "1" : "0")); }
    // The new state is kept as well as journaled, because the hot key flips whatever logoOff
    // answers next.
    void setLogoTurnedOff(bool o) override {
        journal.push_back(std::string("setLogoTurnedOff ") + (o ? "1" : "0"));
        off = o;
    }
    void agentWorking(const std::string& from) override { journal.push_back("working " + from); }
    void agentActive(const std::string& from) override { journal.push_back("active " + from); }
    void raiseAlert(const std::string& from, bool still) override {
        journal.push_back("alert " + from + (still ? " still" : ""));
    }
    void agentFinished(const std::string& from) override { journal.push_back("finished " + from); }
    void stopAllWorking() override { journal.push_back("stopAllWorking"); }
    void refresh() override { journal.push_back("refresh"); }
    void clearAlert() override { journal.push_back("clearAlert"); }
};

// The icon state and the visibility rule are references to the fixture's fields. A test can
// therefore set them before the panel exists, and change them while the delegate owns it.
struct FakePanel final : StatusPanelHost {
    FakePanel(Journal& journal, bool& iconShows, int& visibleFromTry)
        : journal(journal), iconShows(iconShows), visibleFromTry(visibleFromTry) {
        journal.push_back("panel created");
    }
    Journal& journal;
    bool& iconShows;
    int& visibleFromTry; // the showPanel call (1-based) from which the panel is visible; 0 never
    int shows = 0;
    bool iconIsShowing() override { return iconShows; }
    // Counts the call before it answers: with visibleFromTry at 3 the first two calls return false
    // and the third true; with 0 the panel never shows.
    bool showPanel() override {
        journal.push_back("show panel");
        ++shows;
        return visibleFromTry > 0 && shows >= visibleFromTry;
    }
    bool renewItemIfHidden() override {
        journal.push_back("renew item");
        return iconShows;
    }
};

// Keeps the action so that a test can press the key by calling it. An empty action means that the
// delegate set up no hot key.
struct FakeHotKey final : HotKeyService {
    explicit FakeHotKey(Journal& journal) : journal(journal) {}
    Journal& journal;
    std::function<void()> action;
    void setAction(std::function<void()> a) override {
        journal.push_back("hot key action");
        action = std::move(a);
    }
    void start() override { journal.push_back("hot key start"); }
};

// The two launch rules are journaled with the hasLogo they were given, though they are only
// questions, since both must run on every launch that gets past the LED check. The answers come
// from the fields.
struct FakeWindows final : FirstWindows {
    explicit FakeWindows(Journal& journal) : journal(journal) {}
    Journal& journal;
    bool due12 = false;
    bool asked = false;
    bool whatsNew12Due(bool hasLogo) override {
        journal.push_back(std::string("whatsNew12Due ") + (hasLogo ? "logo" : "ring"));
        return due12;
    }
    bool emailAskLaunched(bool hasLogo) override {
        journal.push_back(std::string("emailAskLaunched ") + (hasLogo ? "logo" : "ring"));
        return asked;
    }
    void showWhatsNew12() override { journal.push_back("show whatsnew12"); }
    void showWhatsNew() override { journal.push_back("show whatsnew"); }
    void showSettings() override { journal.push_back("show settings"); }
    void showNoLogo(bool quits) override {
        journal.push_back(std::string("show nologo") + (quits ? " quits" : ""));
    }
};

// Holds the two callbacks passed to listen. They are empty until the delegate has been told that
// launching is about to finish, so a URL may be sent only after that.
struct FakeURLs final : URLEvents {
    explicit FakeURLs(Journal& journal) : journal(journal) {}
    Journal& journal;
    std::function<void(const std::string&)> onURL;
    std::function<void()> onReopen;
    void listen(std::function<void(const std::string&)> url, std::function<void()> reopen) override {
        journal.push_back("listen");
        onURL = std::move(url);
        onReopen = std::move(reopen);
    }
};

class AppDelegateTest : public ::testing::Test {
protected:
    // An app already welcomed is the usual case here. Without this the welcome chain would open
    // the panel shortly after launch and add to the journals of other tests.
    void SetUp() override { platform::defaults().set("welcomed", true); }

    // Makes the delegate over the fakes; the application's events are sent by the test.
    void make() {
        // The parts are mostly bare pointers into the fixture, so the delegate must not outlive
        // it. Several tests call make again in a loop, and they destroy the old delegate first.
        AppDelegate::Parts parts;
        parts.application = &p.application;
        parts.urls = &urls;
        // Ownership passes to the delegate while the fixture keeps a plain pointer for counting
        // the shows. That pointer is good only as long as the delegate that made the panel lives.
        parts.makeStatusPanel = [this] {
            auto panel = std::make_unique<FakePanel>(journal, iconShows, visibleFromTry);
            this->panel = panel.get();
            return panel;
        };
        parts.hotKey = &hotKey;
        parts.windows = &windows;
        parts.menuIcon = &menuIcon;
        parts.startUpdater = [this] { journal.push_back("updater start"); };
        parts.startUsageReport = [this] { journal.push_back("usage report start"); };
        // Keeps the handler in place of real signal handling, so that a test can call it directly.
        parts.handleTermination = [this](std::function<void()> fn) {
            journal.push_back("signals");
            onSignal = std::move(fn);
        };
        delegate = std::make_unique<AppDelegate>(engine, std::move(parts));
    }

    // will-finish then did-finish, as the application sends them.
    void launch() {
        // Two separate events, because URLs may arrive between them. Tests of that gap send the
        // events themselves instead of calling this.
        p.application.send(Event::willFinishLaunching);
        p.application.send(Event::didFinishLaunching);
    }

    // A Mac without the LED, known to have none.
    void noLogoMac() {
        // Both lines matter: the model is one known to lack the LED, which is treated differently
        // from an unknown model that merely reports none.
        p.mac.setModel("MacBookPro18,3");
        p.mac.setLogoPresent(false);
    }

    void url(const std::string& u) { urls.onURL(u); }

    platform::testing::TestPlatform p;
    // Declared before the fakes, which keep references to it.
    Journal journal;
    std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>(journal);
    FakeURLs urls{journal};
    FakeHotKey hotKey{journal};
    FakeWindows windows{journal};
    MenuIcon menuIcon;
    FakePanel* panel = nullptr;
    bool iconShows = true;
    int visibleFromTry = 1;
    std::function<void()> onSignal;
    // Declared last and so destroyed first, while the fakes it points to still exist.
    std::unique_ptr<AppDelegate> delegate;
};

// The URL arrives before the engine is launched, so it is held and handled after all the other
// steps: "setOn 1" must close the journal. The launch rules have run by then too.
TEST_F(AppDelegateTest, LaunchRunsEachStepInOrderAndHandlesTheHeldURLLast) {
    make();
    p.application.send(Event::willFinishLaunching);
    url("velaquor://logo?on=1");
    EXPECT_EQ(journal, (Journal{"listen"})) << "a URL during launch is held";
    p.application.send(Event::didFinishLaunching);
    EXPECT_EQ(journal, (Journal{"listen", "panel created", "updater start", "engine launch", "hot key action",
                                "hot key start", "usage report start", "signals", "whatsNew12Due logo",
                                "emailAskLaunched logo", "setOn 1"}));
    // The very first call to the application makes it an accessory, ahead of anything that could
    // show a window.
    EXPECT_EQ(p.application.calls.front(), "accessory");
    EXPECT_TRUE(delegate->launched());
    EXPECT_TRUE(platform::defaults().boolFor("logoSeen")) << "the LED was noted";
    EXPECT_TRUE(platform::defaults().boolFor("controlLogoOn"));
}

// There is room for one held URL, and a later one replaces it: the logo URL leaves no trace, and
// only the working one is carried out.
TEST_F(AppDelegateTest, OfTwoURLsDuringLaunchOnlyTheLaterIsHandled) {
    make();
    p.application.send(Event::willFinishLaunching);
    url("velaquor://logo?on=1");
    url("velaquor://working?from=Codex");
    p.application.send(Event::didFinishLaunching);
    EXPECT_EQ(journal.back(), "working Codex");
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "setOn 1"), 0);
    url("velaquor://logo?on=0");
    EXPECT_EQ(journal.back(), "setOn 0") << "after launch each URL is handled when it comes";
}

// Here launch stops after the LED check: no panel, updater, engine or hot key, and the login item
// is removed. Launch still counts as finished, and both the held URL and those that come later are
// dropped.
TEST_F(AppDelegateTest, AMacWithoutTheLedShowsTheNoLogoWindowAndIgnoresEveryURL) {
    noLogoMac();
    make();
    p.application.send(Event::willFinishLaunching);
    url("velaquor://logo?on=1");
    p.application.send(Event::didFinishLaunching);
    url("velaquor://working?from=Codex");
    url("velaquor://clear");
    EXPECT_EQ(journal, (Journal{"listen", "show nologo quits", "signals"}));
    EXPECT_EQ(p.loginItems.calls, (std::vector<std::string>{"unregister"}));
    EXPECT_EQ(delegate->statusPanel(), nullptr);
    EXPECT_TRUE(delegate->launched());
    // No state is stored for the system's control, since this run has no logo to switch.
    EXPECT_FALSE(platform::defaults().hasObject("controlLogoOn"));

    // Reopen shows the no-logo window again.
    urls.onReopen();
    EXPECT_EQ(journal.back(), "show nologo quits");
}

// On a model known to have no LED only the demo argument gets past the check. The stored
// logoUseAnyway does not help here; the test below shows it working for a model that is not known.
TEST_F(AppDelegateTest, TheGatePassesWithDemoOrTheUsersWord) {
    struct Case {
        const char* name;
        bool demo;
        bool useAnyway;
        bool passes;
    };
    for (const Case& c : {Case{"neither", false, false, false}, Case{"demo", true, false, true},
                          Case{"vouched", false, true, false}}) {
        SCOPED_TRACE(c.name);
        journal.clear();
        // The rounds share one fixture, so the old delegate goes before the Mac changes, and the
        // setting that a round may have stored is removed.
        delegate.reset();
        p.preferences.domain(platform::kAppDomain).remove("logoUseAnyway");
        noLogoMac();
        p.mac.setArguments(c.demo ? std::vector<std::string>{"Velaquor", "--demo"}
                                  : std::vector<std::string>{"Velaquor"});
        if (c.useAnyway) platform::defaults().set("logoUseAnyway", true);
        make();
        launch();
        // The panel is made only past the check, so its presence shows which way the launch went.
        EXPECT_EQ(delegate->statusPanel() != nullptr, c.passes);
    }
}

// For a model not in the known set, the user's word outweighs the system's answer that there is no
// LED.
TEST_F(AppDelegateTest, AnUnknownModelWithTheUsersWordPasses) {
    p.mac.setModel("Mac99,1");
    p.mac.setLogoPresent(false);
    platform::defaults().set("logoUseAnyway", true);
    make();
    launch();
    EXPECT_NE(delegate->statusPanel(), nullptr);
}

TEST_F(AppDelegateTest, URLRoutes) {
    struct Case {
        const char* url;
        Journal calls;
    };
    // Only the exact value 1 turns the logo on; any other value, even an empty one, turns it off,
    // and no value at all does nothing. The first "on" decides, so on=0&on=1 gives off and a bare
    // "on" before on=1 gives nothing. Names and values are percent-decoded, %31 being 1, and a
    // broken escape voids the whole URL. Hosts are matched by case. A sender name with a line
    // break becomes "An agent", while markup is passed on as plain text.
    const Case cases[] = {
        {"velaquor://logo?on=1", {"setOn 1"}},
        {"velaquor://logo?on=0", {"setOn 0"}},
        {"velaquor://logo?on=true", {"setOn 0"}},
        {"velaquor://logo?on=yes", {"setOn 0"}},
        {"velaquor://logo?on=", {"setOn 0"}},
        {"velaquor://logo?x=2&on=1", {"setOn 1"}},
        {"velaquor://logo?on=0&on=1", {"setOn 0"}},
        {"velaquor://logo", {}},
        {"velaquor://logo?on", {}},
        {"velaquor://logo?on&on=1", {}},
        {"velaquor://logo?onn=1", {}},
        {"velaquor://logo?on=%31", {"setOn 1"}},
        {"velaquor://logo?o%6E=1", {"setOn 1"}},
        {"velaquor://logo?on=1%", {}},
        {"velaquor://logo?on=%zz", {}},
        {"velaquor://logo/?on=1", {"setOn 1"}},
        {"velaquor://logo?on=1#x", {"setOn 1"}},
        {"velaquor://LOGO?on=1", {}},
        {"velaquor://working?from=Claude%20Code", {"working Claude Code"}},
        {"velaquor://active?from=Codex", {"active Codex"}},
        {"velaquor://alert?from=Codex", {"alert Codex"}},
        {"velaquor://clear?from=Codex", {"finished Codex"}},
        {"velaquor://working?from=%3Cb%3Ebold%3C%2Fb%3E", {"working <b>bold</b>"}},
        {"velaquor://nonsense?from=Codex", {}},
        {"velaquor://alert?from=Codex&working=1", {"alert Codex still"}},
        {"velaquor://working?from=a%0Ab", {"working An agent"}},
        {"not a url", {}},
        {"", {}},
    };
    // One delegate serves all the cases. The journal is cleared before each URL, and the fake
    // engine keeps no state from these calls that could change the next result.
    make();
    launch();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        journal.clear();
        url(c.url);
        EXPECT_EQ(journal, c.calls);
    }
}

// A clear without a sender ends the work of all agents and then the alert. The refresh between
// them depends on the list as it was when the URL came: with Codex working it is there, with an
// empty list it is not.
TEST_F(AppDelegateTest, ANamelessClearStopsEveryAgentAndRefreshesOnlyWhenOneWorked) {
    make();
    launch();
    engine->working = {"Codex"};
    journal.clear();
    url("velaquor://clear");
    EXPECT_EQ(journal, (Journal{"stopAllWorking", "refresh", "clearAlert"}));

    engine->working.clear();
    journal.clear();
    url("velaquor://clear");
    EXPECT_EQ(journal, (Journal{"stopAllWorking", "clearAlert"}));
}

// Each press asks the engine for the present state and sets the opposite: from lit to off, then
// back. Once the engine reports no logo, the same action does nothing.
TEST_F(AppDelegateTest, TheHotKeyFlipsTheLogoOnlyOnAMacWithTheLed) {
    make();
    launch();
    journal.clear();
    hotKey.action();
    hotKey.action();
    EXPECT_EQ(journal, (Journal{"setLogoTurnedOff 1", "setLogoTurnedOff 0"}));
    engine->logo = false;
    journal.clear();
    hotKey.action();
    EXPECT_TRUE(journal.empty());
}

// The stored value is the opposite of logoOff and is written on both systems, while the reload is
// asked for only on the newer one. The two rounds use opposite states, so a value left by the
// first could not pass for the second's.
TEST_F(AppDelegateTest, TheControlStateIsStoredAndTheControlsReloadFromSystem26) {
    struct Case {
        platform::OsVersion os;
        bool off;
        size_t reloads;
    };
    for (const Case& c : {Case{{26, 0, 0}, true, 1}, Case{{15, 6, 0}, false, 0}}) {
        SCOPED_TRACE(c.os.major);
        delegate.reset();
        // Clears the reloads counted in the round before, after its delegate is gone.
        p.controlCenter = {};
        p.mac.setOsVersion(c.os);
        engine->off = c.off;
        make();
        launch();
        EXPECT_EQ(platform::defaults().boolFor("controlLogoOn"), !c.off);
        ASSERT_EQ(p.controlCenter.reloads().size(), c.reloads);
        if (c.reloads) {
            EXPECT_EQ(p.controlCenter.reloads()[0], "co.ketterfold.velaquor.logo");
        }
    }
}

// The cases stand in order of precedence: the 1.2 window, then the 1.1 one, then the welcome, then
// silence for a start at login, and last the check for a hidden icon. The first that applies ends
// the search, though both rules are asked each time.
TEST_F(AppDelegateTest, TheFirstWindowFollowsTheLaunchRules) {
    struct Case {
        const char* name;
        bool due12;
        bool asked;
        bool welcomed;
        bool atLogin;
        Journal after; // what follows the two rules, within four seconds
    };
    const Case cases[] = {
        {"1.2 due", true, true, true, false, {"show whatsnew12"}},
        {"1.1 asked", false, true, true, false, {"show whatsnew"}},
        {"not welcomed", false, false, false, false, {"show panel"}},
        {"welcomed at login", false, false, true, true, {}},
        {"welcomed, icon hidden", false, false, true, false, {"show settings", "renew item"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        delegate.reset();
        journal.clear();
        windows.due12 = c.due12;
        windows.asked = c.asked;
        p.application.atLogin = c.atLogin;
        platform::defaults().set("welcomed", c.welcomed);
        // The icon is hidden in all rounds, so the settings window would appear in any round where
        // an earlier case failed to stop the search.
        iconShows = false;
        visibleFromTry = 1;
        make();
        launch();
        // Four seconds reach the welcome panel at 0.6 s, the settings at 3 s and the first renewal
        // by the poll one second after them, which is why the last case ends with a single "renew
        // item".
        p.loop.advance(4.0);
        auto rules = std::find(journal.begin(), journal.end(), "emailAskLaunched logo");
        ASSERT_NE(rules, journal.end()) << "both rules run on every launch";
        // The entry just before the found one must be the 1.2 rule, which fixes the order of the
        // two and that nothing comes between them.
        EXPECT_EQ(*(rules - 1), "whatsNew12Due logo");
        EXPECT_EQ(Journal(rules + 1, journal.end()), c.after);
    }
}

// The panel is tried up to five times, and "welcomed" is stored only when a try succeeds. With
// visibleFromTry at 3 there are three shows and then no more; with 0 all five fail and nothing is
// stored, so the next launch would try again.
TEST_F(AppDelegateTest, TheWelcomeChainStoresWelcomedOnceThePanelShows) {
    struct Case {
        int visibleFromTry;
        int expectedShows;
        bool welcomed;
    };
    for (const Case& c : {Case{1, 1, true}, Case{3, 3, true}, Case{5, 5, true}, Case{0, 5, false}}) {
        SCOPED_TRACE(c.visibleFromTry);
        delegate.reset();
        p.preferences.domain(platform::kAppDomain).remove("welcomed");
        visibleFromTry = c.visibleFromTry;
        make();
        launch();
        p.loop.advance(0.59);
        EXPECT_EQ(panel->shows, 0) << "each try waits 0.6 s";
        // Together with the 0.59 before it this makes 0.61 s, just past the first wait and well
        // short of the second.
        p.loop.advance(0.02);
        EXPECT_EQ(panel->shows, 1);
        // Five waits of 0.6 s take 3 s, so ten more seconds would also reveal a sixth try.
        p.loop.advance(10);
        EXPECT_EQ(panel->shows, c.expectedShows);
        EXPECT_EQ(platform::defaults().boolFor("welcomed"), c.welcomed);
    }
}

// The two advances lie on either side of the three seconds: nothing at 2.99, the settings at 3.01.
// The app is activated along with the window, and only then does the poll begin.
TEST_F(AppDelegateTest, AHiddenIconShowsTheSettingsAfterThreeSecondsAndStartsThePoll) {
    iconShows = false;
    make();
    launch();
    journal.clear();
    p.loop.advance(2.99);
    EXPECT_TRUE(journal.empty());
    EXPECT_FALSE(menuIcon.polling());
    p.loop.advance(0.02);
    EXPECT_EQ(journal, (Journal{"show settings"}));
    EXPECT_EQ(p.application.calls.back(), "activate");
    EXPECT_TRUE(*menuIcon.hidden);
    EXPECT_TRUE(menuIcon.polling());

    // The poll renews the item each second until it shows.
    p.loop.advance(1.0);
    EXPECT_EQ(journal.back(), "renew item");
    iconShows = true;
    // The poll finds the icon showing on its next turn, clears the hidden mark and stops itself.
    p.loop.advance(1.0);
    EXPECT_FALSE(*menuIcon.hidden);
    EXPECT_FALSE(menuIcon.polling());
}

// With the icon in place, the check after three seconds opens no window and leaves the poll off;
// five seconds are enough to see that.
TEST_F(AppDelegateTest, AnIconThatShowsEndsTheChain) {
    iconShows = true;
    make();
    launch();
    journal.clear();
    p.loop.advance(5);
    EXPECT_TRUE(journal.empty());
    EXPECT_FALSE(*menuIcon.hidden);
}

// A reopen can come through the URL events or as an event of the application, and the test uses
// one for each half. Both look at the icon at that moment, with no delay: a showing icon gets the
// panel, a hidden one the settings and the poll.
TEST_F(AppDelegateTest, ReopenShowsThePanelOrTheSettingsWhileTheIconIsHidden) {
    make();
    launch();
    journal.clear();
    // Launch has made calls of its own, which would spoil the exact comparison in the second half.
    p.application.calls.clear();
    iconShows = true;
    urls.onReopen();
    EXPECT_EQ(journal, (Journal{"show panel"}));
    EXPECT_FALSE(*menuIcon.hidden);

    journal.clear();
    iconShows = false;
    p.application.send(Event::reopen);
    EXPECT_EQ(journal, (Journal{"show settings"}));
    EXPECT_EQ(p.application.calls, (std::vector<std::string>{"activate"}));
    EXPECT_TRUE(menuIcon.polling());
}

// The two ways to end are independent: each shuts the engine down when it comes, and the handler
// does so even after the application's own event has done it.
TEST_F(AppDelegateTest, TerminationAndTheSignalsShutTheEngineDown) {
    make();
    launch();
    journal.clear();
    p.application.send(Event::willTerminate);
    EXPECT_EQ(journal, (Journal{"engine shutdown"}));
    journal.clear();
    ASSERT_TRUE(onSignal);
    onSignal();
    EXPECT_EQ(journal, (Journal{"engine shutdown"}));
}

TEST_F(AppDelegateTest, TheNoLogoPathSetsUpNoHotKeyOrUsageReportAndTheSignalsStillEndIt) {
    noLogoMac();
    make();
    launch();
    EXPECT_FALSE(hotKey.action);
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "usage report start"), 0);
    // The signals are blocked in every run: a no-logo run must still end on them, with no engine shut down.
    ASSERT_TRUE(onSignal);
    // Whatever launch wrote is removed, so that an empty journal afterwards means the handler ran
    // without touching the engine, which was never launched here.
    journal.clear();
    onSignal();
    EXPECT_EQ(journal, Journal{});
}

} // namespace
