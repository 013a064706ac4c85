/*
 * Carries out HTTP requests on one worker thread that drives a libcurl multi handle. send() checks
 * a request on the caller's thread and queues it under mutex_; run() swaps the queue out, starts
 * each job, moves the transfers along and hands the result to the job's callback. Only incoming_
 * and stopping_ are shared through the mutex, while the running transfers belong to the worker
 * alone. The destructor has to set stopping_, wake the worker and join it before it frees the
 * multi handle.
 */
#include "Platform/Net/CurlHttpClient.h"

#include <curl/curl.h>

#include <cmath>
#include <map>
#include <mutex>

namespace platform {

namespace {

CURLM* multiOf(void* p) { return static_cast<CURLM*>(p); }

bool isLoopback(const std::string& host) {
    return host == "127.0.0.1" || host == "localhost" || host == "[::1]" || host == "::1";
}

long timeoutMs(double seconds) {
    // A time-out that is not a sensible number gets a minute rather than none at all.
    if (!std::isfinite(seconds) || seconds <= 0) seconds = 60;
    // 2.5 s gives 2500 ms; 7200 s is cut to an hour, 3600000 ms, which also keeps the cast within
    // a 32-bit long.
    return static_cast<long>(std::min(seconds, 3600.0) * 1000.0);
}

// A line break inside a name, value or method would end the header line early and begin another; a
// NUL would cut the text short once it is passed on as a C string.
bool safeHeaderText(const std::string& text) {
    for (char c : text)
        if (c == '\r' || c == '\n' || c == '\0') return false;
    return true;
}

} // namespace

// One request from send() to its callback. libcurl keeps raw pointers to the job, its body and its
// error buffer, so the Job must stay at one address until its easy handle is gone; moving the
// unique_ptr around does not disturb that.
struct CurlHttpClient::Job {
    Request request;
    Completion done;
    std::string refusal; // set when the request may not be made
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    std::string reply;
    bool tooLarge = false;
    char errorBuffer[CURL_ERROR_SIZE] = {};

    // An easy handle that was added to the multi handle must be removed from it before this runs.
    ~Job() {
        if (headers) curl_slist_free_all(headers);
        if (easy) curl_easy_cleanup(easy);
    }

    // Exactly once: the callback is dropped after it ran.
    void finish(Response response) {
        if (!done) return;
        auto callback = std::move(done);
        // A moved-from std::function has an unspecified state, so it is emptied explicitly for the
        // check above to work.
        done = nullptr;
        callback(std::move(response));
    }

    // Returning fewer bytes than were offered makes libcurl fail the transfer, and tooLarge tells
    // complete() why. With a limit of 1000 and 900 bytes stored, 100 more fit exactly, but 200 are
    // refused whole.
    static size_t write(char* data, size_t size, size_t count, void* self) {
        auto* job = static_cast<Job*>(self);
        const size_t n = size * count;
        if (job->reply.size() + n > job->request.maxReplyBytes) {
            job->tooLarge = true;
            return 0; // aborts the transfer
        }
        job->reply.append(data, n);
        return n;
    }
};

void CurlHttpClient::initializeLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Returns why a URL may not be requested, or nullopt when it may. The three strings start as null
// because a branch can end before filling them, and curl_free accepts null.
std::optional<std::string> CurlHttpClient::refusal(const std::string& url) {
    CURLU* parsed = curl_url();
    if (!parsed) return "out of memory";
    std::optional<std::string> reason;
    char* scheme = nullptr;
    char* host = nullptr;
    char* user = nullptr;
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
        reason = "not a valid URL";
    } else if (curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK ||
               curl_url_get(parsed, CURLUPART_HOST, &host, 0) != CURLUE_OK) {
        reason = "a URL without scheme or host";
    } else if (curl_url_get(parsed, CURLUPART_USER, &user, 0) == CURLUE_OK) {
        reason = "credentials in the URL";
    } else if (std::string(scheme) == "https") {
        // allowed
    } else if (std::string(scheme) == "http") {
        if (!isLoopback(host)) reason = "plain http to a host other than this machine";
    } else {
        reason = "a scheme other than https";
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(user);
    curl_url_cleanup(parsed);
    return reason;
}

CurlHttpClient::CurlHttpClient() {
    initializeLibrary();
    multi_ = curl_multi_init();
    worker_ = std::thread([this] { run(); });
}

CurlHttpClient::~CurlHttpClient() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    // Cuts short the worker's poll, which could otherwise hold up the join for as long as a
    // second.
    if (multi_) curl_multi_wakeup(multiOf(multi_));
    worker_.join();
    if (multi_) curl_multi_cleanup(multiOf(multi_));
}

