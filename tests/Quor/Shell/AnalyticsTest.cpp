/*
 * Drives the usage report over a simulated platform, with the fake HTTP client, main loop, clock
 * and preferences all in the fixture's hands. A test builds a report, starts it with a fake
 * engine, turns sharing on or off, then moves the loop forward so that the minute ticks and the
 * replies run. The outcome is read from outside: the JSON of the requests taken by the client, and
 * the choice, day bucket and event queue left in the preferences. A reply takes effect only once
 * the loop has turned, so respond is followed by runPending before the queue is checked again.
 */
#include "Quor/Shell/Analytics.h"

#include "tests/support/FakeHttpClient.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestPlatform.h"
#include "tests/support/TimeZone.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace quor;
using platform::testing::FakeHttpClient;
using platform::testing::status;
using Json = nlohmann::json;

namespace {

// Stands in for the engine the report asks at each tick and when it closes a day. The fields are
// what tests change between ticks; the constant answers below them come back as settings in the
// day event, such as 15 as closed_minutes.
struct FakeEngine final : UsageSource {
    bool on = true;
    std::string mode = "steady";
    bool closed = false;
    bool litClosed = false;
    std::string look = "sleepLight";
    // Not a round value on purpose of the check: the day event reports this 0.46 as 0.5, so a
    // level passed through unrounded would fail.
    double level = 0.46;

    bool isOn() const override { return on; }
    std::string effect() const override { return mode; }
    bool lidClosed() const override { return closed; }
    bool litWithLidClosed() const override { return litClosed; }
    std::string closedLook() const override { return look; }
    double logo() const override { return level; }
    bool closedOnPowerOnly() const override { return true; }
    int64_t closedMinutes() const override { return 15; }
    bool followsScreen() const override { return false; }
    bool fullRange() const override { return true; }
    bool fastFlashing() const override { return false; }
    bool classicMusic() const override { return false; }
    bool openAtLogin() const override { return true; }
    bool claudeCodeConnected() const override { return true; }
    bool codexConnected() const override { return false; }
    bool customShortcut() const override { return true; }
    bool menuIconHidden() const override { return false; }
};

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// 8-4-4-4-12 hex digits of one case, version 4.
bool uuidShaped(const std::string& s, bool lowerCase) {
    // The size is checked first, so that index 14 exists. It is the first digit of the third
    // group, 8 + 1 + 4 + 1 = 14, where a UUID keeps its version.
    if (s.size() != 36 || s[14] != '4') return false;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        // The dashes follow from the group lengths: 8, then 8 + 5 = 13, 18 and 23. Everything
        // between them must be a digit or a letter of the one case asked for.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') ||
                     (lowerCase ? (c >= 'a' && c <= 'f') : (c >= 'A' && c <= 'F')))) {
            return false;
        }
    }
    return true;
}

// Gives each test a fresh platform, client, engine and demo folder, with the clock at a fixed
// local noon. The tests build the report themselves, because several must fill the preferences
// before it exists.
class AnalyticsTest : public ::testing::Test {
protected:
    void SetUp() override {
        p.services.http = &http;
        // Noon in New York on this date is 17:00 UTC, as daylight saving time has not begun. The
        // expected timestamps rest on that five-hour difference.
        setWall(local(2025, 3, 7, 12, 0, 0));
    }

    static platform::Date local(int y, int mo, int d, int h, int mi, int s) {
        return platform::testing::localDate(y, mo, d, h, mi, s);
    }
    // The clock is moved by a difference and not set to a time, so the distance from now is worked
    // out first.
    void setWall(platform::Date when) { p.clock.stepWall(when - p.clock.now()); }

    // Fixed facts in place of those of the system, so that whole property sets can be compared. A
    // test that needs another key or demo mode changes the returned copy before it calls make.
    Analytics::Host host() const {
        Analytics::Host h;
        h.appVersion = "1.2";
        h.appBuild = "42";
        h.osVersion = "14.5.0";
        h.model = "Mac15,3";
        h.language = "en-US";
        h.region = "US";
        h.endpoint = "https://analytics.test/batch/";
        h.apiKey = "phc_test";
        h.demoFolder = demo.path();
        return h;
    }
    std::unique_ptr<Analytics> make(Analytics::Host h) { return std::make_unique<Analytics>(std::move(h)); }
    std::unique_ptr<Analytics> make() { return make(host()); }

