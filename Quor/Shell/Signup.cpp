/*
 * Sends an e-mail address as a form-encoded POST and reduces whatever comes back to one bool.
 * subscribe() builds the body with formBody(), the HTTP client's handler judges the reply with
 * accepted(), and the result is posted to the main loop. A missing client, a failed request and a
 * refusal all arrive as the same false, so callers cannot tell them apart.
 */
#include "Quor/Shell/Signup.h"

#include "Platform/Core/MainLoop.h"
#include "Platform/Core/Platform.h"
#include "Platform/Net/HttpClient.h"
#include "Quor/Shell/ServiceSettings.h"

#include <nlohmann/json.hpp>

#include <memory>

namespace quor::Signup {

namespace {

constexpr double kTimeout = 15;

std::string encoded(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (char ch : text) {
        // Where char is signed, a byte such as 0xC3 would be negative and its shifted value would
        // index before the hex table. As unsigned it gives "%C3".
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0x0F]);
        }
    }
    return out;
}

// Accepted: a 2xx status and a JSON object whose "success" is true (or the number 1).
bool accepted(const platform::HttpClient::Response& response) {
    // The status is optional, so it is tested before it is read.
    if (!response.status || *response.status < 200 || *response.status > 299 || response.body.empty()) return false;
    try {
        // parse() throws on malformed text, such as an HTML error page, and the catch below turns
        // that into a refusal.
        const auto reply = nlohmann::json::parse(response.body);
        if (!reply.is_object()) return false;
        auto success = reply.find("success");
        if (success == reply.end()) return false;
        if (success->is_boolean()) return success->get<bool>();
        if (success->is_number()) return success->get<double>() == 1.0;
        return false;
    } catch (const nlohmann::json::exception&) {
        return false;
    }
}

} // namespace

const std::string& endpoint() {
    static const std::string address = ServiceSettings::newsletterEndpoint();
    return address;
}

std::string formBody(const std::string& email) {
    // The field names are encoded too, so "fields[email]" goes as "fields%5Bemail%5D". The "=" and
    // "&" between the parts stay raw because they are the separators.
    return encoded("fields[email]") + "=" + encoded(email) + "&" + encoded("ml-submit") + "=" + encoded("1") + "&" +
           encoded("anticsrf") + "=" + encoded("true");
}

void subscribe(const std::string& email, std::function<void(bool)> done) { subscribe(endpoint(), email, std::move(done)); }

void subscribe(const std::string& address, const std::string& email, std::function<void(bool)> done) {
    platform::MainLoop* loop = &platform::mainLoop();
    platform::HttpClient* http = platform::services().http;
    if (address.empty() || !http) {
        loop->post([done = std::move(done)] { done(false); });
        return;
    }
    platform::HttpClient::Request request;
    request.method = "POST";
    request.url = address;
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}};
    request.body = formBody(email);
    request.timeout = kTimeout;
    // Shared so that the client's handler and the closure it posts can both hold the callback
    // without copying the function.
    auto callback = std::make_shared<std::function<void(bool)>>(std::move(done));
    http->send(std::move(request), [loop, callback](platform::HttpClient::Response response) {
        const bool ok = accepted(response);
        loop->post([callback, ok] { (*callback)(ok); });
    });
}

} // namespace quor::Signup
