// The brightness service, the LED's physics, the I/O registry and the PWM channel of the simulated Mac.

#include "Platform/Sim/SimMacState.h"

#include "Platform/Preferences/Preferences.h"

#include <algorithm>
#include <cmath>

namespace platform {

namespace {

constexpr double kMaxNits = 1000.0;

bool isPair(const std::vector<double>& row) {
    return row.size() >= 2;
}

Value rowsValue(const std::vector<std::vector<double>>& rows) {
    Value::Array out;
    for (const auto& row : rows) {
        Value::Array r;
        for (double d : row)
            r.emplace_back(d);
        out.emplace_back(std::move(r));
    }
    return Value(std::move(out));
}

// The service's own ambient limits, in force while its domain holds no tables.
const std::vector<std::vector<double>>& systemMinTable() {
    static const std::vector<std::vector<double>> rows = {
        {0, 12.5}, {20, 20}, {200, 40}, {1000, 80}, {10000, 150}};
    return rows;
}
const std::vector<std::vector<double>>& systemMaxTable() {
    static const std::vector<std::vector<double>> rows = {
        {0, 60}, {20, 150}, {200, 400}, {1000, 800}, {10000, 1000}};
    return rows;
}

bool isLedKey(const std::string& key) {
    static const std::set<std::string> keys = {
        brightness::kBacklightMode,   brightness::kFadeDuration,    brightness::kPowerStateEvent,
        brightness::kClamshellUpdate, brightness::kClamshellState,  brightness::kPwmState,
        brightness::kNitsMapping,     brightness::kLuxToMinNits,    brightness::kLuxToMaxNits,
        brightness::kSpringMass,      brightness::kSpringStiffness, brightness::kSpringDamping,
        brightness::kSpringVelocity};
    return keys.count(key) != 0;
}

} // namespace

// ---- free helpers -----------------------------------------------------------------------------------------

std::optional<double> simInterpolate(const std::vector<std::vector<double>>& rows, double x) {
    const std::vector<double>* previous = nullptr;
    for (const auto& row : rows) {
        if (!isPair(row)) continue;
        if (!previous) {
            if (x <= row[0]) return row[1];
        } else if (x <= row[0]) {
            double span = row[0] - (*previous)[0];
            if (!(span > 0)) return row[1];
            double f = (x - (*previous)[0]) / span;
            return (*previous)[1] + f * (row[1] - (*previous)[1]);
        }
        previous = &row;
    }
    if (!previous) return std::nullopt;
    return (*previous)[1];
}

double simSpringProgress(const SimSpring& s, double fraction) {
    if (!(fraction > 0)) return 0;
    if (fraction >= 1) return 1;
    const bool usable = std::isfinite(s.mass) && std::isfinite(s.stiffness) && std::isfinite(s.damping) &&
                        std::isfinite(s.velocity) && s.mass > 0 && s.stiffness > 0 && s.damping >= 0;
    if (!usable) return fraction;
    const double w0 = std::sqrt(s.stiffness / s.mass);
    const double zeta = s.damping / (2 * std::sqrt(s.stiffness * s.mass));
    // Time to settle within 0.1 %, from the slowest decay rate.
    double rate;
    if (zeta < 1 - 1e-6)
        rate = zeta * w0;
    else if (zeta <= 1 + 1e-6)
        rate = w0 / 1.5; // the (1 + w0 t) factor of critical damping
    else
        rate = w0 * (zeta - std::sqrt(zeta * zeta - 1));
    if (!(rate > 1e-9)) return fraction; // an undamped spring never settles
    const double u = fraction * (std::log(1000.0) / rate);
    const double x0 = -1.0, v0 = s.velocity;
    double x;
    if (zeta < 1 - 1e-6) {
        double wd = w0 * std::sqrt(1 - zeta * zeta);
        x = std::exp(-zeta * w0 * u) *
            (x0 * std::cos(wd * u) + (v0 + zeta * w0 * x0) / wd * std::sin(wd * u));
    } else if (zeta <= 1 + 1e-6) {
        x = (x0 + (v0 + w0 * x0) * u) * std::exp(-w0 * u);
    } else {
        double root = std::sqrt(zeta * zeta - 1);
        double r1 = -w0 * (zeta - root), r2 = -w0 * (zeta + root);
        double a = (v0 - r2 * x0) / (r1 - r2);
        double b = x0 - a;
        x = a * std::exp(r1 * u) + b * std::exp(r2 * u);
    }
    double y = 1 + x;
    return std::isfinite(y) ? y : fraction;
}

// ---- LED physics (mutex held) -----------------------------------------------------------------------------

double SimMac::Impl::nitsAt(double t) const {
    if (fadeOver(t)) return fadeTo;
    double y = simSpringProgress(fadeSpring, (t - fadeStart) / fadeLength);
    return std::clamp(fadeFrom + (fadeTo - fadeFrom) * y, 0.0, kMaxNits);
}

double SimMac::Impl::serviceDutyAt(double t) const {
    if (!logoPresent || mode == 0) return 0;
    return std::clamp(nitsAt(t) / kMaxNits, 0.0, 1.0);
}

bool SimMac::Impl::echoActiveAt(double t) const {
    if (!logoPresent || mode == 0) return false;
    switch (echoes) {
    case Echoes::never:
        return false;
    case Echoes::always:
        return true;
    case Echoes::whileRamping:
        return fading && t <= fadeStart + fadeLength + echoPeriod / 2;
    }
    return false;
}

void SimMac::Impl::logDuty(double at, double duty, DutyEvent::Source source) {
    dutyEvents.push_back({at, duty, source});
    if (dutyEvents.size() > 65536) dutyEvents.pop_front();
}

// Plays the service's rewrites and the foreign writer up to t, in time order.
void SimMac::Impl::catchUp(double t) {
    auto jittered = [this] {
        if (!(echoJitter > 0)) return echoPeriod;
        std::uniform_real_distribution<double> d(-echoJitter, echoJitter);
        return echoPeriod + d(rng);
    };
    // Foreign writes long before t are overwritten by later ones: a virtual jump of hours is not replayed.
    if (foreignDuty && t - nextForeignAt > 1.0)
        nextForeignAt += std::floor((t - nextForeignAt - 0.1) / foreignPeriod) * foreignPeriod;
    for (;;) {
        double tf = foreignDuty ? nextForeignAt : std::numeric_limits<double>::infinity();
        // Echoes that would change nothing (nobody else wrote the duty, or the service is not ramping) are
        // skipped up to the next foreign write, keeping their phase.
        bool idle = echoes == Echoes::never || !directHold ||
                    (echoes == Echoes::whileRamping && !echoActiveAt(nextEchoAt) &&
                     (!fading || nextEchoAt > fadeStart + fadeLength));
        double limit = std::min(tf, t);
        if (idle && nextEchoAt <= limit) {
            nextEchoAt += std::ceil((limit - nextEchoAt) / echoPeriod) * echoPeriod;
            if (nextEchoAt <= limit) nextEchoAt += echoPeriod;
        }
        double te = nextEchoAt;
        double next = std::min(te, tf);
        if (next > t) break;
        if (te <= tf) {
            if (directHold && echoActiveAt(te)) {
                registerDuty = serviceDutyAt(te);
                logDuty(te, registerDuty, DutyEvent::Source::echo);
            }
            nextEchoAt = te + jittered();
        } else {
            registerDuty = *foreignDuty;
            directHold = true;
            logDuty(tf, registerDuty, DutyEvent::Source::foreign);
            nextForeignAt = tf + foreignPeriod;
        }
    }
}

double SimMac::Impl::registerDutyNow(double t) {
    catchUp(t);
    if (!directHold) return serviceDutyAt(t);
    return registerDuty;
}

double SimMac::Impl::restrict(double nits) const {
    auto lo = simInterpolate(minTable, lux);
    auto hi = simInterpolate(maxTable, lux);
    if (lo) nits = std::max(nits, *lo);
    if (hi) nits = std::min(nits, *hi);
    return std::clamp(nits, 0.0, kMaxNits);
}

double SimMac::Impl::shownTarget() const {
    if (!logoPresent || mode == 0 || !lit || serviceSeesClosed) return 0;
    return restrict(levelNits);
}

void SimMac::Impl::recomputeLevel() {
    auto nits = simInterpolate(mapping, brightnessInput);
    levelNits = nits ? std::clamp(*nits, 0.0, kMaxNits) : 0;
}

// The LED heads for what it should show: at once, or along the last fade time and spring.
void SimMac::Impl::retarget(double t, bool instant) {
    catchUp(t);
    double current = nitsAt(t);
    double target = shownTarget();
    directHold = false; // the service writes its own level again
    if (instant || !(nextFadeDuration > 0) || current == target) {
        fading = false;
        fadeTo = target;
        return;
    }
    fading = true;
    fadeFrom = current;
    fadeTo = target;
    fadeStart = t;
    fadeLength = nextFadeDuration;
    fadeSpring = spring;
}

void SimMac::Impl::loadTables() {
    daemonStarts += 1;
    minTable = systemMinTable();
    maxTable = systemMaxTable();
    if (!preferences) return;
    Preferences& domain = preferences->domain(brightness::kDomain);
    // The daemon reads each table whole; one that does not read as rows leaves the built-in limits.
    if (auto rows = domain.doubleRows(brightness::kLuxToMinNits)) minTable = *rows;
    if (auto rows = domain.doubleRows(brightness::kLuxToMaxNits)) maxTable = *rows;
}

// ---- the brightness service -------------------------------------------------------------------------------

bool SimMac::responds(std::string_view selector) const {
    std::lock_guard lock(impl_->mutex);
    if (selector != brightness::kCopyProperty && selector != brightness::kSetProperty &&
        selector != brightness::kSetKeyboardProperty)
        return false;
    return impl_->unanswered.find(selector) == impl_->unanswered.end();
}

std::optional<Value> SimMac::copyProperty(const std::string& key) {
    auto& m = *impl_;
    std::lock_guard lock(m.mutex);
    if (m.unanswered.count(brightness::kCopyProperty)) return std::nullopt;
    if (auto o = m.propertyOverrides.find(key); o != m.propertyOverrides.end()) return o->second;
    if (!m.logoPresent && isLedKey(key) && key != brightness::kClamshellState) return std::nullopt;
    double t = m.now();
    if (key == brightness::kBacklightMode) return Value(m.mode);
    if (key == brightness::kClamshellState) return Value(m.lidClosed);
    if (key == brightness::kPwmState) {
        double nits = m.mode == 0 ? 0.0 : m.nitsAt(t);
        return Value(Value::Dictionary{{brightness::kAppliedNits, Value(nits)}});
    }
    if (key == brightness::kNitsMapping) return rowsValue(m.mapping);
    if (key == brightness::kLuxToMinNits) return rowsValue(m.minTable);
    if (key == brightness::kLuxToMaxNits) return rowsValue(m.maxTable);
    if (key == brightness::kFadeDuration) return Value(m.nextFadeDuration);
    if (key == brightness::kSpringMass) return Value(m.spring.mass);
    if (key == brightness::kSpringStiffness) return Value(m.spring.stiffness);
    if (key == brightness::kSpringDamping) return Value(m.spring.damping);
    if (key == brightness::kSpringVelocity) return Value(m.spring.velocity);
    if (auto k = m.kept.find(key); k != m.kept.end()) return k->second;
    return std::nullopt;
}

bool SimMac::setProperty(const Value& value, const std::string& key) {
    auto& m = *impl_;
    bool accepted = false;
    {
        std::lock_guard lock(m.mutex);
        double t = m.now();
        auto record = [&](bool ok) {
            m.writes.push_back({t, key, value, std::nullopt, ok});
            return ok;
        };
        if (m.unanswered.count(brightness::kSetProperty)) return false;
        if (m.refused.count(key)) return record(false);
        if (!m.logoPresent && isLedKey(key)) return record(false);
        auto number = value.asNumber();
        if (key == brightness::kBacklightMode) {
            if (!number) return record(false);
            m.catchUp(t);
            m.mode = value.asInteger().value_or(0) == 0 ? 0 : 2;
            m.retarget(t, true);
            accepted = record(true);
        } else if (key == brightness::kFadeDuration) {
            if (!number) return record(false);
            m.nextFadeDuration = std::max(*number, 0.0);
            accepted = record(true);
        } else if (key == brightness::kPowerStateEvent) {
            if (!number) return record(false);
            auto event = static_cast<brightness::PowerStateEvent>(value.asInteger().value_or(0));
            if (event == brightness::PowerStateEvent::recompute) {
                m.lit = true;
                m.recomputeLevel();
                m.retarget(t, false);
            } else if (event == brightness::PowerStateEvent::lightUp) {
                m.lit = true;
                m.retarget(t, false);
            } else if (event == brightness::PowerStateEvent::goDark) {
                m.lit = false;
                m.retarget(t, false);
            }
            accepted = record(true);
        } else if (key == brightness::kClamshellUpdate) {
            auto closed = value.asBool();
            if (!closed) return record(false);
            m.serviceSeesClosed = *closed;
            m.retarget(t, true);
            accepted = record(true);
        } else if (key == brightness::kNitsMapping) {
            auto rows = value.asDoubleRows();
            if (!rows || rows->empty() || !std::all_of(rows->begin(), rows->end(), isPair))
                return record(false);
            m.mapping = *rows; // takes effect at the next event 1
            accepted = record(true);
        } else if (key == brightness::kSpringMass || key == brightness::kSpringStiffness ||
                   key == brightness::kSpringDamping || key == brightness::kSpringVelocity) {
            if (!number) return record(false);
            double& field = key == brightness::kSpringMass        ? m.spring.mass
                            : key == brightness::kSpringStiffness ? m.spring.stiffness
                            : key == brightness::kSpringDamping   ? m.spring.damping
                                                                  : m.spring.velocity;
            field = *number;
            accepted = record(true);
        } else if (key == brightness::kClamshellState || key == brightness::kPwmState ||
                   key == brightness::kLuxToMinNits || key == brightness::kLuxToMaxNits) {
            return record(false); // the service's own readings; the tables come from its domain
        } else {
            m.kept.insert_or_assign(key, value);
            accepted = record(true);
        }
        m.noteLedChange(*this);
    }
    return accepted;
}

void SimMac::setProperty(const Value& value, const std::string& key, uint64_t keyboardId) {
    auto& m = *impl_;
    std::lock_guard lock(m.mutex);
    if (m.unanswered.count(brightness::kSetKeyboardProperty)) return;
    bool ok = !m.refused.count(key);
    m.writes.push_back({m.now(), key, value, keyboardId, ok});
}

std::optional<Value> SimMac::copyKeyboardBacklightIDs() {
    std::lock_guard lock(impl_->mutex);
    return impl_->keyboardIds;
}

std::vector<SimMac::Write> SimMac::writes() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->writes;
}

