// The brightness service and the LED's physics of the simulated Mac.

#include "Platform/Sim/SimMacState.h"

#include "Platform/Preferences/Preferences.h"

#include <algorithm>
#include <cmath>

namespace platform {

namespace {

// Full scale of the LED: nits are divided by it to give the duty, so 250 nits is a duty of 0.25.
constexpr double kMaxNits = 1000.0;

// Further columns are tolerated; interpolation uses the first two.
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
    // Rows are {lux, nits} in rising lux, the order simInterpolate relies on. At 110 lux, halfway
    // from 20 to 200, the lower limit is 20 + 0.5 * 20 = 30 nits.
    static const std::vector<std::vector<double>> rows = {
        {0, 12.5}, {20, 20}, {200, 40}, {1000, 80}, {10000, 150}};
    return rows;
}
const std::vector<std::vector<double>>& systemMaxTable() {
    static const std::vector<std::vector<double>> rows = {
        {0, 60}, {20, 150}, {200, 400}, {1000, 800}, {10000, 1000}};
    return rows;
}

// Keys that depend on the logo: without it, writes to them are refused and reads give nullopt,
// except for kClamshellState, which can still be read.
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
    // One pass over the rows, keeping the last usable one as the left end of the segment; the
    // first column must rise. Left of the first row and right of the last the end values hold, so
    // nothing is extrapolated. Without a usable row the result is nullopt.
    const std::vector<double>* previous = nullptr;
    for (const auto& row : rows) {
        if (!isPair(row)) continue;
        if (!previous) {
            if (x <= row[0]) return row[1];
        } else if (x <= row[0]) {
            double span = row[0] - (*previous)[0];
            // x is known to lie right of the previous row, so the span is positive unless a NaN is
            // involved, which the negated comparison catches.
            if (!(span > 0)) return row[1];
            double f = (x - (*previous)[0]) / span;
            return (*previous)[1] + f * (row[1] - (*previous)[1]);
        }
        previous = &row;
    }
    if (!previous) return std::nullopt;
    return (*previous)[1];
}

// Maps the elapsed share of a fade to the share of the way covered, by solving a damped spring.
// The result may pass 1 while a weakly damped spring overshoots. Both ends are pinned, so a fade
// starts and ends exactly on its levels; a NaN fraction counts as 0.
double simSpringProgress(const SimSpring& s, double fraction) {
    if (!(fraction > 0)) return 0;
    if (fraction >= 1) return 1;
    const bool usable = std::isfinite(s.mass) && std::isfinite(s.stiffness) && std::isfinite(s.damping) &&
                        std::isfinite(s.velocity) && s.mass > 0 && s.stiffness > 0 && s.damping >= 0;
    // A spring that cannot be solved gives a straight line instead of an error.
    if (!usable) return fraction;
    // w0 is the natural angular frequency and zeta the damping ratio: below 1 the spring swings,
    // above 1 it creeps. Mass 1, stiffness 100 and damping 20 give w0 = 10 and zeta = 20 / (2 *
    // 10) = 1.
    const double w0 = std::sqrt(s.stiffness / s.mass);
    const double zeta = s.damping / (2 * std::sqrt(s.stiffness * s.mass));
    // Time to settle within 0.1 %, from the slowest decay rate.
    double rate;
    // The narrow band around 1 gets its own case because wd and r1 - r2, the divisors of the other
    // two solutions, both go to zero there.
    if (zeta < 1 - 1e-6)
        rate = zeta * w0;
    else if (zeta <= 1 + 1e-6)
        rate = w0 / 1.5; // the (1 + w0 t) factor of critical damping
    else
        rate = w0 * (zeta - std::sqrt(zeta * zeta - 1));
    if (!(rate > 1e-9)) return fraction; // an undamped spring never settles
    // Stretches the fade over the settling time, so the spring gives the shape and the fade time
    // the length. At a rate of 5 the settling time is 6.908 / 5 = 1.38 s, and fraction 0.5 looks
    // at 0.69 s.
    const double u = fraction * (std::log(1000.0) / rate);
    // x is the distance from the target: -1 at the start and 0 at rest, hence progress 1 + x. The
    // three branches solve the same equation for this start and velocity.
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
        // From the start conditions a + b = x0 and a * r1 + b * r2 = v0.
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
    // Overshoot within the scale is kept: from 200 to 400 nits, y = 1.1 gives 420. The clamp only
    // cuts what would leave 0 to kMaxNits.
    return std::clamp(fadeFrom + (fadeTo - fadeFrom) * y, 0.0, kMaxNits);
}

// The duty the service would drive by itself, whatever a foreign writer has put in the register.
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
        // The window runs half a period past the end of the fade, so an echo falling just after it
        // can still write the final level.
        return fading && t <= fadeStart + fadeLength + echoPeriod / 2;
    }
    return false;
}

