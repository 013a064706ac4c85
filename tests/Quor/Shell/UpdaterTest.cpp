/*
 * Checks when the shared updater starts, whom it names as delegate, and how a version found by a
 * scheduled check waits for the user. A scripted framework takes the place of a real one: start
 * asks it for a controller and passes the updater as delegate, and the test then plays the
 * framework's calls back into that delegate. The outcome is read from the updater's available
 * value. The bundle settings must be set before start, and the updater is ended after each test
 * because it is shared.
 */
#include "Quor/Shell/Updater.h"

#include "tests/support/TestPlatform.h"

#include <gtest/gtest.h>

using namespace quor;
namespace update = platform::update;

namespace {

// A framework that records the controllers it makes and plays the calls a scheduled check makes.
struct ScriptedFramework final : update::Framework {
    struct Controller final : update::Controller {
        int checks = 0;
        void checkForUpdates() override { ++checks; }
    };
    int made = 0;
    bool startingUpdater = false;
    update::UserDriverDelegate* delegate = nullptr;
    // Borrowed: the updater gets the owning pointer, so this one is valid only while the returned
    // controller lives.
    Controller* controller = nullptr;

    std::unique_ptr<update::Controller> makeStandardController(bool starting,
                                                               update::UserDriverDelegate* d) override {
        ++made;
        startingUpdater = starting;
        delegate = d;
        auto c = std::make_unique<Controller>();
        controller = c.get();
        return c;
    }

    // A scheduled check that found a version, shown the gentle way.
    void scheduledCheckFinds(const std::string& version) {
        update::Item item{version};
        // Without gentle reminders there is no further call, so available would stay empty.
        if (!delegate->supportsGentleScheduledUpdateReminders()) return;
        bool frameworkShows = delegate->standardUserDriverShouldHandleShowingScheduledUpdate(item, false);
        // The delegate hears its own earlier answer back: false means the framework does not show
        // the update and the version has to wait in available.
        delegate->standardUserDriverWillHandleShowingUpdate(frameworkShows, item, update::UserState{false});
    }
};

class UpdaterTest : public ::testing::Test {
protected:
    // Runs before the fixture's members are destroyed, so the framework and platform still exist
    // while the updater ends.
    void TearDown() override { Updater::endForTests(); }
    void configure(std::optional<platform::Value> feed, std::optional<platform::Value> key) {
        p.mac.setBundleInfo(update::kFeedURLKey, std::move(feed));
        p.mac.setBundleInfo(update::kPublicKeyKey, std::move(key));
    }
    platform::testing::TestPlatform p;
    ScriptedFramework framework;
};

TEST_F(UpdaterTest, WithoutBothSettingsNothingStarts) {
    using V = std::optional<platform::Value>;
    struct Case {
        const char* name;
        V feed;
        V key;
    };
    const Case cases[] = {
        {"neither", std::nullopt, std::nullopt},
        {"no key", V("https://example.invalid/feed.xml"), std::nullopt},
        {"no feed", std::nullopt, V("c2lnbmluZw==")},
        {"empty key", V("https://example.invalid/feed.xml"), V("")},
        {"empty feed", V(""), V("c2lnbmluZw==")},
        {"feed not a string", V(int64_t(3)), V("c2lnbmluZw==")},
    };
    // No round ends an updater, since none may start; made counts over all rounds, so a controller
    // made by one row fails the later rows too.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        configure(c.feed, c.key);
        Updater::start(&framework);
        EXPECT_EQ(Updater::shared(), nullptr);
        EXPECT_EQ(framework.made, 0);
    }
    // The idle updater is an object that can be asked like the shared one, but it has no
    // controller and no version.
    EXPECT_EQ(Updater::idle().controller(), nullptr);
    EXPECT_FALSE(Updater::idle().available->has_value());
}

TEST_F(UpdaterTest, ConfiguredWithoutAFrameworkRunsWithNoUpdater) {
    configure(platform::Value("https://example.invalid/feed.xml"), platform::Value("c2lnbmluZw=="));
    Updater::start(nullptr);
    EXPECT_EQ(Updater::shared(), nullptr);
    ASSERT_EQ(p.log.lines().size(), 1u);
}

TEST_F(UpdaterTest, AScheduledUpdateWaitsInAvailableUntilTheUserLooks) {
    configure(platform::Value("https://example.invalid/feed.xml"), platform::Value("c2lnbmluZw=="));
    Updater::start(&framework);
    Updater* updater = Updater::shared();
    ASSERT_NE(updater, nullptr);
    EXPECT_EQ(framework.made, 1);
    EXPECT_TRUE(framework.startingUpdater);
    EXPECT_EQ(framework.delegate, updater);
    EXPECT_EQ(updater->controller(), framework.controller);
    EXPECT_FALSE(updater->available->has_value());

    framework.scheduledCheckFinds("1.3");
    EXPECT_EQ(*updater->available, std::optional<std::string>("1.3"));
    updater->standardUserDriverDidReceiveUserAttention(update::Item{"1.3"});
    EXPECT_FALSE(updater->available->has_value());

    framework.scheduledCheckFinds("1.4");
    // The end of the session clears a waiting version too, with no user attention before it.
    updater->standardUserDriverWillFinishUpdateSession();
    EXPECT_FALSE(updater->available->has_value());

    // When the framework shows the update itself, nothing waits.
    updater->standardUserDriverWillHandleShowingUpdate(true, update::Item{"1.5"}, update::UserState{true});
    EXPECT_FALSE(updater->available->has_value());

    updater->controller()->checkForUpdates();
    EXPECT_EQ(framework.controller->checks, 1);
}

} // namespace
