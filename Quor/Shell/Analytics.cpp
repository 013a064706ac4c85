#include "Quor/Shell/Analytics.h"

#include "Platform/Core/AtomicFile.h"
#include "Platform/Core/Clock.h"
#include "Platform/Core/Platform.h"
#include "Platform/Net/HttpClient.h"
#include "Quor/Shell/ServiceSettings.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#ifndef VELAQUOR_APP_VERSION
#define VELAQUOR_APP_VERSION "dev"
#endif

namespace quor {

using quorkit::UsageDay;
using quorkit::UsageEvent;
using quorkit::UsageProperties;
using quorkit::UsageValue;
using quorkit::Usage::batchBody;

namespace {

constexpr double kTickSeconds = 60;
// A long gap (sleep, a stalled loop) counts as two minutes at most.
constexpr double kMostPerTick = 120;
constexpr double kBatchTimeout = 10;

// One usage batch: a JSON POST to the endpoint, on a fresh ephemeral client, never waiting for connectivity.
platform::HttpClient::Request batchRequest(const std::string& endpoint, const std::string& body) {
    platform::HttpClient::Request request;
    request.method = "POST";
    request.url = endpoint;
    request.headers = {{"Content-Type", "application/json"}};
    request.body = body;
    request.timeout = kBatchTimeout;
    request.ephemeral = true;
    return request;
}

platform::Value bytesValue(const std::string& text) {
    return platform::Value(platform::Value::Bytes(text.begin(), text.end()));
}

std::string textOf(const platform::Value::Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

std::string lowercased(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The first of LANGUAGE, LC_ALL, LC_MESSAGES and LANG that names a language: "en_US.UTF-8" is en-US, US.
std::pair<std::string, std::optional<std::string>> localeParts() {
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* raw = std::getenv(name);
        if (!raw || !raw[0]) continue;
        std::string value = raw;
        value = value.substr(0, value.find(':'));
        value = value.substr(0, value.find('.'));
        value = value.substr(0, value.find('@'));
        if (value.empty() || value == "C" || value == "POSIX") continue;
        const size_t underscore = value.find('_');
        if (underscore == std::string::npos) return {value, std::nullopt};
        const std::string region = value.substr(underscore + 1);
        return {value.substr(0, underscore) + "-" + region,
                region.empty() ? std::nullopt : std::optional<std::string>(region)};
    }
    return {"unknown", std::nullopt};
}

// Major, minor and patch of the running system, the patch always written.
std::string systemVersion() {
    struct utsname names {};
    if (uname(&names) != 0) return "0.0.0";
    int parts[3] = {0, 0, 0};
    std::sscanf(names.release, "%d.%d.%d", &parts[0], &parts[1], &parts[2]);
    return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]);
}

bool launchedWithDemo() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string argument;
    bool first = true;
    while (std::getline(in, argument, '\0')) {
        if (!first && argument == "--demo") return true;
        first = false;
    }
    return false;
}

} // namespace

std::string newUUID() {
    unsigned char bytes[16];
    size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Without the kernel's generator there is no good randomness; fail loudly rather than repeat ids.
            std::perror("getrandom");
            std::abort();
        }
        got += static_cast<size_t>(n);
    }
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40); // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                  bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

Analytics::Host Analytics::Host::current() {
    Host host;
    host.appVersion = VELAQUOR_APP_VERSION;
    host.appBuild = "dev";
    host.osVersion = systemVersion();
    host.model = "unknown";
    auto [language, region] = localeParts();
    host.language = language;
    host.region = region;
    host.demo = launchedWithDemo();
    host.endpoint = ServiceSettings::analyticsEndpoint();
    host.apiKey = ServiceSettings::analyticsKey();
    return host;
}

Analytics& Analytics::shared() {
    // Never freed: timers and replies may reach it until the process ends.
    static Analytics* instance = new Analytics(Host::current());
    return *instance;
}

Analytics::Analytics(Host host)
    : host_(std::move(host)), defaults_(platform::defaults()),
      sharing_(defaults_.stringFor("analyticsChoice") == std::optional<std::string>("yes"),
               &objectWillChange),
      asked_(defaults_.hasObject("analyticsChoice") || defaults_.boolFor("analyticsAsked"),
             &objectWillChange),
      lastTickNs_(platform::clock().boottimeNs()) {}

Analytics::~Analytics() = default;

void Analytics::start(std::weak_ptr<UsageSource> controller) {
    controller_ = std::move(controller);
    day_.reset();
    if (auto stored = defaults_.dataFor("analyticsDay")) day_ = UsageDay::decoded(textOf(*stored));
    lastTickNs_ = platform::clock().boottimeNs();
    noteVersion();
    rollDayIfNeeded();
    flush();
    timer_ = platform::mainLoop().repeating(kTickSeconds, [this] { tick(); });
}

