/*
 * Checks the HTTP client against a server on the local machine, so that replies, delays and
 * redirects are under the test's control. Each request reports to an Outcome, which the test waits
 * on and then asks how often it was called. The rule behind all the tests is that a request calls
 * back exactly once, whether it succeeds, is refused, fails or is cut off when the client is
 * destroyed.
 */
#include "Platform/Net/CurlHttpClient.h"
#include "tests/support/LoopbackServer.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using platform::CurlHttpClient;
using platform::HttpClient;

namespace {

using platform::testing::LoopbackServer;

HttpClient::Request get(std::string url, double timeout = 60,
                        std::vector<std::pair<std::string, std::string>> headers = {}) {
    HttpClient::Request r;
    r.url = std::move(url);
    r.timeout = timeout;
    r.headers = std::move(headers);
    return r;
}

// Collects the callbacks of one request; waits a bounded real time for the first.
class Outcome {
public:
    HttpClient::Completion completion() {
        // The callback keeps the Outcome's address, so the Outcome must outlive the request.
        return [this](HttpClient::Response r) {
            std::lock_guard lock(mutex_);
            ++calls_;
            response_ = std::move(r);
            done_.notify_all();
        };
    }
    HttpClient::Response wait(double seconds = 10) {
        std::unique_lock lock(mutex_);
        // Looks at the count first, so a reply that came before the wait is not missed. On a
        // time-out the expectation fails and a default response is returned.
        EXPECT_TRUE(done_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return calls_ > 0; }));
        return response_;
    }
    int calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    int calls_ = 0;
    HttpClient::Response response_;
};

TEST(CurlHttpClientTest, PostsAndReturnsTheReply) {
    LoopbackServer server;
    std::string seenBody, seenType, seenAccept, seenCookie;
    server.server.Post("/batch/", [&](const httplib::Request& req, httplib::Response& res) {
        seenBody = req.body;
        seenType = req.get_header_value("Content-Type");
        seenAccept = req.get_header_value("Accept");
        seenCookie = req.get_header_value("Cookie");
        res.status = 201;
        res.set_header("Set-Cookie", "a=b");
        res.set_content("{\"ok\":true}", "application/json");
    });
    CurlHttpClient client;
    // Both rounds share one client. The server sets its cookie in the first, so it is the second
    // that would show it coming back.
    for (bool ephemeral : {true, false}) {
        Outcome outcome;
        auto request = get(server.url("/batch/"), 10, {{"Content-Type", "application/json"}, {"Accept", "text/plain"}});
        request.method = "POST";
        // The escaped slash is valid JSON that a parser might rewrite; the body has to arrive
        // unchanged.
        request.body = "{\"a\":\"\\/\"}";
        request.ephemeral = ephemeral;
        client.send(request, outcome.completion());
        auto response = outcome.wait();
        EXPECT_EQ(response.status, 201);
        EXPECT_EQ(response.body, "{\"ok\":true}");
        EXPECT_EQ(response.error, "");
        EXPECT_EQ(seenBody, "{\"a\":\"\\/\"}");
        EXPECT_EQ(seenType, "application/json");
        EXPECT_EQ(seenAccept, "text/plain");
        EXPECT_EQ(seenCookie, ""); // a cookie the server set is never sent back
        EXPECT_EQ(outcome.calls(), 1);
    }
}

TEST(CurlHttpClientTest, RefusalsAndFailuresStillCallBackOnce) {
    LoopbackServer server;
    // Counts visits to the redirect's target. It is atomic because the handler runs on a thread of
    // the server.
    std::atomic<int> redirectedHits{0};
    server.server.Get("/moved", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("/elsewhere");
    });
    server.server.Get("/elsewhere", [&](const httplib::Request&, httplib::Response& res) {
        ++redirectedHits;
        res.set_content("here", "text/plain");
    });
    server.server.Get("/big", [](const httplib::Request&, httplib::Response& res) {
        // 71,680 bytes, meant to exceed what the client accepts.
        res.set_content(std::string(70 * 1024, 'x'), "text/plain");
    });
    server.server.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
        // Four times the 0.2 s that the request allows, so the time-out comes first.
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        res.set_content("late", "text/plain");
    });

    // An empty status means that no reply was received. A status and a failure can go together:
    // the oversized reply has its 200 but still fails, while an unfollowed redirect is a success
    // with 302.
    struct Case {
        const char* what;
        HttpClient::Request request;
        std::optional<int> status;
        bool failed;
    };
    const Case cases[] = {
        {"redirect not followed", get(server.url("/moved")), 302, false},
        {"reply over the cap", get(server.url("/big")), 200, true},
        {"time-out", get(server.url("/slow"), 0.2), std::nullopt, true},
        {"plain http elsewhere", get("http://example.com/"), std::nullopt, true},
        {"another scheme", get("ftp://127.0.0.1/"), std::nullopt, true},
        {"file scheme", get("file:///etc/passwd"), std::nullopt, true},
        {"credentials in the URL", get("https://me:pw@example.com/"), std::nullopt, true},
        {"not a URL", get("::"), std::nullopt, true},
        {"header injection", get(server.url("/elsewhere"), 60, {{"X", "a\r\nHost: evil"}}), std::nullopt, true},
        {"nobody listening", get("http://127.0.0.1:1/"), std::nullopt, true},
    };
    CurlHttpClient client;
    for (const auto& c : cases) {
        Outcome outcome;
        const auto started = std::chrono::steady_clock::now();
        client.send(c.request, outcome.completion());
        auto response = outcome.wait();
        EXPECT_EQ(response.status, c.status) << c.what;
        EXPECT_EQ(!response.error.empty(), c.failed) << c.what << ": " << response.error;
        if (c.failed) {
            // The part of an oversized reply that was already received must not be handed on.
            EXPECT_TRUE(response.body.empty()) << c.what;
        }
        // Most of these requests allow 60 s, so ending within 5 s shows that they were refused or
        // failed early and did not run into their time-out.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << c.what;
        EXPECT_EQ(outcome.calls(), 1) << c.what;
    }
    // Two cases could reach that page, the redirect and the header with a line break in its value.
    // Zero shows that neither did.
    EXPECT_EQ(redirectedHits.load(), 0);
}

TEST(CurlHttpClientTest, StoppingEndsRequestsInFlight) {
    LoopbackServer server;
    server.server.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        res.set_content("late", "text/plain");
    });
    // Lives outside the block, because the callback may come while the client is being destroyed.
    Outcome outcome;
    {
        CurlHttpClient client;
        client.send(get(server.url("/slow")), outcome.completion());
        // Gives the request time to get under way, well before the reply due after 500 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Read without waiting, so the callback must have run by the time the client's destructor
    // returned.
    EXPECT_EQ(outcome.calls(), 1);
    EXPECT_FALSE(outcome.wait().error.empty());
}

} // namespace
