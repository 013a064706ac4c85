// The simulated Mac: construction, power, lid, assertions, idle time, lock, system info and the workspace
// hub.

#include "Platform/Sim/SimMacState.h"

#include "Platform/Preferences/Preferences.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <unistd.h>

#ifndef VELAQUOR_VERSION
// Sets up the simulated machine's starting state and serves the simpler machine queries from it.
// Setters store into one shared Impl under its mutex and the matching queries read it back, so a
// change shows on the next query. Changes that bear on the LED also call noteLedChange while the
// mutex is held. Lock and workspace events take another path: they are posted to the main loop,
// which calls the registered observers with the mutex released. A liveness token, ended in the
// destructor, stops deliveries and disconnects that come after the Mac is gone.
#define VELAQUOR_VERSION "dev"
#endif
#ifndef VELAQUOR_BUILD
#define VELAQUOR_BUILD "dev"
#endif

namespace platform {

namespace {

// The system ends each argument with a NUL, so the text is cut at NULs and empty arguments
// survive: "a\0\0b\0" gives "a", "" and "b". If the file cannot be read the list is empty.
std::vector<std::string> ownArguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    size_t start = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i] == '\0') {
            args.push_back(all.substr(start, i - start));
            start = i + 1;
        }
    }
    return args;
}

std::optional<std::string> ownExecutable() {
    char buffer[4096];
    // readlink does not terminate its result, so the string is built from the returned length. An
    // error or an empty link gives nullopt.
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return std::nullopt;
    return std::string(buffer, static_cast<size_t>(n));
}