// The first reason found is kept: URL, then headers, then method, then a multi handle that failed
// to start. A null job after the first locked block means it was queued; one still held was either
// refused or came after stopping_ was set.
void CurlHttpClient::send(Request request, Completion done) {
    auto job = std::make_unique<Job>();
    job->request = std::move(request);
    job->done = std::move(done);
    if (auto reason = refusal(job->request.url)) job->refusal = *reason;
    for (const auto& [name, value] : job->request.headers)
        if (job->refusal.empty() && (!safeHeaderText(name) || !safeHeaderText(value) || name.empty()))
            job->refusal = "a header with a line break";
    if (job->refusal.empty() && !safeHeaderText(job->request.method)) job->refusal = "an invalid method";
    if (!multi_ && job->refusal.empty()) job->refusal = "libcurl could not start";
    if (job->refusal.empty()) {
        std::lock_guard lock(mutex_);
        if (!stopping_) incoming_.push_back(std::move(job));
    }
    if (job) {
        // A refused request ends on the worker like any other; without a worker the callback runs here.
        std::unique_lock lock(mutex_);
        if (!stopping_ && multi_) {
            incoming_.push_back(std::move(job));
        } else {
            // The callback runs without the mutex, so it can call send() again without deadlock.
            lock.unlock();
            job->finish({std::nullopt, {}, job->refusal.empty() ? "the HTTP client has stopped" : job->refusal});
            return;
        }
    }
    curl_multi_wakeup(multiOf(multi_));
}

void CurlHttpClient::run() {
    if (!multi_) return;
    std::map<CURL*, std::unique_ptr<Job>> running;

    auto start = [&](std::unique_ptr<Job> job) {
        if (job->refusal.empty()) job->easy = curl_easy_init();
        if (!job->refusal.empty() || !job->easy) {
            job->finish({std::nullopt, {}, job->refusal.empty() ? "libcurl could not start" : job->refusal});
            return;
        }
        const Request& r = job->request;
        CURL* e = job->easy;
        curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        // A redirect is reported with its own status, because following it would reach an address
        // that refusal() has not checked.
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https,http");
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(e, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
        curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, timeoutMs(r.timeout));
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs(r.timeout));
        curl_easy_setopt(e, CURLOPT_USERAGENT, "Velaquor");
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, job->errorBuffer);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Job::write);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, job.get());
        curl_easy_setopt(e, CURLOPT_PRIVATE, job.get());
        if (r.ephemeral) {
            curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
            curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
        }
        // A local test server must not be reached through the user's proxy.
        if (refusal(r.url) == std::nullopt && r.url.rfind("http://", 0) == 0)
            curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
        if (r.method == "POST") {
            curl_easy_setopt(e, CURLOPT_POST, 1L);
            // libcurl does not copy this data; the body stays in the Job until the transfer ends.
            // The explicit size lets it contain NUL bytes.
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.body.data());
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
        } else if (r.method != "GET") {
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
            if (!r.body.empty()) {
                // POSTFIELDS alone would turn the request into a POST; CUSTOMREQUEST keeps the
                // caller's method word.
                curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.body.data());
                curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
            }
        }
        // An empty value stops libcurl from adding its own "Expect: 100-continue", which can delay
        // a larger upload while it waits for the server.
        job->headers = curl_slist_append(job->headers, "Expect:");
        for (const auto& [name, value] : r.headers)
            job->headers = curl_slist_append(job->headers, (name + ": " + value).c_str());
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, job->headers);
        if (curl_multi_add_handle(multiOf(multi_), e) != CURLM_OK) {
            job->finish({std::nullopt, {}, "libcurl could not start the request"});
            return;
        }
        running.emplace(e, std::move(job));
    };

    auto complete = [&](CURL* easy, CURLcode code) {
        auto it = running.find(easy);
        if (it == running.end()) return;
        // Taken out of the map before the callback runs; the job is then freed on return, after
        // its handle has left the multi handle.
        std::unique_ptr<Job> job = std::move(it->second);
        running.erase(it);
        curl_multi_remove_handle(multiOf(multi_), easy);
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        Response response;
        if (code == CURLE_OK) {
            if (status > 0) response.status = static_cast<int>(status);
            response.body = std::move(job->reply);
        } else if (job->tooLarge) {
            // The server answered; only its reply is refused.
            if (status > 0) response.status = static_cast<int>(status);
            response.error = "reply larger than " + std::to_string(job->request.maxReplyBytes) + " bytes";
        } else {
            response.error = job->errorBuffer[0] ? job->errorBuffer : curl_easy_strerror(code);
        }
        job->finish(std::move(response));
    };

    while (true) {
        std::deque<std::unique_ptr<Job>> fresh;
        bool stop;
        {
            std::lock_guard lock(mutex_);
            fresh.swap(incoming_);
            stop = stopping_;
        }
        // Checked before starting anything, so jobs just taken from the queue are answered without
        // touching the network. Every job still held gets its callback before the worker ends.
        if (stop) {
            for (auto& job : fresh) job->finish({std::nullopt, {}, "the HTTP client has stopped"});
            for (auto& [easy, job] : running) {
                curl_multi_remove_handle(multiOf(multi_), easy);
                job->finish({std::nullopt, {}, "the HTTP client has stopped"});
            }
            running.clear();
            return;
        }
        for (auto& job : fresh) start(std::move(job));

        int active = 0;
        curl_multi_perform(multiOf(multi_), &active);
        int queued = 0;
        // The result code is passed by value because the message does not outlive the handle's
        // removal inside complete().
        while (CURLMsg* message = curl_multi_info_read(multiOf(multi_), &queued))
            if (message->msg == CURLMSG_DONE) complete(message->easy_handle, message->data.result);
        // Returns early on socket activity or a wakeup. A wakeup sent before the poll begins still
        // ends it at once, so a job queued after the swap above does not wait out the time-out.
        curl_multi_poll(multiOf(multi_), nullptr, 0, running.empty() ? 1000 : 100, nullptr);
    }
}

} // namespace platform