void SimMac::Impl::logDuty(double at, double duty, DutyEvent::Source source) {
    dutyEvents.push_back({at, duty, source});
    // Only the newest 65536 events are kept, which bounds the memory of a long run.
    if (dutyEvents.size() > 65536) dutyEvents.pop_front();
}

// Plays the service's rewrites and the foreign writer up to t, in time order.
void SimMac::Impl::catchUp(double t) {
    // The interval varies by up to echoJitter either way; with no jitter, rng is not drawn from at
    // all.
    auto jittered = [this] {
        if (!(echoJitter > 0)) return echoPeriod;
        std::uniform_real_distribution<double> d(-echoJitter, echoJitter);
        return echoPeriod + d(rng);
    };
    // Foreign writes long before t are overwritten by later ones: a virtual jump of hours is not replayed.
    if (foreignDuty && t - nextForeignAt > 1.0)
        nextForeignAt += std::floor((t - nextForeignAt - 0.1) / foreignPeriod) * foreignPeriod;
    // Nothing runs between calls, so the events due since the last one are played here. Each round
    // takes the earlier of the next echo and the next foreign write, until both lie after t.
    for (;;) {
        // Without a foreign writer its time is infinity, so the branch that reads foreignDuty is
        // never taken.
        double tf = foreignDuty ? nextForeignAt : std::numeric_limits<double>::infinity();
        // Echoes that would change nothing (nobody else wrote the duty, or the service is not ramping) are
        // skipped up to the next foreign write, keeping their phase.
        bool idle = echoes == Echoes::never || !directHold ||
                    (echoes == Echoes::whileRamping && !echoActiveAt(nextEchoAt) &&
                     (!fading || nextEchoAt > fadeStart + fadeLength));
        double limit = std::min(tf, t);
        if (idle && nextEchoAt <= limit) {
            // Adds whole periods: with a limit of 10, a period of 2 and an echo due at 7,
            // ceil(1.5) = 2 periods lead to 11. An echo due at 8 would land on 10 itself, so the
            // next line moves it on to 12.
            nextEchoAt += std::ceil((limit - nextEchoAt) / echoPeriod) * echoPeriod;
            if (nextEchoAt <= limit) nextEchoAt += echoPeriod;
        }
        double te = nextEchoAt;
        double next = std::min(te, tf);
        if (next > t) break;
        // On a tie the service writes first and the foreign value stays on top.
        if (te <= tf) {
            if (directHold && echoActiveAt(te)) {
                registerDuty = serviceDutyAt(te);
                logDuty(te, registerDuty, DutyEvent::Source::echo);
            }
            // Counted from the planned time and not from t, so a late call does not shift the
            // rhythm.
            nextEchoAt = te + jittered();
        } else {
            registerDuty = *foreignDuty;
            // From here the register keeps what was written instead of following the service,
            // until retarget clears the flag. An echo replaces the value but leaves the flag set.
            directHold = true;
            logDuty(tf, registerDuty, DutyEvent::Source::foreign);
            nextForeignAt = tf + foreignPeriod;
        }
    }
}

double SimMac::Impl::registerDutyNow(double t) {
    // Has to come first: a foreign write due by t may set directHold and so decide which value is
    // returned.
    catchUp(t);
    if (!directHold) return serviceDutyAt(t);
    return registerDuty;
}

double SimMac::Impl::restrict(double nits) const {
    // With the built-in tables, 110 lux allows 30 to 275 nits, so 10 becomes 30 and 500 becomes
    // 275. A table without a usable row sets no limit, and where the two cross, the upper one
    // wins.
    auto lo = simInterpolate(minTable, lux);
    auto hi = simInterpolate(maxTable, lux);
    if (lo) nits = std::max(nits, *lo);
    if (hi) nits = std::min(nits, *hi);
    return std::clamp(nits, 0.0, kMaxNits);
}

double SimMac::Impl::shownTarget() const {
    // Darkness skips restrict, whose lower limit would lift 0 back to some light, 12.5 nits at 0
    // lux.
    if (!logoPresent || mode == 0 || !lit || serviceSeesClosed) return 0;
    return restrict(levelNits);
}

void SimMac::Impl::recomputeLevel() {
    // mapping holds {input, nits} rows. A new mapping or input has no effect on levelNits until
    // this runs; with no usable row the level is 0.
    auto nits = simInterpolate(mapping, brightnessInput);
    levelNits = nits ? std::clamp(*nits, 0.0, kMaxNits) : 0;
}

