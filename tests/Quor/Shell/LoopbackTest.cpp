// Each of the shell's requests once through the real HTTP client against a loopback server.
#include "Platform/Net/CurlHttpClient.h"
#include "Quor/Shell/Analytics.h"
#include "Quor/Shell/Signup.h"
#include "tests/support/TestPlatform.h"
#include "tests/support/LoopbackServer.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <mutex>
#include <thread>

namespace {

using platform::testing::LoopbackServer;

// Turning sharing on queues an event, which travels through the real client as a JSON batch; the
// test compares what the server received with what was configured and stored.
TEST(LoopbackTest, UsageBatch) {
    LoopbackServer server;
    // The server runs its handlers away from the test's thread, so the captured strings are
    // written and read under this lock.
    std::mutex mutex;
    std::string received, type;
    server.server.Post("/batch/", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex);
        received = req.body;
        type = req.get_header_value("Content-Type");
        res.set_content(R"({"status":1})", "application/json");
    });
    platform::testing::TestPlatform p;
    platform::CurlHttpClient http;
    p.services.http = &http;
    quor::Analytics::Host host;
    host.endpoint = server.url("/batch/");
    host.apiKey = "phc_loopback";
    quor::Analytics analytics(host);
    analytics.start({});
    analytics.setSharing(true);
    // The stored queue disappearing is the sign that the batch was delivered; the loop must keep
    // turning meanwhile for the reply to be handled.
    ASSERT_TRUE(p.loop.waitFor([&] { return !platform::defaults().hasObject("analyticsQueue"); }, 10));
    std::lock_guard lock(mutex);
    EXPECT_EQ(type, "application/json");
    const auto body = nlohmann::json::parse(received);
    EXPECT_EQ(body["api_key"], "phc_loopback");
    EXPECT_EQ(body["batch"][0]["event"], "sharing_on");
    // The identifier sent must be the one kept in the preferences, not one made up for the
    // request.
    EXPECT_EQ(body["batch"][0]["distinct_id"], *platform::defaults().stringFor("analyticsID"));
}

TEST(LoopbackTest, NewsletterSignup) {
    LoopbackServer server;
    std::mutex mutex;
    std::string received, accept;
    server.server.Post("/jsonp/1/forms/2/subscribe", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex);
        received = req.body;
        accept = req.get_header_value("Accept");
        res.set_content(req.get_param_value("fields[email]") == "me+news@example.com" ? R"({"success":true})"
                                                                                      : R"({"success":false})",
                        "application/json");
    });
    platform::testing::TestPlatform p;
    platform::CurlHttpClient http;
    p.services.http = &http;
    // Stays empty until the callback runs, which keeps a reply of false apart from no reply at
    // all.
    std::optional<bool> result;
    quor::Signup::subscribe(server.url("/jsonp/1/forms/2/subscribe"), "me+news@example.com",
                            [&](bool ok) { result = ok; });
    ASSERT_TRUE(p.loop.waitFor([&] { return result.has_value(); }, 10));
    EXPECT_EQ(result, true);
    std::lock_guard lock(mutex);
    // The exact body fixes the escaping of the brackets, the plus and the at sign, and the order
    // of the fields.
    EXPECT_EQ(received, "fields%5Bemail%5D=me%2Bnews%40example.com&ml-submit=1&anticsrf=true");
    EXPECT_EQ(accept, "application/json");
}

} // namespace
