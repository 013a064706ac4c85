#pragma once

#include "Platform/Core/MainLoop.h"
#include "Platform/Net/HttpClient.h"

#include <deque>
#include <vector>

namespace platform::testing {

// An HTTP client with scripted replies on virtual time. A scripted reply is delivered through the main loop
// after its delay; a request with no script waits until respond() answers it. Every request is recorded.
class FakeHttpClient final : public HttpClient {
public:
    explicit FakeHttpClient(MainLoop& loop) : loop_(loop) {}

    void send(Request request, Completion done) override;

    // The next request gets this reply, delay seconds after it was sent.
    void script(Response response, double delay = 0);
    // Answers the oldest waiting request; false when none waits.
    bool respond(Response response);
    size_t waiting() const { return waiting_.size(); }

    std::vector<Request> requests;

private:
    struct Scripted {
        Response response;
        double delay;
    };
    MainLoop& loop_;
    std::deque<Scripted> scripts_;
    std::deque<Completion> waiting_;
    std::vector<TimerHandle> timers_;
};

inline HttpClient::Response status(int code, std::string body = {}) { return {code, std::move(body), {}}; }
inline HttpClient::Response offline() { return {std::nullopt, {}, "The Internet connection appears to be offline."}; }

} // namespace platform::testing
