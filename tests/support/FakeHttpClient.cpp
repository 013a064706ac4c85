/*
 * Answers each request with the oldest scripted response through a loop timer, or parks its
 * completion until respond() is called.
 */
#include "tests/support/FakeHttpClient.h"

#include <memory>

namespace platform::testing {

void FakeHttpClient::send(Request request, Completion done) {
    requests.push_back(std::move(request));
    if (scripts_.empty()) {
        waiting_.push_back(std::move(done));
        return;
    }
    Scripted next = std::move(scripts_.front());
    scripts_.pop_front();
    auto shared = std::make_shared<Completion>(std::move(done));
    timers_.push_back(loop_.after(next.delay, [shared, response = std::move(next.response)] { (*shared)(response); }));
}

void FakeHttpClient::script(Response response, double delay) { scripts_.push_back({std::move(response), delay}); }

bool FakeHttpClient::respond(Response response) {
    if (waiting_.empty()) return false;
    // Taken off the queue before it runs, so a completion that calls send() again can safely
    // append to waiting_.
    Completion done = std::move(waiting_.front());
    waiting_.pop_front();
    done(std::move(response));
    return true;
}

} // namespace platform::testing