// "en_US.UTF-8" is "en-US" with region "US"; "C" and "POSIX" say nothing.
std::pair<std::vector<std::string>, std::optional<std::string>> localeFromEnvironment() {
    std::string setting;
    // The first variable that is set and not empty decides alone; later ones are not consulted
    // even if it yields no language.
    for (const char* name : {"LANGUAGE", "LC_ALL", "LANG"}) {
        const char* v = std::getenv(name);
        if (v && *v) {
            setting = v;
            break;
        }
    }
    std::vector<std::string> languages;
    std::optional<std::string> region;
    size_t start = 0;
    // The bound includes the end of the text, so a trailing colon, as in "de:", yields one last
    // empty item, which is skipped below.
    while (start <= setting.size()) {
        size_t end = setting.find(':', start);
        std::string item = setting.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Encoding and modifier are cut before the comparison, so "C.UTF-8" is recognised as "C"
        // and "de_DE@euro" becomes "de_DE".
        item = item.substr(0, item.find_first_of(".@"));
        if (!item.empty() && item != "C" && item != "POSIX") {
            size_t underscore = item.find('_');
            std::string tag = item;
            if (underscore != std::string::npos) {
                tag[underscore] = '-';
                // Only the first item that carries a region sets it: "fr:de_AT:en_US" gives the
                // languages fr, de-AT and en-US with region AT.
                if (!region) region = item.substr(underscore + 1);
            }
            languages.push_back(tag);
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    // There is always at least one language; the region stays unset in this fallback.
    if (languages.empty()) languages.push_back("en");
    return {languages, region};
}

GammaSamples identityGamma(size_t samples) {
    GammaSamples g;
    for (size_t i = 0; i < samples; ++i) {
        // Sample i is i / (samples - 1), so 256 samples run from 0 through 1/255 to exactly 1. A
        // single sample would divide by zero and is set to 1 instead.
        float v = samples > 1 ? static_cast<float>(i) / static_cast<float>(samples - 1) : 1.0f;
        g.red.push_back(v);
        g.green.push_back(v);
        g.blue.push_back(v);
    }
    return g;
}

} // namespace

SimMac::SimMac(Clock& clock, MainLoop& loop, PreferencesRegistry* preferences, VirtualClock* virtualClock)
    : impl_(std::make_unique<Impl>(clock, loop, preferences, virtualClock)) {
    auto& m = *impl_;
    double t = m.now();
    // Rows of brightness input and nits, ascending in input. Read piecewise-linearly, input 220
    // lies halfway between 140 and 300 and gives 225 nits. Inputs from 0.1 to 16.84 stay at 12.5,
    // and the last row holds 1000 nits for everything above 600.
    m.mapping = {{0, 0},
                 {0.10000000149011612, 12.5},
                 {16.84000015258789, 12.5},
                 {34.11999893188477, 28.6200008392334},
                 {50, 45.369998931884766},
                 {69.11000061035156, 65.5199966430664},
                 {140, 150},
                 {300, 300},
                 {600, 1000},
                 {3.4028234663852886e38, 1000}};
    m.loadTables();
    // The level comes from the mapping, so the mapping has to be filled in before this call.
    m.recomputeLevel();
    m.fadeTo = m.shownTarget();
    m.nextEchoAt = t + m.echoPeriod;
    m.nextForeignAt = t;
    // In nanoseconds: with a virtual clock a spin waiting 1 ms ends after 20 reads. A real clock
    // moves by itself and needs no push.
    m.readAdvanceNs = virtualClock ? 50'000 : 0;
    m.lastInputAt = t;
    // The terminating NUL is part of the stored bytes, just as setModel stores it.
    m.modelBytes = Value::Bytes{'M', 'a', 'c', '1', '7', ',', '1', '1', '\0'};
    m.arguments = ownArguments();
    m.executablePath = ownExecutable();
    const char* home = std::getenv("HOME");
    m.home = home ? home : "/";
    m.bundleInfo.insert_or_assign("CFBundleShortVersionString", Value(VELAQUOR_VERSION));
    m.bundleInfo.insert_or_assign("CFBundleVersion", Value(VELAQUOR_BUILD));
    std::tie(m.languages, m.region) = localeFromEnvironment();

    SimDisplay builtIn;
    builtIn.id = kBuiltInDisplay;
    builtIn.builtIn = true;
    builtIn.profile = identityGamma(256);
    // The current table starts equal to the display's profile, so the display begins without any
    // adjustment.
    builtIn.gamma = builtIn.profile;
    m.displays.push_back(builtIn);
    // The screen carries the same id as the display above, which ties the two lists together. The
    // size is in points: at scale 2 it stands for 3024 by 1964 pixels.
    m.screens.push_back(makeScreen(kBuiltInDisplay, 1512, 982, 2));
}

SimMac::~SimMac() {
    // The folder is detached first, before the mutex is taken for the rest of the teardown.
    detachFolder();
    std::lock_guard lock(impl_->mutex);
    impl_->ledReportTimer.cancel();
    // From here the tokens report the Mac as gone, so a delivery still queued on the main loop or
    // a Connection that outlives this object returns without touching the freed state.
    impl_->life.end();
}

void SimMac::install(Platform& p) {
    // The switches are copied under the mutex and decide the pointers once. Changing one later
    // does not alter a set that is already installed; install has to run again. The set points at
    // this object, so the Mac must outlive its use.
    bool brightnessPresent, displayServices, overlaysPresent;
    {
        std::lock_guard lock(impl_->mutex);
        brightnessPresent = impl_->frameworkPresent;
        displayServices = impl_->displayServicesPresent;
        overlaysPresent = impl_->overlaysPresent;
    }
    p.brightness = brightnessPresent ? static_cast<BrightnessService*>(this) : nullptr;
    p.registry = this;
    p.pwm = this;
    p.power = this;
    p.displays = this;
    p.displayBrightness = displayServices ? static_cast<DisplayBrightness*>(this) : nullptr;
    p.screens = this;
    p.assertions = this;
    p.idleTime = this;
    p.lock = this;
    p.systemInfo = this;
    p.tools = this;
    p.workspace = this;
    p.overlay = overlaysPresent ? static_cast<OverlayWindows*>(this) : nullptr;
}

// ---- power and lid ----------------------------------------------------------------------------------------

std::optional<Value> SimMac::powerSources() {
    std::lock_guard lock(impl_->mutex);
    // The override hides the battery state without changing it, so clearing it brings the stored
    // charge back. An override whose inner value is nullopt makes the query itself answer nothing.
    if (impl_->powerSourcesOverride) return *impl_->powerSourcesOverride;
    Value::Array list;
    if (impl_->charge) {
        // The charge is a fraction and is reported in whole percent, rounded: 0.806 gives 81 of
        // 100.
        int64_t current = std::llround(std::clamp(*impl_->charge, 0.0, 1.0) * 100);
        list.emplace_back(Value::Dictionary{{power::kType, Value(power::kInternalBattery)},
                                            {power::kCurrentCapacity, Value(current)},
                                            {power::kMaxCapacity, Value(int64_t(100))},
                                            {"Power Source State", Value(impl_->providing.value_or(""))}});
    }
    // Without a battery the answer is an empty list, which differs from the nullopt an override
    // can give.
    return Value(std::move(list));
}

std::optional<std::string> SimMac::providingSourceType() {
    std::lock_guard lock(impl_->mutex);
    return impl_->providing;
}

ThermalState SimMac::thermalState() {
    std::lock_guard lock(impl_->mutex);
    return impl_->thermal;
}

bool SimMac::lowPowerMode() {
    std::lock_guard lock(impl_->mutex);
    return impl_->lowPower;
}

void SimMac::setBattery(std::optional<double> charge) {
    std::lock_guard lock(impl_->mutex);
    // A NaN or infinite charge is ignored and the previous one stays; finite values are clamped to
    // 0...1.
    if (charge && !std::isfinite(*charge)) return;
    impl_->charge = charge ? std::optional<double>(std::clamp(*charge, 0.0, 1.0)) : std::nullopt;
    // A machine without a battery cannot run on one, so removing it switches to AC power. Putting
    // a battery back does not switch back, and other source types are left as they are.
    if (!charge && impl_->providing == power::kBatteryPower) impl_->providing = power::kACPower;
    impl_->noteLedChange(*this);
}

void SimMac::setOnBattery(bool onBattery) {
    std::lock_guard lock(impl_->mutex);
    impl_->providing = onBattery ? power::kBatteryPower : power::kACPower;
}

void SimMac::setProvidingSourceType(std::optional<std::string> type) {
    std::lock_guard lock(impl_->mutex);
    impl_->providing = std::move(type);
}

void SimMac::overridePowerSources(std::optional<std::optional<Value>> sources) {
    std::lock_guard lock(impl_->mutex);
    impl_->powerSourcesOverride = std::move(sources);
}

void SimMac::setThermalState(ThermalState state) {
    std::lock_guard lock(impl_->mutex);
    impl_->thermal = state;
}

void SimMac::setLowPowerMode(bool on) {
    std::lock_guard lock(impl_->mutex);
    impl_->lowPower = on;
}

void SimMac::setLidClosed(bool closed) {
    auto& m = *impl_;
    std::lock_guard lock(m.mutex);
    // Repeating the current state does nothing, so it does not reset a clamshell state that the
    // application has overridden since.
    if (m.lidClosed == closed) return;
    double t = m.now();
    // Runs while the flags still hold the old lid state, so that the time up to now is accounted
    // for under it. The new target is worked out only after both flags have changed.
    m.catchUp(t);
    m.lidClosed = closed;
    // The system tells the service about the lid; the application may override that with "ClamshellUpdate".
    m.serviceSeesClosed = closed;
    m.retarget(t, true);
    m.noteLedChange(*this);
}

bool SimMac::lidClosed() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->lidClosed;
}

