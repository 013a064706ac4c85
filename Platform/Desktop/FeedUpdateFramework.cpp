/*
 * Fetches a signed update announcement over HTTP, checks it and offers a newer version to the user
 * driver. A check runs as a chain on the main loop: the feed, its signature, verification,
 * parsing, version comparison, and last the offer. Success and failure both clear inFlight_,
 * without which no later check could start. Controllers borrow the framework's settings, client,
 * loop and page opener, so the framework must outlive them.
 */
#include "Platform/Desktop/FeedUpdateFramework.h"

#include "Platform/Core/Liveness.h"
#include "Platform/Core/Log.h"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <charconv>
#include <cmath>
#include <vector>

namespace platform::update {

namespace {

constexpr size_t kMaxFeedBytes = 64 * 1024;
constexpr size_t kMaxSignatureBytes = 1024;
constexpr double kRequestTimeout = 30;

// Splits at the dots and refuses the whole text at the first bad part: "1..2" and "1." hold an
// empty part, and in "1.2b" from_chars stops before the part's end. At most nine digits a part
// keeps each value far inside uint64_t. Leading zeros are accepted, so "1.02" gives 1 and 2.
std::optional<std::vector<uint64_t>> versionParts(std::string_view text) {
    std::vector<uint64_t> parts;
    if (text.empty() || text.size() > 64) return std::nullopt;
    size_t at = 0;
    while (true) {
        size_t dot = text.find('.', at);
        std::string_view part =
            text.substr(at, dot == std::string_view::npos ? std::string_view::npos : dot - at);
        if (part.empty() || part.size() > 9) return std::nullopt;
        uint64_t value = 0;
        auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
        if (error != std::errc() || end != part.data() + part.size()) return std::nullopt;
        parts.push_back(value);
        if (dot == std::string_view::npos) return parts;
        at = dot + 1;
    }
}

// Needs a lower-case scheme with at least one character after it, and refuses spaces, control
// characters and DEL anywhere. Bytes from 0x80 up pass: as unsigned char they compare above 0x20,
// not as negative numbers.
bool webAddress(const std::string& url) {
    for (std::string_view scheme : {"https://", "http://"})
        if (url.size() > scheme.size() && url.compare(0, scheme.size(), scheme) == 0) {
            for (unsigned char c : url)
                if (c <= 0x20 || c == 0x7f) return false;
            return true;
        }
    return false;
}

int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

std::string_view trimmed(std::string_view text) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && space(text.back()))
        text.remove_suffix(1);
    return text;
}

} // namespace

std::optional<Feed> parseFeed(std::string_view bytes, std::string& why) {
    // With exceptions switched off, broken JSON comes back as a discarded value instead of
    // throwing.
    nlohmann::json document = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (document.is_discarded() || !document.is_object()) {
        why = "not a JSON object";
        return std::nullopt;
    }
    // Gives a pointer into document, or null when the key is absent or not a string; the texts are
    // copied into feed before document goes away.
    auto text = [&](const char* key) -> const std::string* {
        auto it = document.find(key);
        return it != document.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
    };
    Feed feed;
    const std::string* version = text("version");
    if (!version || !versionParts(*version)) {
        why = "no version of dotted numbers";
        return std::nullopt;
    }
    const std::string* url = text("url");
    if (!url || !webAddress(*url)) {
        why = "no http or https address";
        return std::nullopt;
    }
    feed.version = *version;
    feed.url = *url;
    if (document.contains("notes")) {
        const std::string* notes = text("notes");
        if (!notes) {
            why = "notes that are not text";
            return std::nullopt;
        }
        feed.notes = *notes;
    }
    return feed;
}