    platform::Preferences& prefs() { return platform::defaults(); }
    // An index past the last request throws here and fails the test, as does a body that is not
    // JSON.
    Json body(size_t i) const { return Json::parse(http.requests.at(i).body); }
    std::vector<std::string> eventNames(size_t i) const {
        std::vector<std::string> names;
        const Json b = body(i);
        for (const auto& e : b["batch"])
            names.push_back(e["event"]);
        return names;
    }
    // Reads the queue from the preferences and not from the report, so it shows what is really
    // stored and still works once the report is destroyed. A missing key also gives an empty list;
    // tests that care about the key itself use hasObject.
    std::vector<quorkit::UsageEvent> queue() {
        auto data = prefs().dataFor("analyticsQueue");
        return data ? quorkit::Usage::decodeQueue(std::string(data->begin(), data->end()))
                    : std::vector<quorkit::UsageEvent>{};
    }
    // The stored copy of today's bucket, for comparison with the one in memory. Nothing stored
    // gives nullopt.
    std::optional<quorkit::UsageDay> storedDay() {
        auto data = prefs().dataFor("analyticsDay");
        if (!data) return std::nullopt;
        return quorkit::UsageDay::decoded(std::string(data->begin(), data->end()));
    }
    // Sharing on, with its first batch taken.
    std::unique_ptr<Analytics> sharingReport() {
        // The reply is scripted before sharing is turned on, because setSharing sends at once. The
        // loop then runs one second, past the 0.5 given to the script, and the requests are
        // cleared so that index 0 is the test's own first one. That second stays on the clock, so
        // a later advance of 60 passes the first minute tick with a second to spare.
        auto a = make();
        a->start(engine);
        http.script(status(200), 0.5);
        a->setSharing(true);
        p.loop.advance(1);
        EXPECT_TRUE(queue().empty());
        http.requests.clear();
        return a;
    }

    platform::testing::TestPlatform p;
    // Takes its loop from p, so it must be declared after p: members are built in this order and
    // destroyed in reverse.
    FakeHttpClient http{p.loop};
    std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
    platform::testing::TempFolder demo;

private:
    // Calendar days follow the local zone; one with daylight saving time.
    platform::testing::ScopedTimeZone zone_{"America/New_York"};
};

// The facts are read anew by each call of current, so the test changes the simulated Mac and asks
// again: first its defaults, then full values, then values that are absent or of the wrong kind.
TEST_F(AnalyticsTest, HostFactsComeFromTheSystem) {
    // The simulated Mac as it starts: the bundle carries the configured version and build.
    Analytics::Host h = Analytics::Host::current();
    EXPECT_EQ(h.appVersion, VELAQUOR_VERSION);
    EXPECT_EQ(h.appBuild, VELAQUOR_BUILD);
    EXPECT_NE(h.appBuild, "");
    EXPECT_EQ(h.model, "Mac17,11");
    const platform::OsVersion os = p.mac.osVersion();
    EXPECT_EQ(h.osVersion,
              std::to_string(os.major) + "." + std::to_string(os.minor) + "." + std::to_string(os.patch));

    p.mac.setModel("MacBookPro18,3");
    p.mac.setOsVersion({14, 2, 0});
    p.mac.setBundleInfo("CFBundleShortVersionString", platform::Value("1.4"));
    p.mac.setBundleInfo("CFBundleVersion", platform::Value("512"));
    p.mac.setPreferredLanguages({"de-CH", "en-US"}, std::string("CH"));
    p.mac.setArguments({"/opt/velaquor/Velaquor", "--demo"});
    h = Analytics::Host::current();
    EXPECT_EQ(h.appVersion, "1.4");
    EXPECT_EQ(h.appBuild, "512");
    EXPECT_EQ(h.osVersion, "14.2.0");
    EXPECT_EQ(h.model, "MacBookPro18,3");
    EXPECT_EQ(h.language, "de-CH");
    EXPECT_EQ(h.region, std::optional<std::string>("CH"));
    EXPECT_TRUE(h.demo);

    // What the system cannot tell.
    p.mac.setModelBytes(platform::Value::Bytes{});
    p.mac.setBundleInfo("CFBundleShortVersionString", std::nullopt);
    // A build number stored as an integer is not converted to "512"; it falls back to "dev" like a
    // missing one.
    p.mac.setBundleInfo("CFBundleVersion", platform::Value(int64_t{512})); // not text
    p.mac.setPreferredLanguages({}, std::nullopt);
    // The first argument names the executable and is not searched for options, so this run is no
    // demo although the text matches.
    p.mac.setArguments({"--demo"}); // the executable's own slot
    h = Analytics::Host::current();
    EXPECT_EQ(h.model, "unknown");
    EXPECT_EQ(h.appVersion, "dev");
    EXPECT_EQ(h.appBuild, "dev");
    EXPECT_EQ(h.language, "unknown");
    EXPECT_EQ(h.region, std::nullopt);
    EXPECT_FALSE(h.demo);
    // No model at all gives the same fallback as the empty bytes above.
    p.mac.setModelBytes(std::nullopt);
    EXPECT_EQ(Analytics::Host::current().model, "unknown");
}