// ---- assertions, idle, lock -------------------------------------------------------------------------------

uint32_t SimMac::create(const std::string& type, uint32_t level, const std::string& name) {
    std::lock_guard lock(impl_->mutex);
    // An id of 0 means failure. Only the display-sleep type is accepted; any other type fails in
    // the same way.
    if (impl_->assertionsFail || type != assertions::kPreventUserIdleDisplaySleep) return 0;
    uint32_t id = impl_->nextAssertion++;
    impl_->assertions[id] = {id, type, level, name};
    impl_->noteLedChange(*this);
    return id;
}

int32_t SimMac::release(uint32_t id) {
    std::lock_guard lock(impl_->mutex);
    // An id that was never handed out, or was already released, erases nothing and gives a
    // non-zero status, so a double release shows up as an error.
    if (!impl_->assertions.erase(id)) return static_cast<int32_t>(0xE00002C2);
    impl_->noteLedChange(*this);
    return 0;
}

std::vector<SimMac::Assertion> SimMac::assertions() const {
    std::lock_guard lock(impl_->mutex);
    std::vector<Assertion> out;
    for (const auto& [id, a] : impl_->assertions)
        out.push_back(a);
    return out;
}

void SimMac::setAssertionsFail(bool fail) {
    std::lock_guard lock(impl_->mutex);
    impl_->assertionsFail = fail;
}