std::vector<std::string> SimMac::writtenKeys() const {
    std::lock_guard lock(impl_->mutex);
    std::vector<std::string> keys;
    for (const auto& w : impl_->writes)
        if (w.accepted && !w.keyboardId) keys.push_back(w.key);
    return keys;
}

void SimMac::clearWrites() {
    std::lock_guard lock(impl_->mutex);
    impl_->writes.clear();
}

void SimMac::setFrameworkPresent(bool present) {
    std::lock_guard lock(impl_->mutex);
    impl_->frameworkPresent = present;
}

void SimMac::setSelectorAnswered(std::string_view selector, bool answered) {
    std::lock_guard lock(impl_->mutex);
    if (answered) {
        if (auto it = impl_->unanswered.find(selector); it != impl_->unanswered.end())
            impl_->unanswered.erase(it);
    } else {
        impl_->unanswered.emplace(selector);
    }
}

void SimMac::setRefused(const std::string& key, bool refused) {
    std::lock_guard lock(impl_->mutex);
    if (refused)
        impl_->refused.insert(key);
    else
        impl_->refused.erase(key);
}

void SimMac::overrideProperty(const std::string& key, std::optional<Value> answer) {
    std::lock_guard lock(impl_->mutex);
    impl_->propertyOverrides[key] = std::move(answer);
}