// A first "no" sends a single notice under the shared id "declined". Its properties hold no model,
// language, region or install age, and no id is made for this install.
TEST_F(AnalyticsTest, FirstNoSendsTheDeclinedNoticeOnce) {
    auto a = make();
    a->start(engine);
    EXPECT_FALSE(*a->asked());
    a->setSharing(false);
    EXPECT_EQ(prefs().stringFor("analyticsChoice"), "no");
    EXPECT_TRUE(*a->asked());
    EXPECT_FALSE(*a->sharing());
    // The flag is already set while the request is still waiting for its reply. That is why the
    // failure below leads to no second attempt.
    EXPECT_TRUE(prefs().boolFor("analyticsDeclinedSent"));
    ASSERT_EQ(http.requests.size(), 1u);
    const auto& request = http.requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.url, "https://analytics.test/batch/");
    EXPECT_EQ(request.headers, (decltype(request.headers){{"Content-Type", "application/json"}}));
    EXPECT_EQ(request.timeout, 10);
    EXPECT_TRUE(request.ephemeral);
    const Json b = body(0);
    EXPECT_EQ(b["api_key"], "phc_test");
    ASSERT_EQ(b["batch"].size(), 1u);
    EXPECT_EQ(b["batch"][0]["distinct_id"], "declined");
    EXPECT_EQ(b["batch"][0]["event"], "sharing_declined");
    EXPECT_EQ(b["batch"][0]["properties"], Json::parse(R"({"$geoip_disable":true,"$lib":"velaquor-mac",
        "$process_person_profile":false,"app_version":"1.2","app_build":"42"})"));
    http.respond(platform::testing::offline()); // never retried
    // Ten minutes of ticks pass, enough for a queued event to be tried again, and the request
    // count further down shows that none was.
    p.loop.advance(600);

    // This second "no" finds the flag set and sends nothing. The "yes" after it sends sharing_on,
    // and the last "no" is silent as well, which makes two requests in all.
    a->setSharing(false);
    a->setSharing(true);
    http.respond(status(200));
    p.loop.runPending();
    a->setSharing(false);
    ASSERT_EQ(http.requests.size(), 2u);
    EXPECT_EQ(eventNames(1), std::vector<std::string>{"sharing_on"});

    // Turned off again: nothing of the install is kept.
    for (const char* key : {"analyticsID", "analyticsDay", "analyticsQueue", "analyticsLastVersion"})
        EXPECT_FALSE(prefs().hasObject(key)) << key;
    EXPECT_EQ(a->day(), std::nullopt);
    // With sharing off a counter is dropped, and an hour of ticks neither makes a new bucket nor
    // sends anything.
    a->count("menu_opens");
    p.loop.advance(3600);
    EXPECT_FALSE(prefs().hasObject("analyticsDay"));
    EXPECT_EQ(http.requests.size(), 2u);
}