double SimMac::secondsSinceLastInput() {
    std::lock_guard lock(impl_->mutex);
    // An unreadable idle time is reported as infinitely long, not as zero.
    if (impl_->idleUnreadable) return std::numeric_limits<double>::infinity();
    // Held at zero in case the clock reads earlier than the last input.
    return std::max(0.0, impl_->now() - impl_->lastInputAt);
}

void SimMac::setIdleSeconds(double seconds) {
    std::lock_guard lock(impl_->mutex);
    if (!std::isfinite(seconds) || seconds < 0) return;
    // Stores the moment of the last input, not the duration, so the idle time goes on growing: 30
    // set at uptime 100 stores 70, and at uptime 110 the answer is 40.
    impl_->lastInputAt = impl_->now() - seconds;
}

void SimMac::setIdleUnreadable(bool unreadable) {
    std::lock_guard lock(impl_->mutex);
    impl_->idleUnreadable = unreadable;
}

std::optional<Value::Dictionary> SimMac::currentSessionDictionary() {
    std::lock_guard lock(impl_->mutex);
    // A missing session is nullopt, which callers can tell apart from a session whose dictionary
    // has no lock flag.
    if (!impl_->sessionPresent) return std::nullopt;
    Value::Dictionary d{{"kCGSSessionOnConsoleKey", Value(true)}};
    // The window server leaves the flag out while the screen is unlocked.
    if (impl_->screenLocked) d.set(kSessionScreenIsLocked, Value(true));
    return d;
}

std::optional<Value> SimMac::gracePeriodAnswer() {
    std::lock_guard lock(impl_->mutex);
    return impl_->graceAnswer;
}

std::optional<int32_t> SimMac::screenLockEnabled() {
    std::lock_guard lock(impl_->mutex);
    return impl_->lockEnabled;
}

// Counts the request and locks the screen, then posts the notice once the mutex is released. The
// test is whether lockEnabled has a value, not what the value is: a stored 0 still locks.
bool SimMac::lockScreenImmediate() {
    {
        std::lock_guard lock(impl_->mutex);
        if (!impl_->lockEnabled) return false; // the login framework is missing
        impl_->immediateLocks += 1;
        impl_->screenLocked = true;
    }
    // Every lock request is announced, as the session posts its notice for each.
    postDistributed(workspace::kScreenIsLocked);
    return true;
}

void SimMac::setScreenLocked(bool locked) {
    {
        std::lock_guard lock(impl_->mutex);
        // Unlike lockScreenImmediate, this posts nothing when the state does not change.
        if (impl_->screenLocked == locked) return;
        impl_->screenLocked = locked;
    }
    postDistributed(locked ? workspace::kScreenIsLocked : workspace::kScreenIsUnlocked);
}

void SimMac::setSessionDictionaryPresent(bool present) {
    std::lock_guard lock(impl_->mutex);
    impl_->sessionPresent = present;
}

void SimMac::setGracePeriodAnswer(std::optional<Value> answer) {
    std::lock_guard lock(impl_->mutex);
    impl_->graceAnswer = std::move(answer);
}

void SimMac::setScreenLockEnabled(std::optional<int32_t> enabled) {
    std::lock_guard lock(impl_->mutex);
    impl_->lockEnabled = enabled;
}

int SimMac::immediateLocks() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->immediateLocks;
}

// ---- system info ------------------------------------------------------------------------------------------

std::optional<Value::Bytes> SimMac::sysctl(const std::string& name) {
    std::lock_guard lock(impl_->mutex);
    // Only the model name is known; any other name gives nullopt.
    if (name == systeminfo::kModel) return impl_->modelBytes;
    return std::nullopt;
}

OsVersion SimMac::osVersion() {
    std::lock_guard lock(impl_->mutex);
    return impl_->os;
}

