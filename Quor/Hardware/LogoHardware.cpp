// The brightness service's client and the logo properties built on it.
#include "Quor/Hardware/LogoHardware.h"

#include "Platform/Core/Platform.h"
#include "Platform/Machine/BrightnessService.h"
#include "Platform/Preferences/Preferences.h"

#include <cmath>

namespace quor::LogoHardware {

namespace bs = platform::brightness;
using platform::Value;

namespace {

// Builds the nested array of reals, one inner array per row, in which mappings are both sent to
// the service and stored in the preferences.
Value rowsValue(const Rows& rows) {
    Value::Array array;
    array.reserve(rows.size());
    for (const auto& row : rows) {
        Value::Array cells;
        for (double v : row) cells.emplace_back(v);
        array.emplace_back(std::move(cells));
    }
    return Value(std::move(array));
}

// "LEBacklightMode": the logo switched off or on.
constexpr int64_t kBacklightOff = 0;
constexpr int64_t kBacklightOn = 2;

Value eventValue(PowerStateEvent event) {
    return Value(static_cast<int64_t>(event));
}

// The property as rows of numbers; nullopt without a client, a value, or with another shape.
std::optional<Rows> table(const std::string& key) {
    auto c = client();
    if (!c) return std::nullopt;
    auto v = c->copy(key);
    if (!v) return std::nullopt;
    return v->asDoubleRows();
}

// A mapping the service can be given: enough rows of (input, nits), finite, inputs in order.
bool isUsableMapping(const Rows& rows) {
    if (rows.size() < 3) return false;
    for (size_t i = 0; i < rows.size(); ++i) {
        // The size is tested before the cells are read. NaN has to be refused here, because the
        // order test below is false for it and would let it through.
        if (rows[i].size() != 2 || !std::isfinite(rows[i][0]) || !std::isfinite(rows[i][1])) return false;
        // Equal neighbours are allowed, only a drop is refused: inputs 0, 50, 50 pass and 0, 50,
        // 40 do not.
        if (i > 0 && rows[i][0] < rows[i - 1][0]) return false;
    }
    return true;
}

} // namespace

std::optional<Value> Client::copy(const std::string& key) const {
    if (!object_->responds(bs::kCopyProperty)) return std::nullopt;
    return object_->copyProperty(key);
}

// False covers both a service without the call and one that did not take the value.
bool Client::set(const Value& value, const std::string& key) const {
    if (!object_->responds(bs::kSetProperty)) return false;
    return object_->setProperty(value, key);
}

// All or nothing as far as the ids go: the list is checked in full before the first write, so one
// bad id leaves every keyboard untouched.
void Client::setForKeyboards(const Value& value, const std::string& key) const {
    if (!object_->responds(bs::kSetKeyboardProperty)) return;
    auto ids = object_->copyKeyboardBacklightIDs();
    if (!ids) return;
    const Value::Array* list = ids->asArray();
    if (!list) return;
    std::vector<uint64_t> keyboards;
    for (const Value& id : *list) {
        // Only integers name a keyboard; a real or a negative number is not an id.
        if (!id.is(Value::Kind::Int)) return;
        auto n = id.asInteger();
        if (!n || *n < 0) return;
        keyboards.push_back(static_cast<uint64_t>(*n));
    }
    for (uint64_t id : keyboards) object_->setProperty(value, key, id);
}

// Made anew for each use from the services installed at that moment, so callers must be ready for
// nullopt at any time, also before any services exist.
std::optional<Client> client() {
    if (!platform::hasServices()) return std::nullopt;
    platform::BrightnessService* service = platform::services().brightness;
    if (!service) return std::nullopt;
    return Client(*service);
}

// The fallback curve for when no usable mapping was saved. Its inputs must stay in rising order;
// the last one is the largest 32-bit float, so the 1000 nits reached at 600 are also the level of
// the final row.
const Rows& measuredAppleMapping() {
    static const Rows rows{
        {0, 0},
        {0.10000000149011612, 12.5},
        {16.84000015258789, 12.5},
        {34.11999893188477, 28.6200008392334},
        {50, 45.369998931884766},
        {69.11000061035156, 65.5199966430664},
        {140, 150},
        {300, 300},
        {600, 1000},
        {3.4028234663852886e38, 1000},
    };
    return rows;
}

// The stored rows are checked again here because rememberAppleMapping() tests only how many there
// are, not their shape or order.
Rows appleMapping() {
    auto stored = platform::defaults().doubleRows("appleLogoMapping");
    if (stored && isUsableMapping(*stored)) return *stored;
    return measuredAppleMapping();
}

// The service's own mode wins; the preference answers only when there is no client, no value or no
// number.
bool isTurnedOff() {
    if (auto c = client())
        if (auto v = c->copy(bs::kBacklightMode))
            if (auto n = v->asNumber()) return platform::saturatingTruncate(*n) == kBacklightOff;
    return platform::defaults().boolFor("logoTurnedOff");
}

// Nullopt means the service could not tell, which a caller must not take for an open lid.
std::optional<bool> lidClosed() {
    auto c = client();
    if (!c) return std::nullopt;
    auto v = c->copy(bs::kClamshellState);
    if (!v) return std::nullopt;
    auto n = v->asNumber();
    if (!n) return std::nullopt;
    return *n != 0;
}

std::optional<double> currentNits() {
    auto c = client();
    if (!c) return std::nullopt;
    auto v = c->copy(bs::kPwmState);
    if (!v) return std::nullopt;
    const Value::Dictionary* state = v->asDictionary();
    if (!state) return std::nullopt;
    const Value* applied = state->find(bs::kAppliedNits);
    if (!applied) return std::nullopt;
    auto n = applied->asNumber();
    // Written as a negated comparison so that NaN is refused along with zero and negative levels.
    if (!n || !(*n > 0)) return std::nullopt;
    return n;
}

// Checks for the bounds that setFullRange(true) writes: no minimum above 12.5 and no maximum below
// 1000. A minimum row of 28.6 or a maximum row of 600 therefore means the limits are still in
// place. The negated comparisons make NaN fail too.
bool hasFullRange() {
    auto min = table(bs::kLuxToMinNits);
    auto max = table(bs::kLuxToMaxNits);
    if (!min || !max) return false;
    for (const auto& row : *min)
        if (row.size() != 2 || !(row[1] <= 12.5)) return false;
    for (const auto& row : *max)
        if (row.size() != 2 || !(row[1] >= 1000)) return false;
    return true;
}

void setLevel(double nits, bool apply) {
    // A non-finite level would become the service's whole mapping.
    if (!std::isfinite(nits)) return;
    auto c = client();
    if (!c) return;
    // Two rows with the same level make the mapping flat: 300 nits is sent as (0, 300) and
    // (3.4e38, 300), whatever the ambient light.
    c->set(rowsValue({{0, nits}, {3.4e38, nits}}), bs::kNitsMapping);
    // The event follows the mapping, so that the recompute finds the new rows. Without apply the
    // mapping is written but no recompute is asked for.
    if (apply) c->set(eventValue(PowerStateEvent::recompute), bs::kPowerStateEvent);
}

void restoreLevel(bool recompute) {
    auto c = client();
    if (!c) return;
    c->set(rowsValue(appleMapping()), bs::kNitsMapping);
    if (recompute) c->set(eventValue(PowerStateEvent::recompute), bs::kPowerStateEvent);
}

// Saves the service's mapping once and never overwrites it, since restoreLevel() depends on it.
void rememberAppleMapping() {
    auto& prefs = platform::defaults();
    if (prefs.hasObject("appleLogoMapping")) return;
    auto rows = table(bs::kNitsMapping);
    // The flat mapping from setLevel() has two rows, so this test keeps it from being saved as the
    // original curve.
    if (!rows || rows->size() < 3) return;
    prefs.set("appleLogoMapping", rowsValue(*rows));
}

// A spring that fails isSafe() for the given direction is replaced by the apple one as a whole;
// stiffness, damping and velocity are never mixed from both.
void setSpring(const quorkit::FadeSpring& spring, bool towardLit) {
    const quorkit::FadeSpring& used = spring.isSafe(towardLit) ? spring : quorkit::FadeSpring::apple;
    auto c = client();
    if (!c) return;
    c->set(Value(1.0), bs::kSpringMass);
    c->set(Value(used.stiffness), bs::kSpringStiffness);
    c->set(Value(used.damping), bs::kSpringDamping);
    c->set(Value(used.velocity), bs::kSpringVelocity);
}

// Puts the apple spring back before the event is sent, so that the light-up does not run on the
// pulse's spring. The zero fade duration is written only after that event.
void endPulse(bool switchOn) {
    setSpring(quorkit::FadeSpring::apple, true);
    auto c = client();
    if (!c) return;
    c->set(eventValue(PowerStateEvent::lightUp), bs::kPowerStateEvent);
    c->set(Value(0.0), bs::kFadeDuration);
    if (switchOn) c->set(Value(kBacklightOn), bs::kBacklightMode);
}

void setFadeDuration(double seconds) {
    if (auto c = client()) c->set(Value(seconds), bs::kFadeDuration);
}

void sendEvent(PowerStateEvent event) {
    if (auto c = client()) c->set(eventValue(event), bs::kPowerStateEvent);
}

void changeLight(double fadeSeconds, PowerStateEvent event) {
    auto c = client();
    if (!c) return;
    // The duration goes first, so that it is already set when the event arrives.
    c->set(Value(fadeSeconds), bs::kFadeDuration);
    c->set(eventValue(event), bs::kPowerStateEvent);
}

bool switchLogo(bool on) {
    auto c = client();
    return c && c->set(Value(on ? kBacklightOn : kBacklightOff), bs::kBacklightMode);
}

// The service gets the opposite of the flag, while the keyboards get true, and only when
// overriding. Ending the override writes true to the service and sends the keyboards nothing.
void setLidOverridden(bool overridden) {
    auto c = client();
    if (!c) return;
    c->set(Value(!overridden), bs::kClamshellUpdate);
    if (overridden) c->setForKeyboards(Value(true), bs::kClamshellUpdate);
}

} // namespace quor::LogoHardware