void SimMac::clearPropertyOverride(const std::string& key) {
    std::lock_guard lock(impl_->mutex);
    impl_->propertyOverrides.erase(key);
}

void SimMac::setKeyboardBacklightIds(std::optional<Value> ids) {
    std::lock_guard lock(impl_->mutex);
    impl_->keyboardIds = std::move(ids);
}

void SimMac::setAmbientLux(double lux) {
    std::lock_guard lock(impl_->mutex);
    if (std::isfinite(lux) && lux >= 0) impl_->lux = lux;
}

void SimMac::setBrightnessInput(double input) {
    std::lock_guard lock(impl_->mutex);
    if (std::isfinite(input) && input >= 0) impl_->brightnessInput = input;
}

void SimMac::restartBrightnessDaemon() {
    std::lock_guard lock(impl_->mutex);
    impl_->loadTables();
}

int SimMac::brightnessDaemonStarts() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->daemonStarts;
}

SimMac::Led SimMac::led() {
    auto& m = *impl_;
    std::lock_guard lock(m.mutex);
    double t = m.now();
    Led led;
    led.mode = m.mode;
    led.lit = m.lit;
    led.serviceSeesClosed = m.serviceSeesClosed;
    led.appliedNits = m.mode == 0 ? 0.0 : m.nitsAt(t);
    led.targetNits = m.fadeTo;
    led.levelNits = m.levelNits;
    led.fading = !m.fadeOver(t);
    led.fadeEndsAt = m.fading ? m.fadeStart + m.fadeLength : t;
    led.duty = m.registerDutyNow(t);
    led.enabled = m.logoPresent && m.mode != 0;
    led.spring = m.spring;
    led.fadeDuration = m.nextFadeDuration;
    return led;
}

