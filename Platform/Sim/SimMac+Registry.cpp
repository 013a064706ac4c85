// The I/O registry of the simulated Mac: the logo node and the power-management root domain, their
// properties, handle counts and the root domain's user client (the lid-closed sleep switch).

#include "Platform/Sim/SimMacState.h"

#include <algorithm>
#include <cmath>

namespace platform {

// ---- the I/O registry -------------------------------------------------------------------------------------

RegistryEntry SimMac::entryAtPath(const std::string& path) {
    std::lock_guard lock(impl_->mutex);
    // The path can be hidden on its own while the logo exists; firstMatchingName still finds the
    // node then.
    if (path != registry::kLogoPath || !impl_->logoPresent || !impl_->logoPathPresent) return {};
    // Each entry handed out adds one to its node's count, and releaseEntry takes it off again.
    // outstandingEntries therefore shows entries that were never released.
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
    // A release without a matching entry is tallied separately and the count stays at 0, so it
    // can't hide a leak elsewhere in the sum.
    if (it == impl_->outstanding.end() || it->second <= 0) {
        impl_->overReleases += 1;
        return;
    }
    it->second -= 1;
}

// Builds the node's dictionary afresh from the current state on each call. It returns nothing for
// an empty entry, a node set to fail, or a node that is no longer present, even if the entry was
// obtained earlier.
std::optional<Value::Dictionary> SimMac::properties(const RegistryEntry& entry) {
    auto& m = *impl_;
    std::lock_guard lock(m.mutex);
    Node node = static_cast<Node>(entry.handle());
    if (!entry || m.propertiesFail.count(node)) return std::nullopt;
    Value::Dictionary d;
    if (node == Node::logo) {
        if (!m.logoPresent) return std::nullopt;
        // Makes a read take time on the virtual clock. The clock moves before the duty is sampled,
        // so the values belong to the end of the read.
        if (m.virtualClock && m.readAdvanceNs > 0) m.virtualClock->advanceNs(m.readAdvanceNs);
        double duty = m.registerDutyNow(m.now());
        // The duty becomes a share of the period in ticks: 0.25 gives a quarter high and three
        // quarters low. Taking low as the remainder keeps the sum exact after rounding.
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
    // Overrides come last so that they win over the computed values. One without a value removes
    // the key, which imitates a missing property.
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
    // Goes through the full read, so simulated failures, overrides and read time apply to a single
    // property as well. properties() takes the mutex itself, so none is taken here.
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
    // A configured status is returned only for a request that is otherwise valid; a bad argument
    // is reported first.
    if (impl_->openStatus != 0) {
        open.status = impl_->openStatus;
        return open;
    }
    uint32_t handle = impl_->nextConnection++;
    // The handle must be in this set for callScalar to accept it; closeConnection takes it out.
    impl_->connections.insert(handle);
    open.status = 0;
    open.connection = RegistryConnection(this, handle);
    return open;
}

// Checks run from connection to configured failure to arguments, and the first that applies sets
// the status. The size is tested before inputs[0] is read, so an empty input list is refused
// without touching it.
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
        // An input of 1 disables lid-closed sleep and 0 allows it again.
        m.clamshellSleepDisabled = inputs[0] == 1;
        // Writes the new value to the folder too, so that the stored state follows the switch.
        m.writeFolderKey("clamshellSleepDisabled", Value(m.clamshellSleepDisabled));
        m.noteLedChange(*this);
    }
    // Refused calls are logged as well, each with its status.
    m.scalarCalls.push_back({selector, inputs, status});
    return status;
}

// An unknown handle is ignored. Closing doesn't change the sleep switch, which keeps its last
// value.
void SimMac::closeConnection(uint32_t connection) {
    std::lock_guard lock(impl_->mutex);
    impl_->connections.erase(connection);
}

void SimMac::setLogoPresent(bool present) {
    std::lock_guard lock(impl_->mutex);
    // The time before the change is settled while the old presence still holds; retarget then
    // works from the new one.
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
    // An empty value is stored as an order to remove the property; it doesn't cancel an earlier
    // override.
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

// Adds up the counts over all nodes, so 0 means that each entry handed out has been released.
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
    // Negative values become 0, which turns the advance off. It has an effect only while a virtual
    // clock is in use.
    impl_->readAdvanceNs = std::max<int64_t>(ns, 0);
}

} // namespace platform
