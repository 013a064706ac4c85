/*
 * Tests the update feed from its parsing and signature helpers up to whole checks, with scripted
 * HTTP replies, a clock moved by hand and a key pair made on the spot. A check fetches the feed,
 * then its signature from the same URL with .sig appended, and only a newer, correctly signed
 * version reaches the driver or the page opener. Outcomes are read from the requests made, the
 * driver's calls, the URLs opened and the log. Where replies are scripted, they are queued before
 * the clock moves, because advancing the loop is what runs the check.
 */
#include "Platform/Desktop/FeedUpdateFramework.h"
#include "tests/Platform/Desktop/Ed25519Signer.h"
#include "tests/support/FakeHttpClient.h"
#include "tests/support/TestPlatform.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

namespace update = platform::update;
using platform::testing::Ed25519Signer;
using platform::testing::FakeHttpClient;
using platform::testing::status;

constexpr const char* kFeedURL = "https://updates.example.invalid/velaquor/feed.json";
// These exact bytes are parsed, signed and served. The version has to stay above the fixture's
// current 1.2, and the release address has to match the ones the tests expect to see opened.
constexpr const char* kNewer =
    R"({"version":"1.3","url":"https://example.invalid/releases/1.3","notes":"Faster."})";

// Parts compare as numbers and missing parts count as zero. So 1.2 is below 1.10, because 2 < 10,
// although plain text order would put it above, and 1.2 equals 1.2.0. A part too large for a
// 32-bit integer, such as 9999999999, gives no order instead of a wrapped number.
TEST(FeedHelpers, VersionsCompareByTheirNumbers) {
    struct Case {
        const char* a;
        const char* b;
        // 1, 0 or -1 for a against b; no value when either text is not purely dotted numbers, so a
        // suffix, a sign or a trailing space is refused, not skipped.
        std::optional<int> order;
    } cases[] = {
        {"1.2", "1.2", 0},
        {"1.2", "1.2.0", 0},
        {"1.3", "1.2", 1},
        {"1.2", "1.10", -1},
        {"2", "1.99.99", 1},
        {"1.2.1", "1.2", 1},
        {"01.2", "1.2", 0},
        {"1.2", "", std::nullopt},
        {"1..2", "1", std::nullopt},
        {"1.2.", "1", std::nullopt},
        {"1.3beta", "1", std::nullopt},
        {"-1", "1", std::nullopt},
        {"1.2 ", "1.2", std::nullopt},
        {"1.9999999999", "1", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(update::compareVersions(c.a, c.b), c.order);
    }
}

// White space is accepted around the text but not inside it. The length must be a multiple of
// four, padding may stand only at the very end, and the URL alphabet's "-" is refused. "TWE=" has
// one padding character, so its four characters give two bytes.
TEST(FeedHelpers, Base64IsStrict) {
    struct Case {
        const char* text;
        std::optional<std::string> bytes;
    } cases[] = {
        {"", std::string()},          {"TQ==", std::string("M")},      {"TWE=", std::string("Ma")},
        {"TWFu", std::string("Man")}, {" TWFu\n", std::string("Man")}, {"TWF", std::nullopt},
        {"TQ=a", std::nullopt},       {"T===", std::nullopt},          {"TW-u", std::nullopt},
        {"TQ==TWFu", std::nullopt},   {"TW Fu", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(update::decodeBase64(c.text), c.bytes);
    }
}

// Version and address are both required and must be strings; notes may be missing, but not of
// another type. The address ends up at the page opener, so other schemes, option-like text and
// embedded spaces are turned down here, while parsing.
TEST(FeedHelpers, FeedsNeedAVersionAndAWebAddress) {
    struct Case {
        const char* bytes;
        std::optional<update::Feed> feed;
    } cases[] = {
        {kNewer, update::Feed{"1.3", "https://example.invalid/releases/1.3", "Faster."}},
        {R"({"version":"2.0.1","url":"http://example.invalid/2"})",
         update::Feed{"2.0.1", "http://example.invalid/2", ""}},
        {R"({"version":"1.3"})", std::nullopt},
        {R"({"url":"https://example.invalid/"})", std::nullopt},
        {R"({"version":1.3,"url":"https://example.invalid/"})", std::nullopt},
        {R"({"version":"1.3","url":"file:///etc/passwd"})", std::nullopt},
        {R"({"version":"1.3","url":"--help"})", std::nullopt},
        {R"({"version":"1.3","url":"https://example.invalid/a b"})", std::nullopt},
        {R"({"version":"1.3","url":"https://example.invalid/","notes":7})", std::nullopt},
        {R"(["1.3"])", std::nullopt},
        {R"({"version":"1.3",)", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        std::string why;
        EXPECT_EQ(update::parseFeed(c.bytes, why), c.feed);
        // The reason is filled exactly when parsing fails; a check puts it in brackets in its log
        // line.
        EXPECT_EQ(why.empty(), c.feed.has_value());
    }
}

TEST(FeedHelpers, OnlyTheKeysSignatureOfTheExactBytesVerifies) {
    Ed25519Signer signer, other;
    std::string message = kNewer;
    std::string signature = signer.sign(message);
    EXPECT_TRUE(update::verifySignature(message, signature, signer.publicKey()));
    EXPECT_TRUE(update::verifySignature(message, signature + "\n", signer.publicKey())) << "a file's newline";
    // One added space is enough to fail: the signature covers the bytes as served, not the JSON
    // they mean.
    EXPECT_FALSE(update::verifySignature(message + " ", signature, signer.publicKey()));
    EXPECT_FALSE(update::verifySignature(message, signature, other.publicKey()));
    EXPECT_FALSE(update::verifySignature(message, other.sign(message), signer.publicKey()));
    EXPECT_FALSE(update::verifySignature(message, "not base64", signer.publicKey()));
    // Valid base64, but 5 bytes where an Ed25519 signature has 64: decoding alone is not enough.
    EXPECT_FALSE(update::verifySignature(message, Ed25519Signer::base64("short"), signer.publicKey()));
    // The same for the key: 15 bytes instead of 32.
    EXPECT_FALSE(update::verifySignature(message, signature, Ed25519Signer::base64("a key too short")));
    EXPECT_FALSE(update::verifySignature(message, signature, ""));
}

// The calls the framework makes of its user driver, and its answers.
struct RecordingDriver final : update::UserDriverDelegate {
    bool gentle = true;
    // The answer to who shows a scheduled update. False leaves it to the driver and the framework
    // stops after announcing it; true makes the framework open the page and finish the session.
    bool frameworkShows = false;
    // One line per call, in order, so comparing the whole list also catches calls that are extra,
    // missing or out of turn.
    std::vector<std::string> calls;

    bool supportsGentleScheduledUpdateReminders() override {
        calls.push_back("gentle?");
        return gentle;
    }
    bool standardUserDriverShouldHandleShowingScheduledUpdate(const update::Item& item, bool focus) override {
        // The suffix appears only when focus is set, so an expected "shouldShow 1.3" also states
        // that no focus was offered.
        calls.push_back("shouldShow " + item.displayVersion + (focus ? " focus" : ""));
        return frameworkShows;
    }
    void standardUserDriverWillHandleShowingUpdate(bool handles, const update::Item& item,
                                                   const update::UserState& state) override {
        calls.push_back(std::string("willShow ") + (handles ? "framework " : "driver ") +
                        item.displayVersion + (state.userInitiated ? " user" : " scheduled"));
    }
    void standardUserDriverDidReceiveUserAttention(const update::Item& item) override {
        calls.push_back("attention " + item.displayVersion);
    }
    void standardUserDriverWillFinishUpdateSession() override { calls.push_back("finish"); }
};

// Holds one updater with its clock, HTTP client, key and driver. Members are destroyed in reverse
// order, so the framework goes before the client and the loop it was given, and a controller local
// to a test goes before all of them.
class FeedFrameworkTest : public ::testing::Test {
protected:
    FeedFrameworkTest() {
        settings_.feedURL = kFeedURL;
        settings_.publicKey = signer_.publicKey();
        settings_.currentVersion = "1.2";
        // In seconds, as the tests advance the clock: the first check comes 60 after the start,
        // the later ones 3600 apart.
        settings_.firstCheck = 60;
        settings_.interval = 3600;
    }

    // Built on the first call and the same object from then on. The opener reads openWorks_ each
    // time it runs, so a test can make opening fail between two checks.
    update::FeedFramework& framework() {
        if (!framework_)
            framework_ = std::make_unique<update::FeedFramework>(settings_, http_, p_.loop,
                                                                 [this](const std::string& url) {
                                                                     opened_.push_back(url);
                                                                     return openWorks_;
                                                                 });
        return *framework_;
    }

    // The next check's two replies: the feed, and its signature (by our key unless given).
    void serve(const std::string& feed, std::optional<std::string> signature = std::nullopt) {
        // Order matters: the feed is requested first and takes the first reply. The default
        // signature ends in a newline, as a text file would, so these checks also cover the
        // trimming; a given signature is served as it is.
        http_.script(status(200, feed));
        http_.script(status(200, signature ? *signature : signer_.sign(feed) + "\n"));
    }

    std::vector<std::string> urls() const {
        std::vector<std::string> out;
        for (const auto& r : http_.requests)
            out.push_back(r.url);
        return out;
    }

    platform::testing::TestPlatform p_;
    // Takes the loop from p_, which therefore has to be declared first.
    FakeHttpClient http_{p_.loop};
    Ed25519Signer signer_;
    update::FeedFramework::Settings settings_;
    std::unique_ptr<update::FeedFramework> framework_;
    RecordingDriver driver_;
    std::vector<std::string> opened_;
    bool openWorks_ = true;
};

TEST_F(FeedFrameworkTest, AScheduledCheckOffersANewerVersionToTheDriver) {
    serve(kNewer);
    auto controller = framework().makeStandardController(true, &driver_);
    // Stops one second short and then takes the last one, which pins the delay from both sides.
    p_.loop.advance(59);
    EXPECT_TRUE(http_.requests.empty()) << "the first check waits a minute";
    p_.loop.advance(1);
    EXPECT_EQ(urls(), (std::vector<std::string>{kFeedURL, std::string(kFeedURL) + ".sig"}));
    EXPECT_EQ(http_.requests[0].method, "GET");
    // The driver was asked and declined the framework's help, so the list ends at the
    // announcement: no attention and no finish, since showing the update is now the driver's part.
    EXPECT_EQ(driver_.calls,
              (std::vector<std::string>{"gentle?", "shouldShow 1.3", "willShow driver 1.3 scheduled"}));
    EXPECT_TRUE(opened_.empty()) << "a scheduled update opens nothing by itself";
    EXPECT_TRUE(p_.log.lines().empty());

    // Then once an interval; the driver that wants the framework to show it gets the page opened.
    driver_.calls.clear();
    driver_.frameworkShows = true;
    serve(R"({"version":"1.4","url":"https://example.invalid/releases/1.4"})");
    // The first check ran at 60, so this reaches 3660, exactly one interval later.
    p_.loop.advance(3600);
    // Two checks of two requests each.
    EXPECT_EQ(http_.requests.size(), 4u);
    EXPECT_EQ(driver_.calls,
              (std::vector<std::string>{"gentle?", "shouldShow 1.4", "willShow framework 1.4 scheduled",
                                        "attention 1.4", "finish"}));
    EXPECT_EQ(opened_, std::vector<std::string>{"https://example.invalid/releases/1.4"});
}

TEST_F(FeedFrameworkTest, WhatIsNotANewerSignedFeedAnnouncesNothing) {
    Ed25519Signer stranger;
    struct Case {
        const char* name;
        // Exactly as many as the check should ask for. A failed feed has one reply, and the
        // request count below then shows that no signature was fetched after it.
        std::vector<platform::HttpClient::Response> replies;
        std::string log; // empty: nothing logged
    };
    // The signature is genuine for whichever key is passed; with the stranger's, only the key is
    // wrong. A malformed feed signed by our own key gets past the signature and fails on its
    // content.
    auto signedBy = [](const Ed25519Signer& s, const std::string& feed) {
        return std::vector<platform::HttpClient::Response>{status(200, feed), status(200, s.sign(feed))};
    };
    const std::vector<Case> cases = {
        {"signed by another key", signedBy(stranger, kNewer),
         "Velaquor: update check: the feed is not signed by the update key"},
        {"the signature of other bytes",
         {status(200, kNewer), status(200, signer_.sign(std::string(kNewer) + " "))},
         "Velaquor: update check: the feed is not signed by the update key"},
        {"a signature that is not base64",
         {status(200, kNewer), status(200, "%%%")},
         "Velaquor: update check: the feed is not signed by the update key"},
        {"malformed but signed", signedBy(signer_, R"({"version":"soon"})"),
         "Velaquor: update check: the feed is malformed (no version of dotted numbers)"},
        {"not JSON but signed", signedBy(signer_, "<rss/>"),
         "Velaquor: update check: the feed is malformed (not a JSON object)"},
        {"an older version", signedBy(signer_, R"({"version":"1.1","url":"https://example.invalid/1.1"})"),
         ""},
        {"our own version", signedBy(signer_, R"({"version":"1.2.0","url":"https://example.invalid/1.2"})"),
         ""},
        {"no feed", {status(404)}, "Velaquor: update check: the feed could not be fetched (HTTP status 404)"},
        {"offline",
         {platform::testing::offline()},
         "Velaquor: update check: the feed could not be fetched (The Internet connection appears to be "
         "offline.)"},
        {"no signature",
         {status(200, kNewer), status(404)},
         "Velaquor: update check: the feed's signature could not be fetched (HTTP status 404)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHttpClient http(p_.loop);
        for (const auto& reply : c.replies)
            http.script(reply);
        RecordingDriver driver;
        std::vector<std::string> opened;
        // Each row has its own client, driver and framework, so no remembered failure or leftover
        // reply carries over to the next.
        update::FeedFramework framework(settings_, http, p_.loop, [&](const std::string& url) {
            opened.push_back(url);
            return true;
        });
        // The log and the clock are shared by the rows. The log is emptied here, and the clock
        // just runs on, since the first check is timed from the new controller's start.
        p_.log.clear();
        auto controller = framework.makeStandardController(true, &driver);
        p_.loop.advance(60);
        EXPECT_EQ(http.requests.size(), c.replies.size());
        EXPECT_TRUE(driver.calls.empty());
        EXPECT_TRUE(opened.empty());
        // An older version and our own (1.2.0 against 1.2) are ordinary results of a scheduled
        // check and leave the log empty; the other rows log one line.
        EXPECT_EQ(p_.log.lines(),
                  c.log.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.log});
    }
}

TEST_F(FeedFrameworkTest, AFailureIsLoggedOnceUntilItsReasonChanges) {
    auto controller = framework().makeStandardController(true, &driver_);
    auto checkWith = [&](std::vector<platform::HttpClient::Response> replies) {
        for (auto& reply : replies)
            http_.script(std::move(reply));
        // Before any request has been made the first check is due after 60; from then on each call
        // moves one interval.
        p_.loop.advance(http_.requests.empty() ? 60 : 3600);
    };
    checkWith({status(500)});
    checkWith({status(500)});
    checkWith({status(500)});
    EXPECT_EQ(p_.log.lines().size(), 1u);
    // A throwaway key signs this feed, so the check now fails for another reason, and that is
    // logged although the checks before it failed too.
    checkWith({status(200, kNewer), status(200, Ed25519Signer().sign(kNewer))});
    EXPECT_EQ(p_.log.lines().size(), 2u);
    // A good check in between: the same failure is news again.
    serve(kNewer);
    // A successful check forgets the last failure. Without it, the next status 500 would still
    // count as a change from the bad signature, so the good check is followed by an older reason.
    p_.loop.advance(3600);
    checkWith({status(500)});
    EXPECT_EQ(p_.log.lines().size(), 3u);
    EXPECT_EQ(p_.log.lines().back(),
              "Velaquor: update check: the feed could not be fetched (HTTP status 500)");
}

TEST_F(FeedFrameworkTest, TheUsersCheckRunsAtOnceAndOpensTheReleasePage) {
    // Not started: no scheduled checks at all.
    auto controller = framework().makeStandardController(false, &driver_);
    // A whole day, or 24 intervals, without a request.
    p_.loop.advance(24 * 3600);
    EXPECT_TRUE(http_.requests.empty());

    serve(kNewer);
    controller->checkForUpdates();
    // Runs the work that is due without moving time, so both requests and their replies finish at
    // the same instant.
    p_.loop.advance(0);
    EXPECT_EQ(http_.requests.size(), 2u);
    // Neither "gentle?" nor "shouldShow" is here: an update the user asked for is shown by the
    // framework without consulting the driver, even though frameworkShows is false.
    EXPECT_EQ(driver_.calls,
              (std::vector<std::string>{"willShow framework 1.3 user", "attention 1.3", "finish"}));
    EXPECT_EQ(opened_, std::vector<std::string>{"https://example.invalid/releases/1.3"});

    // Nothing newer: said in the log, nothing opened.
    driver_.calls.clear();
    serve(R"({"version":"1.2","url":"https://example.invalid/1.2"})");
    controller->checkForUpdates();
    p_.loop.advance(0);
    EXPECT_TRUE(driver_.calls.empty());
    EXPECT_EQ(opened_.size(), 1u);
    // A scheduled check with this result stays silent, but a user who asked gets an answer. It is
    // the only line so far, so the successful check before it logged nothing.
    EXPECT_EQ(p_.log.lines(), std::vector<std::string>{"Velaquor: no update: 1.2 is the newest version"});

    // A page that cannot be opened is logged.
    openWorks_ = false;
    serve(kNewer);
    controller->checkForUpdates();
    p_.loop.advance(0);
    EXPECT_EQ(p_.log.lines().back(),
              "Velaquor: could not open the page of version 1.3: https://example.invalid/releases/1.3");
}

TEST_F(FeedFrameworkTest, OneCheckAtATimeAndNoneAfterTheControllerGoes) {
    auto controller = framework().makeStandardController(false, &driver_);
    controller->checkForUpdates();
    controller->checkForUpdates();
    // No reply is scripted, so the request stays open until respond() answers it and the second
    // call arrives while the first check is running.
    EXPECT_EQ(http_.waiting(), 1u) << "the second request joins the first";
    ASSERT_TRUE(http_.respond(status(200, kNewer)));
    // Lets the feed reply be handled, which sends the signature request that the next respond()
    // answers.
    p_.loop.advance(0);
    ASSERT_TRUE(http_.respond(status(200, signer_.sign(kNewer))));
    p_.loop.advance(0);
    EXPECT_EQ(opened_.size(), 1u);

    // A reply after the controller is gone does nothing.
    controller->checkForUpdates();
    // The feed request is still open at this point.
    controller.reset();
    ASSERT_TRUE(http_.respond(status(200, kNewer)));
    p_.loop.advance(0);
    // The late feed did not lead to a signature request, so the check ended with its controller.
    EXPECT_EQ(http_.waiting(), 0u);
    EXPECT_EQ(opened_.size(), 1u);
}

} // namespace