// ---- the I/O registry -------------------------------------------------------------------------------------

RegistryEntry SimMac::entryAtPath(const std::string& path) {
    std::lock_guard lock(impl_->mutex);
    if (path != registry::kLogoPath || !impl_->logoPresent || !impl_->logoPathPresent) return {};
    impl_->outstanding[static_cast<uint32_t>(Node::logo)] += 1;
    return RegistryEntry(this, static_cast<uint32_t>(Node::logo));
}

RegistryEntry SimMac::firstMatchingName(const std::string& name) {
    std::lock_guard lock(impl_->mutex);
    if (name != registry::kLogoNode || !impl_->logoPresent) return {};
    impl_->outstanding[static_cast<uint32_t>(Node::logo)] += 1;
    return RegistryEntry(this, static_cast<uint32_t>(Node::logo));
}

RegistryEntry SimMac::firstMatchingClass(const std::string& className) {
    std::lock_guard lock(impl_->mutex);
    if (className != registry::kRootDomainClass || !impl_->rootDomainPresent) return {};
    impl_->outstanding[static_cast<uint32_t>(Node::rootDomain)] += 1;
    return RegistryEntry(this, static_cast<uint32_t>(Node::rootDomain));
}

void SimMac::releaseEntry(uint32_t handle) {
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->outstanding.find(handle);
    if (it == impl_->outstanding.end() || it->second <= 0) {
        impl_->overReleases += 1;
        return;
    }
    it->second -= 1;
}