std::optional<int> compareVersions(std::string_view a, std::string_view b) {
    auto left = versionParts(a), right = versionParts(b);
    if (!left || !right) return std::nullopt;
    size_t count = std::max(left->size(), right->size());
    for (size_t i = 0; i < count; ++i) {
        // Missing parts count as 0. "1.2" against "1.10" ties at 1, then 2 < 10 gives -1; "1.2"
        // against "1.2.0" compares 0 with 0 at the third part and gives 0.
        uint64_t x = i < left->size() ? (*left)[i] : 0, y = i < right->size() ? (*right)[i] : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

std::optional<std::string> decodeBase64(std::string_view text) {
    text = trimmed(text);
    // Blank text passes as zero groups and decodes to an empty string, so a caller that needs
    // bytes checks the size.
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        int v[4];
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            char c = text[i + k];
            // Padding can stand only in the last two places of the last group. It adds zero bits
            // and is counted, so that the bytes it replaces are left out below.
            if (c == '=' && last && k >= 2) {
                v[k] = 0;
                ++padding;
                continue;
            }
            // Padding only at the very end.
            if (padding > 0) return std::nullopt;
            v[k] = base64Value(c);
            if (v[k] < 0) return std::nullopt;
        }
        // Four 6-bit values make 24 bits, cut into three bytes: "TWFu" gives 19, 22, 5 and 46, so
        // 0x4D616E, "Man". "TQ==" gives 19 and 16 with two paddings, so 0x4D0000, of which just
        // "M" is kept.
        uint32_t triple = uint32_t(v[0]) << 18 | uint32_t(v[1]) << 12 | uint32_t(v[2]) << 6 | uint32_t(v[3]);
        out.push_back(char(triple >> 16));
        if (padding < 2) out.push_back(char(triple >> 8 & 0xff));
        if (padding < 1) out.push_back(char(triple & 0xff));
    }
    return out;
}

bool verifySignature(std::string_view message, std::string_view signatureBase64,
                     std::string_view publicKeyBase64) {
    auto signature = decodeBase64(signatureBase64);
    auto key = decodeBase64(publicKeyBase64);
    if (!signature || signature->size() != 64 || !key || key->size() != 32) return false;
    EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key->data()), key->size());
    if (!pkey) return false;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    // Ed25519 does its own hashing, so no digest is named and the whole message goes in one call.
    // EVP_DigestVerify can also return a negative error, hence the comparison with 1.
    bool ok = context && EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, pkey) == 1 &&
              EVP_DigestVerify(context, reinterpret_cast<const unsigned char*>(signature->data()),
                               signature->size(), reinterpret_cast<const unsigned char*>(message.data()),
                               message.size()) == 1;
    EVP_MD_CTX_free(context);
    EVP_PKEY_free(pkey);
    return ok;
}

// ---- The controller ---------------------------------------------------------------------------------------

class FeedFramework::FeedController final : public Controller {
public:
    FeedController(FeedFramework& framework, UserDriverDelegate* delegate)
        : framework_(framework), delegate_(delegate) {}

    void startSchedule() {
        const Settings& s = framework_.settings_;
        // The repeating timer is started by the first check, so its times count from there: with
        // the default settings, checks fall at 60 s and then at 86,460 s. An interval that is
        // zero, negative, infinite or NaN leaves just the one scheduled check.
        first_ = framework_.loop_.after(s.firstCheck, [this] {
            check(false);
            if (std::isfinite(framework_.settings_.interval) && framework_.settings_.interval > 0)
                schedule_ =
                    framework_.loop_.repeating(framework_.settings_.interval, [this] { check(false); });
        });
    }

    void checkForUpdates() override { check(true); }

private:
    // One check at a time; a user's request during a scheduled one makes that one count as the user's.
    void check(bool userInitiated) {
        if (inFlight_) {
            userInitiated_ = userInitiated_ || userInitiated;
            return;
        }
        inFlight_ = true;
        userInitiated_ = userInitiated;
        fetch(framework_.settings_.feedURL, kMaxFeedBytes, [this](HttpClient::Response feed) {
            if (!fetched(feed, "the feed")) return;
            // The feed's bytes travel inside the callback unchanged, because the signature covers
            // them exactly and parsing waits until it has been verified.
            fetch(framework_.settings_.feedURL + ".sig", kMaxSignatureBytes,
                  [this, bytes = std::move(feed.body)](HttpClient::Response signature) {
                      if (!fetched(signature, "the feed's signature")) return;
                      found(bytes, signature.body);
                  });
        });
    }

    // Sends a GET whose reply comes back on the main loop while this controller lives.
    void fetch(const std::string& url, size_t maxBytes, std::function<void(HttpClient::Response)> then) {
        HttpClient::Request request;
        request.url = url;
        request.timeout = kRequestTimeout;
        request.maxReplyBytes = maxBytes;
        request.ephemeral = true;
        // The controller may be gone when the reply comes, so the callback holds the loop, a life
        // token and then, but not this. The token is tested inside the posted work, right before
        // then runs, which also covers a controller destroyed after the reply was queued.
        MainLoop& loop = framework_.loop_;
        framework_.http_.send(std::move(request), [&loop, alive = life_.token(), then = std::move(then)](
                                                      HttpClient::Response response) mutable {
            loop.post([alive, then = std::move(then), response = std::move(response)]() mutable {
                if (alive.alive()) then(std::move(response));
            });
        });
    }

