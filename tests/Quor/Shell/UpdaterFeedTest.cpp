// The updater wrapper over this platform's feed framework, through the real HTTP client against a loopback
// server that serves a signed feed.
#include "Platform/Desktop/FeedUpdateFramework.h"
#include "Platform/Net/CurlHttpClient.h"
#include "Quor/Shell/Updater.h"
#include "tests/Platform/Desktop/Ed25519Signer.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TestPlatform.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

using platform::testing::Ed25519Signer;
using platform::testing::LoopbackServer;
namespace update = platform::update;

// Newer than the 1.2 the framework below is told is running, so whether this feed is announced
// depends on its signature alone.
constexpr const char* kNewer =
    R"({"version":"1.3","url":"https://example.invalid/releases/1.3","notes":"Faster."})";

// Sets an environment variable for the test's length.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // Copied before the change below, since setenv and unsetenv may invalidate what getenv
        // returned.
        if (const char* old = std::getenv(name)) old_ = old;
        // Null removes the variable, which lets a case tell an absent setting from an empty one.
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // Puts back exactly what was there: a variable that did not exist is removed again, not left
    // empty.
    ~ScopedEnv() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// Each round has its own server, platform and framework. The bundle settings must be in place
// before start, and virtual time moves after it.
TEST(UpdaterFeed, ANewerSignedFeedIsAvailableAndNothingElseIs) {
    // Only the public key of signer is given to the framework; a signature by stranger is well
    // formed but made with a key it does not know.
    Ed25519Signer signer, stranger;
    struct Case {
        const char* name;
        std::string feed;
        std::function<std::string(const std::string&)> sign;
        std::optional<std::string> available;
        const char* log; // what the check says when it announces nothing
    };
    // The first case adds a newline after the signature, which must still verify. The second signs
    // the feed plus a newline while the server sends the feed without it, so the signature belongs
    // to other bytes. The last two are properly signed, so what stops them is their content: 1.1
    // is below 1.2, and an ftp address is refused.
    const std::vector<Case> cases = {
        {"newer, signed", kNewer, [&](const std::string& f) { return signer.sign(f) + "\n"; }, "1.3",
         nullptr},
        {"a bad signature", kNewer, [&](const std::string& f) { return signer.sign(f + "\n"); }, std::nullopt,
         "Velaquor: update check: the feed is not signed by the update key"},
        {"signed with another key", kNewer, [&](const std::string& f) { return stranger.sign(f); },
         std::nullopt, "Velaquor: update check: the feed is not signed by the update key"},
        {"older, signed", R"({"version":"1.1","url":"https://example.invalid/releases/1.1"})",
         [&](const std::string& f) { return signer.sign(f); }, std::nullopt,
         "Velaquor: no update: 1.2 is the newest version"},
        {"malformed, signed", R"({"version":"1.3","url":"ftp://example.invalid/"})",
         [&](const std::string& f) { return signer.sign(f); }, std::nullopt,
         "Velaquor: update check: the feed is malformed (no http or https address)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server;
        // Atomic because the handler raises it on a server thread while the test thread reads it.
        std::atomic<int> signatureRequests{0};
        server.server.Get("/feed.json", [&](const httplib::Request&, httplib::Response& res) {
            res.set_content(c.feed, "application/json");
        });
        server.server.Get("/feed.json.sig", [&](const httplib::Request&, httplib::Response& res) {
            ++signatureRequests;
            res.set_content(c.sign(c.feed), "text/plain");
        });
        platform::testing::TestPlatform p;
        platform::CurlHttpClient http;
        p.services.http = &http;
        p.mac.setBundleInfo(update::kFeedURLKey, platform::Value(server.url("/feed.json")));
        p.mac.setBundleInfo(update::kPublicKeyKey, platform::Value(signer.publicKey()));
        update::FeedFramework framework({server.url("/feed.json"), signer.publicKey(), "1.2", 60, 3600}, http,
                                        p.loop, [](const std::string&) { return true; });
        quor::Updater::start(&framework);
        quor::Updater* updater = quor::Updater::shared();
        ASSERT_NE(updater, nullptr);
        // Brings on the scheduled check; 60 matches the first interval given to the framework. The
        // requests then take real time, hence the waits below.
        p.loop.advance(60);
        if (c.available) {
            ASSERT_TRUE(p.loop.waitFor([&] { return updater->available->has_value(); }, 10));
            EXPECT_EQ(*updater->available, c.available);
            EXPECT_TRUE(p.log.lines().empty());
        } else {
            // An older version says nothing on a schedule; asked by the user, the check says it is the
            // newest.
            bool quiet = std::string(c.log).find("no update") != std::string::npos;
            // The scheduled check leaves no log line to wait for here, so the signature request
            // shows that it got as far as fetching. Only then is the check asked for by hand.
            if (quiet) {
                ASSERT_TRUE(p.loop.waitFor([&] { return signatureRequests > 0; }, 10));
                updater->controller()->checkForUpdates();
            }
            ASSERT_TRUE(p.loop.waitFor([&] { return !p.log.lines().empty(); }, 10));
            EXPECT_EQ(p.log.lines(), std::vector<std::string>{c.log});
            EXPECT_FALSE(updater->available->has_value());
        }
        // The shared updater was started on this round's framework, so it has to end before that
        // framework and the platform are destroyed.
        quor::Updater::endForTests();
    }
}

TEST(UpdaterFeed, TheFeedSettingsNeedBothTheAddressAndTheKey) {
    platform::testing::TestPlatform p;
    {
        // A build with settings of its own always has an updater: nothing to test without them.
        ScopedEnv feed("VELAQUOR_UPDATE_FEED_URL", nullptr), key("VELAQUOR_UPDATE_PUBLIC_KEY", nullptr);
        // With both variables removed, settings can only come from the build itself, and then the
        // rows expecting none could not hold.
        if (quor::Updater::feedSettings()) GTEST_SKIP() << "this build names an update feed";
    }
    struct Case {
        const char* feed;
        const char* key;
        bool settings;
    } cases[] = {
        {nullptr, nullptr, false},
        {"https://example.invalid/feed.json", nullptr, false},
        {nullptr, "a2V5", false},
        {"", "a2V5", false},
        {"https://example.invalid/feed.json", "a2V5", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.feed ? c.feed : "(unset)") + " " + (c.key ? c.key : "(unset)"));
        // Declared inside the loop, so each row's values are undone before the next row sets its
        // own.
        ScopedEnv feed("VELAQUOR_UPDATE_FEED_URL", c.feed), key("VELAQUOR_UPDATE_PUBLIC_KEY", c.key);
        auto settings = quor::Updater::feedSettings();
        ASSERT_EQ(settings.has_value(), c.settings);
        if (!settings) continue;
        EXPECT_EQ(settings->feedURL, c.feed);
        EXPECT_EQ(settings->publicKey, c.key);
        EXPECT_EQ(settings->currentVersion, *p.mac.bundleInfo("CFBundleShortVersionString")->asString());
    }
}

} // namespace