TEST_F(AnalyticsTest, YesSendsSharingOnAtOnce) {
    // The preference counts from the platform's reference date and the clock from the Unix epoch,
    // hence the offset. From 20:00 on the 4th to noon on the 7th is two days and 16 hours, yet
    // days_since_install is 3: calendar days are counted, not full spans of 24 hours.
    prefs().set("firstSeen", local(2025, 3, 4, 20, 0, 0) + platform::kUnixToReferenceDate);
    auto a = make();
    a->start(engine);
    a->setSharing(true);
    EXPECT_TRUE(*a->sharing());
    EXPECT_TRUE(*a->asked());
    const auto id = prefs().stringFor("analyticsID");
    ASSERT_TRUE(id);
    // The install's id is in lower case, while the uuid of each event below is in upper case.
    EXPECT_TRUE(uuidShaped(*id, true)) << *id;
    EXPECT_EQ(prefs().stringFor("analyticsLastVersion"), "1.2");
    ASSERT_EQ(http.requests.size(), 1u);
    const Json entry = body(0)["batch"][0];
    EXPECT_EQ(entry["event"], "sharing_on");
    EXPECT_EQ(entry["distinct_id"], *id);
    EXPECT_TRUE(uuidShaped(entry["uuid"].get<std::string>(), false)) << entry["uuid"];
    EXPECT_EQ(entry["timestamp"], "2025-03-07T17:00:00.000Z");
    EXPECT_EQ(entry["properties"], Json::parse(R"({"$geoip_disable":true,"$lib":"velaquor-mac",
        "$process_person_profile":false,"app_version":"1.2","app_build":"42","os_version":"14.5.0",
        "model":"Mac15,3","language":"en-US","region":"US","days_since_install":3})"));
    // An event stays in the stored queue while its request is under way, so it is not lost if the
    // app ends before the reply.
    EXPECT_EQ(queue().size(), 1u);
    http.respond(status(200));
    EXPECT_EQ(queue().size(), 1u); // the reply is handled on a later turn of the main loop
    p.loop.runPending();
    EXPECT_FALSE(prefs().hasObject("analyticsQueue"));

    // Saying yes again keeps the id and sends no second sharing_on.
    a->setSharing(true);
    EXPECT_EQ(prefs().stringFor("analyticsID"), id);
    EXPECT_EQ(http.requests.size(), 1u);
}

// The clock starts 90 seconds before midnight, so the first tick falls at 23:59:30 and belongs to
// the old day, and the second falls at 00:00:30 and closes it.
TEST_F(AnalyticsTest, TheFirstTickAfterMidnightClosesTheDay) {
    setWall(local(2025, 3, 7, 23, 58, 30));
    auto a = sharingReport();
    p.loop.advance(60); // 23:59:30
    EXPECT_EQ(a->day()->modeSeconds.at("steady"), 60);
    EXPECT_TRUE(http.requests.empty());
    // Counted before midnight, so it must appear in the event of the 7th even though that event is
    // built on the 8th.
    a->count("menu_opens");
    p.loop.advance(60); // 00:00:30
    ASSERT_EQ(http.requests.size(), 1u);
    const Json entry = body(0)["batch"][0];
    EXPECT_EQ(entry["event"], "day");
    // The event is dated to the last second of the day it describes and not to the tick that sent
    // it; five hours on, that is already the 8th in UTC.
    EXPECT_EQ(entry["timestamp"], "2025-03-08T04:59:59.000Z"); // 23:59:59 local
    const Json props = entry["properties"];
    EXPECT_EQ(props["day"], "2025-03-07");
    EXPECT_EQ(props["minutes_steady"], 1);
    EXPECT_EQ(props["modes_used"], Json::array({"steady"}));
    EXPECT_EQ(props["menu_opens"], 1);
    EXPECT_EQ(props["mode"], "steady");
    EXPECT_EQ(props["logo_level"], 0.5);
    EXPECT_EQ(props["closed_look"], "sleepLight");
    EXPECT_EQ(props["closed_minutes"], 15);
    EXPECT_EQ(props["custom_shortcut"], true);
    EXPECT_EQ(props["menu_bar_shows_mode"], false);
    EXPECT_EQ(props.size(), 31u); // 3 fixed, 6 common, 4 of the summary, 1 counter, 17 settings
    // The tick's own minute goes to the new day.
    EXPECT_EQ(a->day()->day, "2025-03-08");
    EXPECT_EQ(a->day()->modeSeconds.at("steady"), 60);
    EXPECT_EQ(storedDay(), a->day());
}

// A bucket left by an earlier run is closed by start itself, without waiting for a tick. Its 600
// seconds become 10 minutes, and the event is dated to the end of the 4th, not to today.
TEST_F(AnalyticsTest, AStoredBucketFromDaysAgoIsClosedAtStart) {
    quorkit::UsageDay old("2025-03-04");
    old.add(600, "music");
    prefs().set("analyticsChoice", "yes");
    prefs().set("analyticsID", "0000-id");
    // The same version as the host's, so that no "updated" event joins the batch.
    prefs().set("analyticsLastVersion", "1.2");
    const std::string bytes = *old.encoded();
    prefs().set("analyticsDay", platform::Value::Bytes(bytes.begin(), bytes.end()));
    auto a = make();
    EXPECT_TRUE(*a->sharing());
    EXPECT_TRUE(*a->asked());
    a->start(engine);
    ASSERT_EQ(http.requests.size(), 1u);
    EXPECT_EQ(eventNames(0), std::vector<std::string>{"day"});
    EXPECT_EQ(body(0)["batch"][0]["timestamp"], "2025-03-05T04:59:59.000Z");
    EXPECT_EQ(body(0)["batch"][0]["properties"]["minutes_music"], 10);
    EXPECT_EQ(a->day()->day, "2025-03-07");
}