    // Only a 200 without an error counts; otherwise fail has already ended the check when this
    // returns false, and the caller just returns. A reply with neither error nor status is
    // reported as HTTP status 0.
    bool fetched(const HttpClient::Response& response, const char* what) {
        if (response.error.empty() && response.status == 200) return true;
        std::string why = response.error.empty()
                              ? "HTTP status " + std::to_string(response.status.value_or(0))
                              : response.error;
        fail(std::string(what) + " could not be fetched (" + why + ")");
        return false;
    }

    void found(const std::string& bytes, const std::string& signature) {
        const Settings& s = framework_.settings_;
        if (!verifySignature(bytes, signature, s.publicKey)) {
            fail("the feed is not signed by the update key");
            return;
        }
        std::string why;
        std::optional<Feed> feed = parseFeed(bytes, why);
        if (!feed) {
            fail("the feed is malformed (" + why + ")");
            return;
        }
        // parseFeed has already proved the feed's version comparable, so an empty result here can
        // only come from currentVersion.
        std::optional<int> order = compareVersions(feed->version, s.currentVersion);
        if (!order) {
            fail("this build's version \"" + s.currentVersion + "\" cannot be compared");
            return;
        }
        // Cleared before the offer, whose delegate or page opener may ask for another check.
        // Forgetting the last failure lets the same one be logged again if it comes back after a
        // good check.
        inFlight_ = false;
        lastFailure_.clear();
        bool user = userInitiated_;
        if (*order <= 0) {
            if (user) log("Velaquor: no update: %s is the newest version", s.currentVersion.c_str());
            return;
        }
        offer(*feed, user);
    }

    void offer(const Feed& feed, bool userInitiated) {
        Item item{feed.version};
        // Without a delegate a scheduled find is dropped silently; only a user's check opens the
        // page.
        if (!delegate_) {
            if (userInitiated) install(feed);
            return;
        }
        // A scheduled update goes to the user driver, which may show it its own way; the framework shows it
        // itself (by opening its page) only when asked to, and always when the user asked for the check.
        bool frameworkShows = true;
        if (!userInitiated && delegate_->supportsGentleScheduledUpdateReminders())
            frameworkShows = delegate_->standardUserDriverShouldHandleShowingScheduledUpdate(item, false);
        // The delegate is told of the update even when it does the showing; the attention and
        // session-end calls follow only when the framework shows it, one on each side of opening
        // the page.
        delegate_->standardUserDriverWillHandleShowingUpdate(frameworkShows, item, UserState{userInitiated});
        if (!frameworkShows) return;
        delegate_->standardUserDriverDidReceiveUserAttention(item);
        install(feed);
        delegate_->standardUserDriverWillFinishUpdateSession();
    }

    void install(const Feed& feed) {
        if (!framework_.openPage_ || !framework_.openPage_(feed.url))
            log("Velaquor: could not open the page of version %s: %s", feed.version.c_str(),
                feed.url.c_str());
    }

    void fail(const std::string& why) {
        inFlight_ = false;
        // A server that stays down through seven daily checks is logged once if the reason keeps
        // the same words.
        if (why == lastFailure_) return;
        lastFailure_ = why;
        log("Velaquor: update check: %s", why.c_str());
    }

    FeedFramework& framework_;
    UserDriverDelegate* delegate_;
    TimerHandle first_;
    TimerHandle schedule_;
    bool inFlight_ = false;
    bool userInitiated_ = false;
    std::string lastFailure_;
    Liveness life_;
};

FeedFramework::FeedFramework(Settings settings, HttpClient& http, MainLoop& loop, OpenPage openPage)
    : settings_(std::move(settings)), http_(http), loop_(loop), openPage_(std::move(openPage)) {}

FeedFramework::~FeedFramework() = default;

std::unique_ptr<Controller> FeedFramework::makeStandardController(bool startingUpdater,
                                                                  UserDriverDelegate* userDriverDelegate) {
    auto controller = std::make_unique<FeedController>(*this, userDriverDelegate);
    if (startingUpdater) controller->startSchedule();
    return controller;
}

} // namespace platform::update