std::optional<Value> SimMac::gestaltAnswer(const std::string& key) {
    std::lock_guard lock(impl_->mutex);
    // A missing library and an unknown key look the same to the caller: nullopt.
    if (!impl_->gestaltPresent || key != systeminfo::kEnclosureColor) return std::nullopt;
    return impl_->enclosure;
}

std::vector<std::string> SimMac::arguments() {
    std::lock_guard lock(impl_->mutex);
    return impl_->arguments;
}

std::optional<std::string> SimMac::executablePath() {
    std::lock_guard lock(impl_->mutex);
    return impl_->executablePath;
}

int32_t SimMac::pid() {
    // The process ids are those of the real process and cannot be simulated; there is no setter
    // for them.
    return static_cast<int32_t>(::getpid());
}
int32_t SimMac::parentPid() {
    return static_cast<int32_t>(::getppid());
}

std::string SimMac::homeDirectory() {
    std::lock_guard lock(impl_->mutex);
    return impl_->home;
}

std::optional<std::string> SimMac::bundleIdentifier() {
    std::lock_guard lock(impl_->mutex);
    return impl_->bundleIdentifier;
}

std::optional<Value> SimMac::bundleInfo(const std::string& key) {
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->bundleInfo.find(key);
    if (it == impl_->bundleInfo.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> SimMac::bundleResource(const std::string& name, const std::string& extension) {
    std::lock_guard lock(impl_->mutex);
    // Resources are stored under their full file name, so "logo" with extension "png" looks up
    // "logo.png". With an empty extension the name is used as it is, without a dot.
    auto it = impl_->resources.find(extension.empty() ? name : name + "." + extension);
    if (it == impl_->resources.end()) return std::nullopt;
    return it->second;
}

std::vector<std::string> SimMac::preferredLanguages() {
    std::lock_guard lock(impl_->mutex);
    return impl_->languages;
}

std::optional<std::string> SimMac::regionCode() {
    std::lock_guard lock(impl_->mutex);
    return impl_->region;
}

bool SimMac::reduceMotion() {
    std::lock_guard lock(impl_->mutex);
    return impl_->reduceMotion;
}

// Appends the NUL, so "Mac17,11" is stored as 9 bytes. The mutex is left to setModelBytes, as
// taking it here as well would lock it twice.
void SimMac::setModel(const std::string& model) {
    Value::Bytes bytes(model.begin(), model.end());
    bytes.push_back(0);
    setModelBytes(std::move(bytes));
}

void SimMac::setModelBytes(std::optional<Value::Bytes> bytes) {
    std::lock_guard lock(impl_->mutex);
    impl_->modelBytes = std::move(bytes);
}

void SimMac::setOsVersion(OsVersion version) {
    std::lock_guard lock(impl_->mutex);
    impl_->os = version;
}

void SimMac::setEnclosureColor(std::optional<Value> answer) {
    std::lock_guard lock(impl_->mutex);
    impl_->enclosure = std::move(answer);
}

void SimMac::setGestaltPresent(bool present) {
    std::lock_guard lock(impl_->mutex);
    impl_->gestaltPresent = present;
}

void SimMac::setArguments(std::vector<std::string> arguments) {
    std::lock_guard lock(impl_->mutex);
    impl_->arguments = std::move(arguments);
}

void SimMac::setExecutablePath(std::optional<std::string> path) {
    std::lock_guard lock(impl_->mutex);
    // This also changes which command spawn treats as our own and which processes runningInstances
    // looks for.
    impl_->executablePath = std::move(path);
}

void SimMac::setHomeDirectory(std::string home) {
    std::lock_guard lock(impl_->mutex);
    impl_->home = std::move(home);
}

void SimMac::setBundleIdentifier(std::optional<std::string> identifier) {
    std::lock_guard lock(impl_->mutex);
    impl_->bundleIdentifier = std::move(identifier);
}

void SimMac::setBundleInfo(const std::string& key, std::optional<Value> value) {
    std::lock_guard lock(impl_->mutex);
    // A value replaces the stored one; nullopt removes the key, after which bundleInfo answers
    // nullopt for it.
    if (value)
        impl_->bundleInfo.insert_or_assign(key, std::move(*value));
    else
        impl_->bundleInfo.erase(key);
}

void SimMac::setBundleResource(const std::string& fileName, std::optional<std::string> path) {
    std::lock_guard lock(impl_->mutex);
    if (path)
        impl_->resources[fileName] = std::move(*path);
    else
        impl_->resources.erase(fileName);
}

void SimMac::setPreferredLanguages(std::vector<std::string> languages, std::optional<std::string> region) {
    std::lock_guard lock(impl_->mutex);
    impl_->languages = std::move(languages);
    // The region is replaced together with the languages, so leaving it nullopt clears an earlier
    // one.
    impl_->region = std::move(region);
}

void SimMac::setReduceMotion(bool on) {
    std::lock_guard lock(impl_->mutex);
    impl_->reduceMotion = on;
}

// ---- workspace hub ----------------------------------------------------------------------------------------

Connection SimMac::observe(WorkspaceEvent event, std::function<void()> fn) {
    std::lock_guard lock(impl_->mutex);
    // Both kinds of observer draw from this one counter, so an id names a single registration in
    // the shared table and a disconnect cannot remove another's entry.
    uint64_t id = impl_->nextWorkspaceObserver++;
    // The function is held by a shared pointer so that a delivery can keep its own reference while
    // the entry is erased.
    impl_->workspaceObservers[id] = {event, {}, std::make_shared<std::function<void()>>(std::move(fn))};
    platform::Liveness::Token life = impl_->life.token();
    return Connection([this, life, id] {
        // A Connection may outlive the Mac, so the captured token is asked before this object is
        // touched.
        if (!life.alive()) return;
        std::lock_guard lock(impl_->mutex);
        impl_->workspaceObservers.erase(id);
    });
}

Connection SimMac::observeDistributed(const std::string& name, std::function<void()> fn) {
    std::lock_guard lock(impl_->mutex);
    uint64_t id = impl_->nextWorkspaceObserver++;
    // An entry without an event marks a distributed observer, which is matched by name instead.
    impl_->workspaceObservers[id] = {std::nullopt, name,
                                     std::make_shared<std::function<void()>>(std::move(fn))};
    platform::Liveness::Token life = impl_->life.token();
    return Connection([this, life, id] {
        if (!life.alive()) return;
        std::lock_guard lock(impl_->mutex);
        impl_->workspaceObservers.erase(id);
    });
}

namespace {
// Runs on the main loop: the observers registered now, in order, skipping any removed meanwhile.
void deliver(SimMac::Impl& m, const Liveness::Token& life, std::optional<WorkspaceEvent> event,
             const std::string& name) {
    // Holds copies of the function pointers, so a callback that disconnects itself does not
    // destroy the function it is running in.
    std::vector<std::pair<uint64_t, std::shared_ptr<std::function<void()>>>> due;
    {
        if (!life.alive()) return;
        std::lock_guard lock(m.mutex);
        for (const auto& [id, o] : m.workspaceObservers)
            if (event ? o.event == event : (!o.event && o.name == name)) due.emplace_back(id, o.fn);
    }
    // Each observer is checked again just before its call: if the first callback disconnects the
    // second, the second is not called. Observers added during the round wait for the next post.
    for (const auto& [id, fn] : due) {
        bool live;
        {
            // An earlier callback may have destroyed the Mac, so the token is asked again before
            // the state is used.
            if (!life.alive()) return;
            std::lock_guard lock(m.mutex);
            live = m.workspaceObservers.count(id) != 0;
        }
        // Called without the mutex, so the callback may call back into the Mac, for example to
        // query it or to disconnect.
        if (live) (*fn)();
    }
}
} // namespace

void SimMac::postWorkspace(WorkspaceEvent event) {
    platform::Liveness::Token life = impl_->life.token();
    Impl* m = impl_.get();
    // Captures the state's address and the token, not a lock or an owner; deliver asks the token
    // first. Posts are not merged, so two posts give two rounds of calls.
    impl_->loop.post([m, life, event] { deliver(*m, life, event, {}); });
}

void SimMac::postDistributed(const std::string& name) {
    platform::Liveness::Token life = impl_->life.token();
    Impl* m = impl_.get();
    // The name is copied into the task, since the caller's string may be gone by the time the main
    // loop runs it.
    impl_->loop.post([m, life, name] { deliver(*m, life, std::nullopt, name); });
}

} // namespace platform
