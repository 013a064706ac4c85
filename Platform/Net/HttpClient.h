#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// The platform's HTTP client. A request's callback runs exactly once, also when the request cannot even be
// made; it may run on any thread (the client's own), so callers post what they do with it to the main loop.
class HttpClient {
public:
    struct Request {
        std::string method = "GET";
        std::string url;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        double timeout = 60; // seconds, for the whole exchange
        // Keeps nothing of this request once it ends: no connection left open for reuse.
        bool ephemeral = false;
        size_t maxReplyBytes = 64 * 1024;
    };

    struct Response {
        // The HTTP status, when the server answered.
        std::optional<int> status;
        std::string body;
        // Empty on success; what went wrong otherwise (never the bodies).
        std::string error;
    };

    using Completion = std::function<void(Response)>;

    virtual ~HttpClient() = default;
    virtual void send(Request request, Completion done) = 0;
};

} // namespace platform