void Analytics::noteVersion() {
    if (!*sharing_) return;
    const auto previous = defaults_.stringFor("analyticsLastVersion");
    defaults_.set("analyticsLastVersion", host_.appVersion);
    if (previous && *previous != host_.appVersion) record("updated", {{"from", UsageValue::text(*previous)}});
}

void Analytics::tick() {
    const int64_t now = platform::clock().boottimeNs();
    const double elapsed = static_cast<double>(now - lastTickNs_) / 1e9;
    lastTickNs_ = now;
    if (!*sharing_) return;
    rollDayIfNeeded();
    if (auto mode = currentMode(); mode && day_) day_->add(std::min(elapsed, kMostPerTick), *mode);
    saveDay();
    if (!loadQueue().empty()) flush();
}

std::optional<std::string> Analytics::currentMode() const {
    auto controller = controller_.lock();
    if (!controller || !controller->isOn()) return std::nullopt;
    if (!controller->lidClosed()) return controller->effect();
    if (controller->litWithLidClosed())
        return controller->closedLook() == "sleepLight" ? "sleep_light" : "lid_closed";
    return std::nullopt;
}

void Analytics::rollDayIfNeeded() {
    if (!*sharing_) return;
    const platform::Date now = platform::clock().now();
    const std::string today = UsageDay::key(now);
    if (!day_) {
        day_ = UsageDay(today);
        saveDay();
        return;
    }
    if (day_->day == today) return;

    UsageProperties properties = day_->properties();
    for (auto& [name, value] : settings())
        properties.insert_or_assign(name, std::move(value));
    const auto last = day_->lastMoment();
    const platform::Date time = last ? std::min(now, *last) : now;
    auto queue = loadQueue();
    queue.push_back(UsageEvent{newUUID(), "day", time, std::move(properties)});
    saveQueue(queue);
    day_ = UsageDay(today);
    saveDay();
}

void Analytics::count(const std::string& name) {
    if (!*sharing_) return;
    rollDayIfNeeded();
    if (day_) day_->count(name, 1);
    saveDay();
}

void Analytics::record(const std::string& name, UsageProperties properties) {
    if (!*sharing_) return;
    auto queue = loadQueue();
    queue.push_back(UsageEvent{newUUID(), name, platform::clock().now(), std::move(properties)});
    saveQueue(queue);
    flush();
}

bool Analytics::canSend() const {
    return !host_.endpoint.empty() && !host_.apiKey.empty() && platform::services().http != nullptr;
}

void Analytics::flush() {
    if (!*sharing_ || sending_) return;
    const auto id = defaults_.stringFor("analyticsID");
    if (!id) return;
    const auto queue = loadQueue();
    if (queue.empty()) return;
    const auto body = batchBody(host_.apiKey, *id, queue, common());
    if (!body) return;

    if (host_.demo) {
        writeDemoFile("velaquor-usage.json", *body);
        saveQueue({});
        return;
    }
    if (!canSend()) return;

    std::set<std::string> ids;
    for (const auto& event : queue)
        ids.insert(event.id);
    sending_ = true;
    platform::HttpClient::Request request = batchRequest(host_.endpoint, *body);
    platform::MainLoop* loop = &platform::mainLoop();
    platform::Liveness::Token life = life_.token();
    platform::services().http->send(
        std::move(request), [this, loop, life, ids](platform::HttpClient::Response r) {
            const bool accepted = r.status && *r.status >= 200 && *r.status <= 299;
            const std::optional<int> status = r.status;
            loop->post([this, life, ids, accepted, status] {
                if (life.alive()) finishBatch(accepted, status, ids);
            });
        });
}

void Analytics::finishBatch(bool accepted, std::optional<int> status, const std::set<std::string>& ids) {
    sending_ = false;
    // A batch the endpoint refuses (4xx) is dropped too, so it cannot block the queue.
    if (!accepted && !(status && *status >= 400 && *status <= 499)) return;
    auto queue = loadQueue();
    std::erase_if(queue, [&](const UsageEvent& e) { return ids.contains(e.id); });
    saveQueue(queue);
}

void Analytics::setSharing(bool on) {
    const bool answeredBefore = defaults_.hasObject("analyticsChoice");
    defaults_.set("analyticsChoice", on ? "yes" : "no");
    if (!on && !answeredBefore) sendDeclinedOnce();
    asked_.set(true);
    if (*sharing_ == on) return;
    sharing_.set(on);
    if (!on) {
        for (const char* key : {"analyticsID", "analyticsDay", "analyticsQueue", "analyticsLastVersion"})
            defaults_.remove(key);
        day_.reset();
        return;
    }
    defaults_.set("analyticsID", lowercased(newUUID()));
    defaults_.set("analyticsLastVersion", host_.appVersion);
    day_ = UsageDay::forMoment(platform::clock().now());
    lastTickNs_ = platform::clock().boottimeNs();
    saveDay();
    record("sharing_on", {});
}