std::optional<Value::Dictionary> SimMac::properties(const RegistryEntry& entry) {
    auto& m = *impl_;
    std::lock_guard lock(m.mutex);
    Node node = static_cast<Node>(entry.handle());
    if (!entry || m.propertiesFail.count(node)) return std::nullopt;
    Value::Dictionary d;
    if (node == Node::logo) {
        if (!m.logoPresent) return std::nullopt;
        if (m.virtualClock && m.readAdvanceNs > 0) m.virtualClock->advanceNs(m.readAdvanceNs);
        double duty = m.registerDutyNow(m.now());
        int64_t high = std::llround(std::clamp(duty, 0.0, 1.0) * kPwmPeriodTicks);
        d.set(registry::kHighPeriod, Value(high));
        d.set(registry::kLowPeriod, Value(kPwmPeriodTicks - high));
        d.set(registry::kEnabled, Value(int64_t(m.mode != 0 ? 1 : 0)));
        // 10 kHz as the little-endian blob the device tree carries.
        d.set(registry::kPwmFrequency, Value(Value::Bytes{0x10, 0x27, 0x00, 0x00}));
    } else if (node == Node::rootDomain) {
        if (!m.rootDomainPresent) return std::nullopt;
        d.set(registry::kClamshellState, Value(m.lidClosed));
    } else {
        return std::nullopt;
    }
    for (const auto& [key, value] : m.nodeOverrides) {
        if (key.first != node) continue;
        if (value)
            d.set(key.second, *value);
        else
            d.remove(key.second);
    }
    return d;
}

