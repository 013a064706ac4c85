/*
 * Checks the sign-up form's body, the request that carries it and the reading of the reply, with a
 * fake HTTP client in the platform's services. subscribe sends the request, the test answers it by
 * hand, and the result reaches the callback only when the loop runs its pending work. The same
 * late callback is expected when no request can be sent.
 */
#include "Quor/Shell/Signup.h"

#include "tests/support/FakeHttpClient.h"
#include "tests/support/TestPlatform.h"

#include <gtest/gtest.h>

using platform::testing::FakeHttpClient;
using platform::testing::status;

namespace {

TEST(SignupTest, FormBodyEncodesEverythingButUnreservedCharacters) {
    // The plus must become %2B, since form decoding reads a bare plus as a space.
    EXPECT_EQ(quor::Signup::formBody("a.b+tag@x-y.com"),
              "fields%5Bemail%5D=a.b%2Btag%40x-y.com&ml-submit=1&anticsrf=true");
    // The accented letter is two UTF-8 bytes, each escaped by itself, and a space becomes %20
    // rather than a plus.
    EXPECT_EQ(quor::Signup::formBody("\xC3\xA9 &=~_"), "fields%5Bemail%5D=%C3%A9%20%26%3D~_&ml-submit=1&anticsrf=true");
}

TEST(SignupTest, RepliesThatCountAsAccepted) {
    struct Case {
        const char* what;
        platform::HttpClient::Response reply;
        bool accepted;
    };
    // Acceptance takes both status 200 and a top-level success of true or 1; a 422 that says
    // success is still a refusal.
    const Case cases[] = {
        {"200 with success", status(200, R"({"success":true})"), true},
        {"success as 1", status(200, R"({"success":1})"), true},
        {"422 with success", status(422, R"({"success":true})"), false},
        {"success false", status(200, R"({"success":false})"), false},
        {"success as a string", status(200, R"({"success":"true"})"), false},
        {"success as 2", status(200, R"({"success":2})"), false},
        {"no success", status(200, R"({"ok":true})"), false},
        {"not JSON", status(200, "<html>thanks</html>"), false},
        {"a list", status(200, R"([{"success":true}])"), false},
        {"empty body", status(200), false},
        {"offline", platform::testing::offline(), false},
    };
    for (const auto& c : cases) {
        platform::testing::TestPlatform p;
        FakeHttpClient http(p.loop);
        p.services.http = &http;
        int calls = 0;
        // Starts as the opposite of what is expected, so a callback that leaves it alone fails the
        // comparison below.
        bool result = !c.accepted;
        quor::Signup::subscribe("https://forms.test/jsonp/1/forms/2/subscribe", "me+news@example.com", [&](bool ok) {
            ++calls;
            result = ok;
            EXPECT_TRUE(p.loop.isMainThread());
        });
        // Stops the test here if nothing was sent, since the next line indexes the list.
        ASSERT_EQ(http.requests.size(), 1u);
        const auto& r = http.requests[0];
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.url, "https://forms.test/jsonp/1/forms/2/subscribe");
        EXPECT_EQ(r.headers, (decltype(r.headers){{"Content-Type", "application/x-www-form-urlencoded"},
                                                  {"Accept", "application/json"}}));
        EXPECT_EQ(r.timeout, 15);
        EXPECT_FALSE(r.ephemeral);
        EXPECT_EQ(r.body, "fields%5Bemail%5D=me%2Bnews%40example.com&ml-submit=1&anticsrf=true");
        ASSERT_TRUE(http.respond(c.reply));
        EXPECT_EQ(calls, 0) << c.what; // the reply hops to the main loop on a later turn
        p.loop.runPending();
        EXPECT_EQ(calls, 1) << c.what;
        EXPECT_EQ(result, c.accepted) << c.what;
        // Refused, unreadable and offline replies leave no log line either.
        EXPECT_TRUE(p.log.lines().empty());
    }
}

TEST(SignupTest, WithoutAClientOrAddressDoneStillRunsOnceLater) {
    platform::testing::TestPlatform p;
    int calls = 0;
    // No client has been set yet, so this call fails for want of one; the second has a client but
    // an empty address.
    quor::Signup::subscribe("https://forms.test/x", "a@b.c", [&](bool ok) {
        ++calls;
        EXPECT_FALSE(ok);
    });
    FakeHttpClient http(p.loop);
    p.services.http = &http;
    quor::Signup::subscribe("", "a@b.c", [&](bool ok) {
        ++calls;
        EXPECT_FALSE(ok);
    });
    // Neither failure calls back from inside subscribe, so callers see one order of events whether
    // or not a request goes out.
    EXPECT_EQ(calls, 0);
    p.loop.runPending();
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(http.requests.empty());
}

} // namespace