// Stored bytes that cannot be decoded are dropped without stopping the start. The bucket here is
// valid JSON with no content and the queue is not JSON at all; neither adds an event, so the batch
// holds "updated" alone.
TEST_F(AnalyticsTest, UpdatedVersionAndUnreadableStoredState) {
    prefs().set("analyticsChoice", "yes");
    prefs().set("analyticsID", "0000-id");
    prefs().set("analyticsLastVersion", "1.1");
    prefs().set("analyticsDay", platform::Value::Bytes{'{', '}'});
    prefs().set("analyticsQueue", platform::Value::Bytes{'x'});
    auto a = make();
    a->start(engine);
    ASSERT_EQ(http.requests.size(), 1u);
    EXPECT_EQ(eventNames(0), std::vector<std::string>{"updated"});
    EXPECT_EQ(body(0)["batch"][0]["properties"]["from"], "1.1");
    EXPECT_EQ(prefs().stringFor("analyticsLastVersion"), "1.2");
    // The unreadable bucket was replaced by a fresh one for today.
    EXPECT_EQ(storedDay(), quorkit::UsageDay("2025-03-07"));
}

// Each tick credits the time since the last one to the mode that is lit, at most two minutes. The
// running total is 60, then 60 + 120 = 180 after the sleep, then 240.
TEST_F(AnalyticsTest, LitTimePerTick) {
    auto a = sharingReport();
    p.loop.advance(60);
    EXPECT_EQ(a->day()->modeSeconds.at("steady"), 60);
    // An hour asleep counts as two minutes.
    p.clock.sleep(3600);
    p.loop.advance(60);
    EXPECT_EQ(a->day()->modeSeconds.at("steady"), 180);
    // A wall clock set back or forward does not count.
    p.clock.stepWall(-30);
    // Credit for a full minute, although the wall clock moved on by only 30 seconds: the elapsed
    // time is not taken from the wall clock.
    p.loop.advance(60);
    EXPECT_EQ(a->day()->modeSeconds.at("steady"), 240);

    // The state of the engine and the mode its minute must go to; no mode means that nothing is
    // lit and nothing may be credited.
    struct Case {
        bool on, closed, litClosed;
        const char* look;
        std::optional<std::string> mode;
    };
    // A closed lid takes the minute away from the engine's own mode. If the logo is lit then, it
    // counts as sleep_light or lid_closed depending on the look; closed and dark, or switched off,
    // it counts nowhere.
    const Case cases[] = {
        {true, true, true, "sleepLight", "sleep_light"},
        {true, true, true, "same", "lid_closed"},
        {true, true, false, "same", std::nullopt},
        {false, false, false, "same", std::nullopt},
    };
    for (const auto& c : cases) {
        engine->on = c.on;
        engine->closed = c.closed;
        engine->litClosed = c.litClosed;
        engine->look = c.look;
        auto before = a->day()->modeSeconds;
        p.loop.advance(60);
        auto after = a->day()->modeSeconds;
        if (c.mode) {
            // Both maps are copies, so indexing a mode that has no entry yet reads as 0 and leaves
            // the report's bucket alone.
            EXPECT_EQ(after[*c.mode] - before[*c.mode], 60) << *c.mode;
        } else {
            // The whole map is compared, so a minute credited to some other mode would show too.
            EXPECT_EQ(after, before) << c.look;
        }
    }
    // Without the engine no time is credited.
    engine.reset();
    auto before = a->day()->modeSeconds;
    p.loop.advance(60);
    EXPECT_EQ(a->day()->modeSeconds, before);
}