std::optional<Value> SimMac::property(const RegistryEntry& entry, const std::string& key) {
    auto all = properties(entry);
    if (!all) return std::nullopt;
    const Value* v = all->find(key);
    if (!v) return std::nullopt;
    return *v;
}

RegistryOpen SimMac::openUserClient(const RegistryEntry& entry, uint32_t type) {
    std::lock_guard lock(impl_->mutex);
    RegistryOpen open;
    if (!entry || static_cast<Node>(entry.handle()) != Node::rootDomain || type != 0 ||
        !impl_->rootDomainPresent) {
        open.status = static_cast<int32_t>(0xE00002C2); // bad argument
        return open;
    }
    if (impl_->openStatus != 0) {
        open.status = impl_->openStatus;
        return open;
    }
    uint32_t handle = impl_->nextConnection++;
    impl_->connections.insert(handle);
    open.status = 0;
    open.connection = RegistryConnection(this, handle);
    return open;
}

int32_t SimMac::callScalar(uint32_t connection, uint32_t selector, const std::vector<uint64_t>& inputs) {
    auto& m = *impl_;
    std::lock_guard lock(m.mutex);
    int32_t status = 0;
    if (!m.connections.count(connection))
        status = static_cast<int32_t>(0xE00002C1); // not open
    else if (m.callStatus != 0)
        status = m.callStatus;
    else if (selector != registry::kClamshellSleepSelector || inputs.size() != 1 || inputs[0] > 1)
        status = static_cast<int32_t>(0xE00002C2);
    if (status == 0) {
        m.clamshellSleepDisabled = inputs[0] == 1;
        m.writeFolderKey("clamshellSleepDisabled", Value(m.clamshellSleepDisabled));
        m.noteLedChange(*this);
    }
    m.scalarCalls.push_back({selector, inputs, status});
    return status;
}

void SimMac::closeConnection(uint32_t connection) {
    std::lock_guard lock(impl_->mutex);
    impl_->connections.erase(connection);
}

void SimMac::setLogoPresent(bool present) {
    std::lock_guard lock(impl_->mutex);
    impl_->catchUp(impl_->now());
    impl_->logoPresent = present;
    impl_->retarget(impl_->now(), true);
}

void SimMac::setLogoPathPresent(bool present) {
    std::lock_guard lock(impl_->mutex);
    impl_->logoPathPresent = present;
}

void SimMac::setRootDomainPresent(bool present) {
    std::lock_guard lock(impl_->mutex);
    impl_->rootDomainPresent = present;
}

void SimMac::setPropertiesReadFails(Node node, bool fails) {
    std::lock_guard lock(impl_->mutex);
    if (fails)
        impl_->propertiesFail.insert(node);
    else
        impl_->propertiesFail.erase(node);
}

void SimMac::overrideNodeProperty(Node node, const std::string& key, std::optional<Value> value) {
    std::lock_guard lock(impl_->mutex);
    impl_->nodeOverrides[{node, key}] = std::move(value);
}

void SimMac::setOpenStatus(int32_t status) {
    std::lock_guard lock(impl_->mutex);
    impl_->openStatus = status;
}

void SimMac::setCallStatus(int32_t status) {
    std::lock_guard lock(impl_->mutex);
    impl_->callStatus = status;
}

int SimMac::outstandingEntries() const {
    std::lock_guard lock(impl_->mutex);
    int n = 0;
    for (const auto& [handle, count] : impl_->outstanding)
        n += count;
    return n;
}

int SimMac::overReleases() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->overReleases;
}

int SimMac::openConnections() const {
    std::lock_guard lock(impl_->mutex);
    return static_cast<int>(impl_->connections.size());
}

