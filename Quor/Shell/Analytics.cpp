/*
 * Gathers usage while sharing is on and posts it in batches. The open day bucket is held in day_
 * and written to the preferences after each change, while the event queue lives only in the
 * preferences and is read and rewritten on each use. When the date changes, the bucket becomes one
 * "day" event in that queue. record(), start() and the minute timer lead to flush(), which lets
 * one batch out at a time; its reply is posted back to the main loop, where finishBatch() removes
 * the events that were in it. setSharing() creates the install id, without which flush() sends
 * nothing.
 */
#include "Quor/Shell/Analytics.h"

#include "Platform/Core/AtomicFile.h"
#include "Platform/Core/Clock.h"
#include "Platform/Core/Platform.h"
#include "Platform/Machine/SystemInfo.h"
#include "Platform/Net/HttpClient.h"
#include "Quor/Shell/ServiceSettings.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <random>

namespace quor {

using quorkit::UsageDay;
using quorkit::UsageEvent;
using quorkit::UsageProperties;
using quorkit::UsageValue;
using quorkit::Usage::batchBody;

namespace {

// Also the retry interval: events left by a failed batch wait for the next tick, or for the next
// record(), whichever comes first.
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

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// a plain char above 0x7F may have.
std::string lowercased(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A text entry of the bundle's information; "dev" when missing or not text.
std::string bundleText(platform::SystemInfo& info, const char* key) {
    auto value = info.bundleInfo(key);
    auto text = value ? value->asString() : std::nullopt;
    return text ? *text : "dev";
}

// The system control's bytes as C text: up to the first NUL. "unknown" when it has no bytes or cannot be
// read.
std::string modelOf(platform::SystemInfo& info) {
    auto bytes = info.sysctl(platform::systeminfo::kModel);
    if (!bytes || bytes->empty()) return "unknown";
    std::string text;
    for (uint8_t b : *bytes) {
        if (b == 0) break;
        text.push_back(static_cast<char>(b));
    }
    return text;
}

// Major, minor and patch, the patch always written.
std::string versionText(const platform::OsVersion& v) {
    return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
}

// The size is tested first, because with an empty list begin() + 1 would already lie beyond the
// end.
bool launchedWithDemo(platform::SystemInfo& info) {
    const auto arguments = info.arguments();
    // Index 0 is the executable.
    return arguments.size() > 1 &&
           std::find(arguments.begin() + 1, arguments.end(), "--demo") != arguments.end();
}

} // namespace

std::string newUUID() {
    // The system's generator; without it there is no good randomness, and the library throws rather than
    // repeat ids.
    static thread_local std::random_device device;
    // Four 32-bit words fill the 16 bytes, each word split from its lowest byte upwards.
    unsigned char bytes[16];
    for (size_t i = 0; i < sizeof bytes; i += 4) {
        const uint32_t word = device();
        for (size_t j = 0; j < 4; ++j)
            bytes[i + j] = static_cast<unsigned char>(word >> (8 * j));
    }
    // The low four bits stay random and the high four become 4: 0xAB turns into 0x4B.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40); // version 4
    // The low six bits stay random and the top two become binary 10: 0xFF turns into 0xBF, so the
    // first digit of the fourth group is 8, 9, A or B.
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    // 32 hex digits, four hyphens and the closing NUL make 37.
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                  bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

Analytics::Host Analytics::Host::current() {
    Host host;
    if (platform::SystemInfo* info = platform::services().systemInfo) {
        host.appVersion = bundleText(*info, "CFBundleShortVersionString");
        host.appBuild = bundleText(*info, "CFBundleVersion");
        host.osVersion = versionText(info->osVersion());
        host.model = modelOf(*info);
        const auto languages = info->preferredLanguages();
        // The emptiness test has to come before front(), which is undefined on an empty list.
        host.language = languages.empty() || languages.front().empty() ? "unknown" : languages.front();
        host.region = info->regionCode();
        host.demo = launchedWithDemo(*info);
    }
    // Set outside the block above, so the endpoint and key are filled in even without system
    // information.
    host.endpoint = ServiceSettings::analyticsEndpoint();
    host.apiKey = ServiceSettings::analyticsKey();
    return host;
}

Analytics& Analytics::shared() {
    // Never freed: timers and replies may reach it until the process ends.
    static Analytics* instance = new Analytics(Host::current());
    return *instance;
}

// The initialisers run in the order the header declares the members: defaults_ has to stand before
// sharing_ and asked_, which read it. Sharing is on only for a stored "yes"; a missing answer
// counts as off. The question counts as asked when either an answer or the separate flag is
// stored.
Analytics::Analytics(Host host)
    : host_(std::move(host)), defaults_(platform::defaults()),
      sharing_(defaults_.stringFor("analyticsChoice") == std::optional<std::string>("yes"),
               &objectWillChange),
      asked_(defaults_.hasObject("analyticsChoice") || defaults_.boolFor("analyticsAsked"),
             &objectWillChange),
      lastTickNs_(platform::clock().boottimeNs()) {}

Analytics::~Analytics() = default;

// The stored bucket has to be loaded before rollDayIfNeeded(), which would otherwise start an
// empty bucket and save it over the stored one. Loading first also lets a bucket left from an
// earlier date be queued now, and the flush() after it sends that event without waiting for the
// first tick.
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

// Reads the old version before overwriting it. With "1.0" stored and "1.1" running, an "updated"
// event with from = "1.0" is recorded; with nothing stored the version is only noted.
void Analytics::noteVersion() {
    if (!*sharing_) return;
    const auto previous = defaults_.stringFor("analyticsLastVersion");
    defaults_.set("analyticsLastVersion", host_.appVersion);
    if (previous && *previous != host_.appVersion) record("updated", {{"from", UsageValue::text(*previous)}});
}

void Analytics::tick() {
    const int64_t now = platform::clock().boottimeNs();
    // Nanoseconds to seconds. After an hour asleep this is about 3600, of which min() below
    // credits 120.
    const double elapsed = static_cast<double>(now - lastTickNs_) / 1e9;
    // Moved on even while sharing is off, so unshared time does not pile up and get credited
    // later.
    lastTickNs_ = now;
    if (!*sharing_) return;
    // Rolled before the time is added, so the whole interval that spans midnight goes to the new
    // day.
    rollDayIfNeeded();
    if (auto mode = currentMode(); mode && day_) day_->add(std::min(elapsed, kMostPerTick), *mode);
    saveDay();
    if (!loadQueue().empty()) flush();
}

// The name under which lit time is credited, or nothing when no time should count: no controller,
// logo off, or lid closed without staying lit. With the lid open it is the effect itself; with it
// closed, the effect is replaced by one of two fixed names.
std::optional<std::string> Analytics::currentMode() const {
    auto controller = controller_.lock();
    if (!controller || !controller->isOn()) return std::nullopt;
    if (!controller->lidClosed()) return controller->effect();
    if (controller->litWithLidClosed())
        return controller->closedLook() == "sleepLight" ? "sleep_light" : "lid_closed";
    return std::nullopt;
}

// Keeps day_ on today's date while sharing. A missing bucket is simply created; one with another
// date is closed into a "day" event first. It only queues that event: sending is left to the
// caller or a later tick.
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

    // The settings are read now, at closing time, and win over a bucket property of the same name.
    UsageProperties properties = day_->properties();
    for (auto& [name, value] : settings())
        properties.insert_or_assign(name, std::move(value));
    const auto last = day_->lastMoment();
    // The event is dated inside the day it describes: a bucket closed two days late gets that
    // day's last moment, not the current time.
    const platform::Date time = last ? std::min(now, *last) : now;
    auto queue = loadQueue();
    // The queue is saved before day_ is replaced, so the finished day is in the preferences before
    // its stored bucket is overwritten.
    queue.push_back(UsageEvent{newUUID(), "day", time, std::move(properties)});
    saveQueue(queue);
    day_ = UsageDay(today);
    saveDay();
}

void Analytics::count(const std::string& name) {
    if (!*sharing_) return;
    // Without this, a count made just after midnight and before the next tick would land in
    // yesterday's bucket.
    rollDayIfNeeded();
    if (day_) day_->count(name, 1);
    saveDay();
}

void Analytics::record(const std::string& name, UsageProperties properties) {
    if (!*sharing_) return;
    // Saved before flush(), which reads the queue from the preferences again. If a batch is
    // already under way, the event stays there for a later one.
    auto queue = loadQueue();
    queue.push_back(UsageEvent{newUUID(), name, platform::clock().now(), std::move(properties)});
    saveQueue(queue);
    flush();
}

bool Analytics::canSend() const {
    return !host_.endpoint.empty() && !host_.apiKey.empty() && platform::services().http != nullptr;
}

// Sends the whole queue as one batch, or does nothing when sharing is off, a batch is still out,
// there is no install id, or the queue is empty. Events are not removed here on the network path;
// that waits for finishBatch().
void Analytics::flush() {
    if (!*sharing_ || sending_) return;
    const auto id = defaults_.stringFor("analyticsID");
    if (!id) return;
    const auto queue = loadQueue();
    if (queue.empty()) return;
    const auto body = batchBody(host_.apiKey, *id, queue, common());
    if (!body) return;

    // Tested before canSend(), so a demo run needs neither endpoint, key nor HTTP client. The
    // queue is emptied whether or not the file could be written.
    if (host_.demo) {
        writeDemoFile("velaquor-usage.json", *body);
        saveQueue({});
        return;
    }
    if (!canSend()) return;

    // The ids of exactly this batch. Events recorded while it is under way are not among them and
    // so survive finishBatch().
    std::set<std::string> ids;
    for (const auto& event : queue)
        ids.insert(event.id);
    sending_ = true;
    platform::HttpClient::Request request = batchRequest(host_.endpoint, *body);
    platform::MainLoop* loop = &platform::mainLoop();
    platform::Liveness::Token life = life_.token();
    // The reply handler works only on captured values and posts the rest to the main loop, since
    // the members belong to the main thread. The token is tested there, just before the object is
    // used.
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
    // Cleared before any return, because otherwise a failed batch would block every later flush().
    sending_ = false;
    // A batch the endpoint refuses (4xx) is dropped too, so it cannot block the queue.
    if (!accepted && !(status && *status >= 400 && *status <= 499)) return;
    // Loaded afresh, since record() may have added events in the meantime. A 200 or a 404 leads
    // here; a 503 or a reply without a status returned above and leaves the queue for another try.
    auto queue = loadQueue();
    std::erase_if(queue, [&](const UsageEvent& e) { return ids.contains(e.id); });
    saveQueue(queue);
}

void Analytics::setSharing(bool on) {
    // Has to be read before the next line stores an answer, after which it would always be true.
    const bool answeredBefore = defaults_.hasObject("analyticsChoice");
    defaults_.set("analyticsChoice", on ? "yes" : "no");
    if (!on && !answeredBefore) sendDeclinedOnce();
    asked_.set(true);
    // A first No ends here, because sharing was already off; so does repeating the current answer,
    // which keeps the existing id and bucket.
    if (*sharing_ == on) return;
    sharing_.set(on);
    // Turning off erases the id, bucket, queue and noted version. day_ is reset as well because
    // saveDay() tests only day_, not sharing, and would write the bucket back.
    if (!on) {
        for (const char* key : {"analyticsID", "analyticsDay", "analyticsQueue", "analyticsLastVersion"})
            defaults_.remove(key);
        day_.reset();
        return;
    }
    // A new id each time sharing is turned on, so reports from before and after an off period do
    // not share one. It must be stored before record() below, whose flush() looks for it.
    defaults_.set("analyticsID", lowercased(newUUID()));
    defaults_.set("analyticsLastVersion", host_.appVersion);
    day_ = UsageDay::forMoment(platform::clock().now());
    // Restarts the interval: if sharing is turned on 50 seconds after a tick, the next tick
    // credits 10 seconds, not 60.
    lastTickNs_ = platform::clock().boottimeNs();
    saveDay();
    record("sharing_on", {});
}

void Analytics::sendDeclinedOnce() {
    if (defaults_.boolFor("analyticsDeclinedSent")) return;
    // Stored before anything is tried, so a failed send is never repeated. setSharing(false) does
    // not remove this flag.
    defaults_.set("analyticsDeclinedSent", true);
    const UsageProperties common{{"app_version", UsageValue::text(host_.appVersion)},
                                 {"app_build", UsageValue::text(host_.appBuild)}};
    const UsageEvent event{newUUID(), "sharing_declined", platform::clock().now(), {}};
    // Bypasses the queue and uses the fixed text "declined" where flush() puts the install id,
    // with only version and build as common properties.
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

// Writes nothing without a bucket; when encoding fails, the bytes stored earlier stay as they are.
void Analytics::saveDay() {
    if (!day_) return;
    if (auto bytes = day_->encoded()) defaults_.set("analyticsDay", bytesValue(*bytes));
}

std::vector<UsageEvent> Analytics::loadQueue() const {
    auto stored = defaults_.dataFor("analyticsQueue");
    if (!stored) return {};
    return quorkit::Usage::decodeQueue(textOf(*stored));
}

// An empty queue is stored as a missing key, which loadQueue() reads back as empty. Other queues
// pass through trimmed() first, so what is stored may differ from what was given.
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
    // The value is already rounded to tenths, 0.347 becoming 0.3. Rounding leaves NaN and infinity
    // as they are, so testing afterwards still catches them.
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
    // A zero or negative value adds no entry. Otherwise the constant shifts the value from the
    // 1970 epoch to the one platform::Date counts from.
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
    std::string error;
    auto temporary = platform::writeTemporaryFile(host_.demoFolder, name, body, 0644, error);
    if (!temporary) return;
    // The rename replaces a file from an earlier batch, so the folder holds just the latest one
    // under this name.
    if (std::rename(temporary->c_str(), (host_.demoFolder + "/" + name).c_str()) != 0)
        std::remove(temporary->c_str());
}

} // namespace quor