// The LED heads for what it should show: at once, or along the last fade time and spring.
void SimMac::Impl::retarget(double t, bool instant) {
    // Must run before the fade fields change, or echoes due earlier would be worked out from the
    // new fade.
    catchUp(t);
    // A fade that is cut short hands over the level it has reached, so the next one starts without
    // a jump.
    double current = nitsAt(t);
    double target = shownTarget();
    directHold = false; // the service writes its own level again
    // A fade time of 0 also switches at once, so the fadeLength set below is above 0 and nitsAt
    // can divide by it.
    if (instant || !(nextFadeDuration > 0) || current == target) {
        fading = false;
        fadeTo = target;
        return;
    }
    fading = true;
    fadeFrom = current;
    fadeTo = target;
    fadeStart = t;
    // Length and spring are copied, so later writes of either shape the next fade and not the one
    // under way.
    fadeLength = nextFadeDuration;
    fadeSpring = spring;
}

void SimMac::Impl::loadTables() {
    daemonStarts += 1;
    // Starting from the built-in limits keeps a table that has left the domain from surviving a
    // restart. The light itself does not move: new limits count from the next retarget.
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
    // The order of these checks matters: an unanswered selector beats everything, and an override
    // beats the simulated value even without a logo. An override of nullopt makes the key look
    // absent.
    if (m.unanswered.count(brightness::kCopyProperty)) return std::nullopt;
    if (auto o = m.propertyOverrides.find(key); o != m.propertyOverrides.end()) return o->second;
    if (!m.logoPresent && isLedKey(key) && key != brightness::kClamshellState) return std::nullopt;
    double t = m.now();
    if (key == brightness::kBacklightMode) return Value(m.mode);
    if (key == brightness::kClamshellState) return Value(m.lidClosed);
    if (key == brightness::kPwmState) {
        // Reports the service's own level, so a foreign write to the register does not show here.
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
        // Refused writes are logged too, marked as not accepted; only an unanswered selector
        // leaves no trace.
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
            // Echoes due before t must still see the old mode, which serviceDutyAt reads; the
            // catchUp inside retarget would come too late.
            m.catchUp(t);
            // Any other whole number is stored as 2, so writing 1 reads back as 2.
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
            // Only recompute looks the level up again; lightUp and goDark work with the last one.
            // Any other number is accepted but leaves the light alone.
            if (event == brightness::PowerStateEvent::recompute) {
                m.lit = true;
                // Goes before retarget, which reads levelNits through shownTarget.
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
            // What the service has been told about the lid, kept apart from lidClosed, which
            // kClamshellState reports; the two may differ.
            m.serviceSeesClosed = *closed;
            m.retarget(t, true);
            accepted = record(true);
        } else if (key == brightness::kNitsMapping) {
            auto rows = value.asDoubleRows();
            // all_of is true for an empty list, hence the separate test. One short row refuses the
            // whole table and the old mapping stays.
            if (!rows || rows->empty() || !std::all_of(rows->begin(), rows->end(), isPair))
                return record(false);
            m.mapping = *rows; // takes effect at the next event 1
            accepted = record(true);
        } else if (key == brightness::kSpringMass || key == brightness::kSpringStiffness ||
                   key == brightness::kSpringDamping || key == brightness::kSpringVelocity) {
            if (!number) return record(false);
            // The number is not checked: a mass of 0 is accepted, and simSpringProgress then falls
            // back to a straight line.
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
        // Reached by accepted writes only, since each refusal has returned by now; the mutex is
        // still held.
        m.noteLedChange(*this);
    }
    return accepted;
}

void SimMac::setProperty(const Value& value, const std::string& key, uint64_t keyboardId) {
    auto& m = *impl_;
    std::lock_guard lock(m.mutex);
    // The write is only logged, no light changes. As nothing is returned, a refusal shows only in
    // writes().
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
    // Keyboard writes and refused ones are left out; order and repeats are kept.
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
    // nullopt is stored as an answer of its own; clearPropertyOverride is what brings the
    // simulated value back.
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
    // A negative, infinite or NaN value is ignored and the old one stays. The light follows at the
    // next retarget, not here.
    if (std::isfinite(lux) && lux >= 0) impl_->lux = lux;
}

void SimMac::setBrightnessInput(double input) {
    std::lock_guard lock(impl_->mutex);
    // Counts only once recomputeLevel runs again, on the recompute event.
    if (std::isfinite(input) && input >= 0) impl_->brightnessInput = input;
}

void SimMac::restartBrightnessDaemon() {
    std::lock_guard lock(impl_->mutex);
    // Mode, level and a fade under way carry on; only the tables and the start count change.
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
    // Fixed at the last retarget, so a lux change since then is not in it.
    led.targetNits = m.fadeTo;
    led.levelNits = m.levelNits;
    led.fading = !m.fadeOver(t);
    // With no fade recorded this is the present time, not the end of an older fade.
    led.fadeEndsAt = m.fading ? m.fadeStart + m.fadeLength : t;
    // Plays the events due by now, so reading the LED can also add to dutyEvents. While a foreign
    // value is held, the duty need not match appliedNits.
    led.duty = m.registerDutyNow(t);
    led.enabled = m.logoPresent && m.mode != 0;
    led.spring = m.spring;
    led.fadeDuration = m.nextFadeDuration;
    return led;
}

} // namespace platform