// Server errors and lost connections keep the batch for the next tick, while success and a 400
// remove it. A batch the server rejects would otherwise be sent again each minute and hold up what
// comes after it.
TEST_F(AnalyticsTest, RepliesDecideWhatStaysQueued) {
    auto a = make();
    a->start(engine);
    a->setSharing(true); // sharing_on in flight
    a->record("extra", {});
    EXPECT_EQ(http.requests.size(), 1u); // one request at a time
    http.respond(status(503));
    p.loop.runPending();
    EXPECT_EQ(queue().size(), 2u);

    // The retry comes with the minute tick and takes all that is queued, oldest first, in one
    // request.
    p.loop.advance(60);
    ASSERT_EQ(http.requests.size(), 2u);
    EXPECT_EQ(eventNames(1), (std::vector<std::string>{"sharing_on", "extra"}));
    // Recorded after the batch was taken. The reply may remove just the events that were sent, so
    // this one must outlive the 400.
    a->record("during", {});
    http.respond(status(400));
    p.loop.runPending();
    ASSERT_EQ(queue().size(), 1u);
    EXPECT_EQ(queue()[0].name, "during");

    p.loop.advance(60);
    ASSERT_EQ(http.requests.size(), 3u);
    http.respond(platform::testing::offline());
    p.loop.runPending();
    EXPECT_EQ(queue().size(), 1u);
    p.loop.advance(60);
    http.respond(status(204));
    p.loop.runPending();
    EXPECT_TRUE(queue().empty());
    EXPECT_EQ(http.requests.size(), 4u);

    // A reply that arrives after the report is gone touches nothing.
    a->record("late", {});
    // The report goes while its request is still open. A 200 would have emptied the queue, so the
    // one event left proves that the reply no longer reached it.
    a.reset();
    EXPECT_TRUE(http.respond(status(200)));
    p.loop.runPending();
    EXPECT_EQ(queue().size(), 1u);
}

// With no client nothing can leave, and 71 events are queued: sharing_on and e0 to e69. The 60
// newest stay, so sharing_on and e0 to e9 are dropped and e10 comes first.
TEST_F(AnalyticsTest, OfflineQueueKeepsTheNewest60) {
    auto a = make();
    a->start(engine);
    p.services.http = nullptr;
    a->setSharing(true);
    for (int i = 0; i < 70; ++i)
        a->record("e" + std::to_string(i), {{"i", quorkit::UsageValue::integer(i)}});
    const auto kept = queue();
    ASSERT_EQ(kept.size(), 60u);
    EXPECT_EQ(kept.front().name, "e10");
    EXPECT_EQ(kept.back().name, "e69");
}

// An empty key holds the sending back but not the recording: after two ticks the event is still
// queued.
TEST_F(AnalyticsTest, NothingIsSentWithoutAKey) {
    auto h = host();
    h.apiKey = "";
    auto a = make(h);
    a->start(engine);
    a->setSharing(true);
    p.loop.advance(120);
    EXPECT_TRUE(http.requests.empty());
    EXPECT_EQ(queue().size(), 1u);
}

TEST_F(AnalyticsTest, CountersOnlyWhileSharing) {
    auto a = make();
    a->start(engine);
    a->count("menu_opens");
    EXPECT_EQ(a->day(), std::nullopt);
    EXPECT_FALSE(prefs().hasObject("analyticsDay"));
    a->setSharing(true);
    a->count("menu_opens");
    a->count("menu_opens");
    // The bucket is stored with each count and not at the next tick, so a crash loses no counts.
    EXPECT_EQ(storedDay()->counts.at("menu_opens"), 2);
    EXPECT_EQ(http.requests.size(), 1u); // a bump never sends
}

// In demo mode the batches go to files in the demo folder instead of the network. A link placed
// where the usage file belongs must be replaced by a real file, leaving the text of its target as
// it was.
TEST_F(AnalyticsTest, DemoWritesFilesAndNeverFollowsALink) {
    auto h = host();
    h.demo = true;
    const std::string victim = demo / "victim";
    { std::ofstream(victim) << "keep"; }
    std::filesystem::create_symlink(victim, demo / "velaquor-usage.json");
    auto a = make(h);
    a->start(engine);
    a->setSharing(false);
    a->setSharing(true);
    EXPECT_TRUE(http.requests.empty());
    // Writing the file counts as delivery, so the event leaves the queue as it would after a good
    // reply.
    EXPECT_TRUE(queue().empty());
    EXPECT_EQ(readText(victim), "keep");
    EXPECT_FALSE(std::filesystem::is_symlink(demo / "velaquor-usage.json"));
    const Json usage = Json::parse(readText(demo / "velaquor-usage.json"));
    EXPECT_EQ(usage["batch"][0]["event"], "sharing_on");
    const Json declined = Json::parse(readText(demo / "velaquor-usage-declined.json"));
    EXPECT_EQ(declined["batch"][0]["distinct_id"], "declined");
}

} // namespace
