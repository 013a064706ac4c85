#pragma once

#include "Platform/Net/HttpClient.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace platform {

// HTTP through libcurl on one worker thread. Only https, and plain http to a loopback host; TLS is always
// verified; redirects are not followed; no cookies, cache or stored credentials; replies beyond the request's
// cap fail. Callbacks run on the worker thread.
class CurlHttpClient final : public HttpClient {
public:
    CurlHttpClient();
    // Requests still in flight end with an error; their callbacks run before this returns.
    ~CurlHttpClient() override;
    CurlHttpClient(const CurlHttpClient&) = delete;
    CurlHttpClient& operator=(const CurlHttpClient&) = delete;

    void send(Request request, Completion done) override;

    // libcurl's process-wide set-up, which is not thread-safe: call it before the process starts threads.
    // The constructor calls it too, once.
    static void initializeLibrary();

    // Whether a URL may be requested at all; the reason when not.
    static std::optional<std::string> refusal(const std::string& url);

private:
    struct Job;
    void run();

    std::mutex mutex_;
    std::deque<std::unique_ptr<Job>> incoming_;
    bool stopping_ = false;
    void* multi_ = nullptr; // CURLM*
    std::thread worker_;
};

} // namespace platform