void Analytics::sendDeclinedOnce() {
    if (defaults_.boolFor("analyticsDeclinedSent")) return;
    defaults_.set("analyticsDeclinedSent", true);
    const UsageProperties common{{"app_version", UsageValue::text(host_.appVersion)},
                                 {"app_build", UsageValue::text(host_.appBuild)}};
    const UsageEvent event{newUUID(), "sharing_declined", platform::clock().now(), {}};
    const auto body = batchBody(host_.apiKey, "declined", {event}, common);
    if (!body) return;
    if (host_.demo) {
        writeDemoFile("velaquor-usage-declined.json", *body);
        return;
    }
    if (!canSend()) return;
    platform::HttpClient::Request request = batchRequest(host_.endpoint, *body);
    // Tried once; the outcome does not matter.
    platform::services().http->send(std::move(request), [](platform::HttpClient::Response) {});
}

void Analytics::saveDay() {
    if (!day_) return;
    if (auto bytes = day_->encoded()) defaults_.set("analyticsDay", bytesValue(*bytes));
}

std::vector<UsageEvent> Analytics::loadQueue() const {
    auto stored = defaults_.dataFor("analyticsQueue");
    if (!stored) return {};
    return quorkit::Usage::decodeQueue(textOf(*stored));
}

void Analytics::saveQueue(const std::vector<UsageEvent>& events) {
    if (events.empty()) {
        defaults_.remove("analyticsQueue");
        return;
    }
    if (auto bytes = quorkit::Usage::encodeQueue(quorkit::Usage::trimmed(events)))
        defaults_.set("analyticsQueue", bytesValue(*bytes));
}

UsageProperties Analytics::settings() const {
    auto c = controller_.lock();
    if (!c) return {};
    UsageProperties p{
        {"mode", UsageValue::text(c->effect())},
        {"logo_on", UsageValue::boolean(c->isOn())},
        {"keep_glowing_closed", UsageValue::boolean(c->litWithLidClosed())},
        {"closed_look", UsageValue::text(c->closedLook())},
        {"closed_power_only", UsageValue::boolean(c->closedOnPowerOnly())},
        {"closed_minutes", UsageValue::integer(c->closedMinutes())},
        {"match_screen", UsageValue::boolean(c->followsScreen())},
        {"full_range", UsageValue::boolean(c->fullRange())},
        {"fast_flashing", UsageValue::boolean(c->fastFlashing())},
        {"classic_music", UsageValue::boolean(c->classicMusic())},
        {"open_at_login", UsageValue::boolean(c->openAtLogin())},
        {"claude_code", UsageValue::boolean(c->claudeCodeConnected())},
        {"codex", UsageValue::boolean(c->codexConnected())},
        {"custom_shortcut", UsageValue::boolean(c->customShortcut())},
        {"menu_icon_hidden", UsageValue::boolean(c->menuIconHidden())},
        {"menu_bar_shows_mode", UsageValue::boolean(defaults_.boolFor("menuBarShowsMode"))},
    };
    // A level that is not a number would make every later batch unwritable; it is left out instead.
    const double level = std::round(c->logo() * 10) / 10;
    if (std::isfinite(level)) p.insert_or_assign("logo_level", UsageValue::real(level));
    return p;
}

UsageProperties Analytics::common() const {
    UsageProperties p{
        {"app_version", UsageValue::text(host_.appVersion)},
        {"app_build", UsageValue::text(host_.appBuild)},
        {"os_version", UsageValue::text(host_.osVersion)},
        {"model", UsageValue::text(host_.model)},
        {"language", UsageValue::text(host_.language.empty() ? "unknown" : host_.language)},
    };
    if (host_.region && !host_.region->empty()) p.insert_or_assign("region", UsageValue::text(*host_.region));
    const double firstSeen = defaults_.doubleFor("firstSeen"); // seconds since 1970
    if (firstSeen > 0) {
        p.insert_or_assign("days_since_install",
                           UsageValue::integer(quorkit::Usage::daysSince(
                               firstSeen - platform::kUnixToReferenceDate, platform::clock().now())));
    }
    return p;
}

// A fresh file renamed into place: a link planted at the name is replaced, never followed. Failures are
// ignored, as for any demo file.
void Analytics::writeDemoFile(const std::string& name, const std::string& body) const {
    const std::string path = host_.demoFolder + "/" + name;
    std::string temporary = host_.demoFolder + "/." + name + ".tmp-XXXXXX";
    int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return;
    bool ok = fchmod(fd, 0644) == 0;
    for (size_t done = 0; ok && done < body.size();) {
        ssize_t n = ::write(fd, body.data() + done, body.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
    }
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temporary.c_str(), path.c_str()) != 0) ::unlink(temporary.c_str());
}

} // namespace quor