std::vector<SimMac::ScalarCall> SimMac::scalarCalls() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->scalarCalls;
}

bool SimMac::clamshellSleepDisabled() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->clamshellSleepDisabled;
}

void SimMac::setReadAdvanceNs(int64_t ns) {
    std::lock_guard lock(impl_->mutex);
    impl_->readAdvanceNs = std::max<int64_t>(ns, 0);
}

// ---- the PWM device controller ----------------------------------------------------------------------------

class SimPwmController final : public PwmController {
public:
    explicit SimPwmController(SimMac& mac) : mac_(mac) {}

    bool setDutyCycle(uint64_t fixed) override {
        auto& m = *mac_.impl_;
        // Two writers at once is the fault the guard's single-writer rule prevents; count it before queuing
        // on the mutex.
        if (m.inFlight.fetch_add(1) > 0) m.overlaps.fetch_add(1);
        bool ok;
        {
            std::lock_guard lock(m.mutex);
            if (m.dutyRefused || !m.logoPresent) {
                ok = false;
            } else {
                double t = m.now();
                m.catchUp(t);
                double duty = std::min(static_cast<double>(fixed) / 4294967296.0, 1.0);
                m.registerDuty = duty;
                m.directHold = true;
                m.controllerWrites += 1;
                m.logDuty(t, duty, SimMac::DutyEvent::Source::controller);
                m.noteLedChange(mac_);
                ok = true;
            }
        }
        m.inFlight.fetch_sub(1);
        return ok;
    }

private:
    SimMac& mac_;
};

std::unique_ptr<PwmController> SimMac::makeController(const RegistryEntry& service) {
    std::lock_guard lock(impl_->mutex);
    if (impl_->pwmFail || !service || static_cast<Node>(service.handle()) != Node::logo ||
        !impl_->logoPresent)
        return nullptr;
    return std::make_unique<SimPwmController>(*this);
}

void SimMac::setPwmStepFails(std::optional<PwmStep> step) {
    std::lock_guard lock(impl_->mutex);
    impl_->pwmFail = step;
}

void SimMac::setDutyRefused(bool refused) {
    std::lock_guard lock(impl_->mutex);
    impl_->dutyRefused = refused;
}

void SimMac::setEchoes(Echoes echoes) {
    std::lock_guard lock(impl_->mutex);
    impl_->catchUp(impl_->now());
    impl_->echoes = echoes;
}

void SimMac::setEchoPeriod(double seconds, double jitterSeconds, uint64_t seed) {
    std::lock_guard lock(impl_->mutex);
    if (!(seconds > 0.001) || !std::isfinite(seconds)) return;
    impl_->catchUp(impl_->now());
    impl_->echoPeriod = seconds;
    impl_->echoJitter = std::isfinite(jitterSeconds) ? std::clamp(jitterSeconds, 0.0, seconds / 2) : 0.0;
    impl_->rng.seed(seed);
    impl_->nextEchoAt = impl_->now() + seconds;
}

void SimMac::setForeignWriter(std::optional<double> duty, double period) {
    std::lock_guard lock(impl_->mutex);
    double t = impl_->now();
    impl_->catchUp(t);
    if (duty && std::isfinite(*duty) && std::isfinite(period) && period > 0.0005) {
        impl_->foreignDuty = std::clamp(*duty, 0.0, 1.0);
        impl_->foreignPeriod = period;
        impl_->nextForeignAt = t;
    } else {
        impl_->foreignDuty.reset();
    }
}

std::vector<SimMac::DutyEvent> SimMac::dutyEvents() const {
    std::lock_guard lock(impl_->mutex);
    impl_->catchUp(impl_->now());
    return {impl_->dutyEvents.begin(), impl_->dutyEvents.end()};
}

void SimMac::clearDutyEvents() {
    std::lock_guard lock(impl_->mutex);
    impl_->catchUp(impl_->now());
    impl_->dutyEvents.clear();
}

int64_t SimMac::controllerWrites() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->controllerWrites;
}

int64_t SimMac::overlappingWrites() const {
    return impl_->overlaps.load();
}

} // namespace platform
