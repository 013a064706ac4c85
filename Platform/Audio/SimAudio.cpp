/*
 * Simulates a sound system in memory: devices, process taps, aggregates and IOProcs live in maps
 * guarded by one mutex, and sound is rendered from AudioSource objects. The property, create,
 * destroy, start and stop calls first pass through enter(), which logs them and applies the faults
 * and holds that fail() and hold() have queued. Sound moves in fragments: a loop timer or
 * deliver() renders one under the lock for the running IOProcs, then post() queues each block on
 * its own SerialQueue once the lock is let go. A caller creates a tap, then an aggregate naming
 * its uid, then an IOProc, and then starts it. The record permission at the end is separate and
 * answers its requests when told to.
 */
#include "Platform/Audio/SimAudio.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <utility>

namespace platform {

namespace {

// Yields a single uid in spite of the list it reads: the first non-empty string under `key`.
// Entries that are not dictionaries, or whose uid is missing, not a string or empty, are passed
// over. A null or non-array `list` gives an empty string, which the caller takes as "no tap
// named".
std::string uidsOf(const Value* list, const char* key) {
    std::string out;
    if (!list || !list->asArray()) return out;
    for (const Value& entry : *list->asArray()) {
        const auto* dict = entry.asDictionary();
        const Value* uid = dict ? dict->find(key) : nullptr;
        if (uid && uid->asString()) out = *uid->asString();
        if (!out.empty()) break;
    }
    return out;
}

} // namespace

// ---- SimAudioLatch

bool SimAudioLatch::waitUntilHeld(double realSeconds) {
    // The predicate is tested before waiting, so a call that is already held returns true at once.
    // False means the time ran out with nobody blocked; a caller that was held and has already
    // left does not count.
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::duration<double>(realSeconds), [&] { return held_ > 0; });
}

bool SimAudioLatch::held() const {
    std::lock_guard lock(mutex_);
    return held_ > 0;
}

// Opens the latch for good: `released_` is not set back, so callers held now go on and later ones
// pass straight through hold().
void SimAudioLatch::release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
}

// Runs on the thread of the simulated call and blocks it until release(). `held_` counts the
// callers inside at this moment, and the first notify is what wakes waitUntilHeld(). There is no
// time-out, so a latch that is not released keeps its caller blocked.
void SimAudioLatch::hold() {
    std::unique_lock lock(mutex_);
    ++held_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_; });
    --held_;
}

SimBuffer SimBuffer::floats(const std::vector<float>& samples, uint32_t channels) {
    SimBuffer buffer;
    buffer.channels = channels;
    buffer.bytes.resize(samples.size() * sizeof(float));
    // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
    if (!samples.empty()) std::memcpy(buffer.bytes.data(), samples.data(), buffer.bytes.size());
    return buffer;
}

// ---- SimAudio

SimAudio::SimAudio(MainLoop& loop)
    : loop_(loop), listeners_(loop), systemOutput_(std::make_shared<SilenceSource>()) {
    // The two built-in devices sit under fixed ids, so they can be addressed without a lookup.
    // With a null `input`, the microphone delivers silence until setDevice() gives it a source.
    devices_[kSpeakers] = SimAudioDevice{.uid = "BuiltInSpeakerDevice",
                                         .outputChannels = 2,
                                         .latency = 24,
                                         .safetyOffset = 48,
                                         .bufferFrameSize = 512,
                                         .streamLatency = 0,
                                         .input = nullptr};
    devices_[kMicrophone] =
        SimAudioDevice{.uid = "BuiltInMicrophoneDevice", .inputChannels = 1, .input = nullptr};
}

SimAudio::~SimAudio() {
    *alive_ = false;
    // The ticker and the slots are moved out under the lock but cancelled and released after it.
    // Were a release to wait for a block that is itself calling in here, holding the mutex would
    // deadlock both. Clearing `*alive_` first turns a tick that still arrives into a no-op.
    TimerHandle ticker;
    std::vector<std::shared_ptr<IOProcSlot>> slots;
    {
        std::lock_guard lock(mutex_);
        ticker = std::move(ticker_);
        for (auto& [id, proc] : procs_)
            slots.push_back(proc.slot);
        procs_.clear();
    }
    ticker.cancel();
    for (auto& slot : slots)
        slot->release();
}

// Logs the call, then lets the queued faults act on it, oldest first. One call uses up at most one
// latch and one failure status, so it can be held and then fail as well. With fail(start, A, 1)
// and fail(start, B, 1) queued, the first start returns A and leaves the second fault untouched;
// the next start returns B.
int32_t SimAudio::enter(SimAudioCall call, const std::string& text, uint32_t selector) {
    std::shared_ptr<SimAudioLatch> latch;
    int32_t status = audio::kNoError;
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(text);
        for (auto it = faults_.begin(); it != faults_.end(); ++it) {
            // A fault with selector 0 matches the call whatever its selector; another value must
            // match exactly.
            if (it->call != call || (it->selector != 0 && it->selector != selector)) continue;
            if (it->latch) {
                if (latch) continue;
                latch = it->latch;
            } else {
                if (status) continue;
                status = it->status;
            }
            // Only positive counts run down. A negative one stays negative, so that fault lasts
            // until clearFaults().
            if (it->remaining > 0) --it->remaining;
        }
        std::erase_if(faults_, [](const Fault& f) { return f.remaining == 0; });
    }
    // Blocking happens without the mutex, so other threads can go on using the simulation, and
    // release the latch, while this call hangs. The local shared_ptr keeps the latch alive even if
    // its fault has been erased meanwhile.
    if (latch) latch->hold();
    return status;
}

int32_t SimAudio::getProperty(AudioObjectId object, const PropertyAddress& address, PropertyValue& out) {
    const std::string text = "getProperty " + std::to_string(object) + " " +
                             audio::fourCCText(address.selector) + " " + audio::fourCCText(address.scope);
    if (int32_t status = enter(SimAudioCall::getProperty, text, address.selector)) return status;
    std::lock_guard lock(mutex_);
    return readProperty(object, address, out);
}

// Works out the format afresh at each use, so a tap follows changes of the default output. A
// format from setTapFormat() overrides this for all taps. Otherwise a default output at 44100 Hz
// gives a stereo tap 44100 Hz and 2 channels, and a missing device or a rate that is not positive
// gives 48000 Hz. The caller holds mutex_.
StreamFormat SimAudio::tapFormatLocked(const Tap& tap) const {
    if (tapFormat_) return *tapFormat_;
    double rate = 48000;
    auto output = devices_.find(defaultOutput_);
    if (output != devices_.end() && output->second.sampleRate > 0) rate = output->second.sampleRate;
    return StreamFormat::float32(rate, tap.description.mono ? 1 : 2);
}

// Looks the id up as system object, device, stream, tap and aggregate, in that order. An id found
// nowhere gives kBadObject; a known object without the property gives kUnknownProperty. The caller
// holds mutex_, and `out` is left alone on failure.
int32_t SimAudio::readProperty(AudioObjectId object, const PropertyAddress& a, PropertyValue& out) const {
    using namespace audio;
    if (object == kSystemObject) {
        switch (a.selector) {
        case kDefaultOutputDevice:
            out = uint32_t(defaultOutput_);
            return kNoError;
        case kDefaultInputDevice:
            out = uint32_t(defaultInput_);
            return kNoError;
        case kDevices: {
            std::vector<AudioObjectId> ids;
            for (const auto& [id, device] : devices_)
                ids.push_back(id);
            for (const auto& [id, aggregate] : aggregates_)
                ids.push_back(id);
            out = std::move(ids);
            return kNoError;
        }
        default:
            return kUnknownProperty;
        }
    }
    if (auto it = devices_.find(object); it != devices_.end()) {
        const SimAudioDevice& d = it->second;
        const bool output = a.scope == kScopeOutput;
        switch (a.selector) {
        case kTransportType:
            out = d.transport;
            return kNoError;
        case kDeviceUID:
            out = d.uid;
            return kNoError;
        case kNominalSampleRate:
            // Written as a negation so that NaN is refused along with zero and negative rates.
            // Rendering does not fail on such a device but falls back to 48000 Hz.
            if (!(d.sampleRate > 0)) return kUnspecified;
            out = d.sampleRate;
            return kNoError;
        case kStreams: {
            std::vector<AudioObjectId> streams;
            // A stream's id is its device's with the top bit set: one stream per direction.
            if (a.scope == kScopeInput && d.inputChannels > 0) streams.push_back(object | 0x80000000u);
            // The output stream uses the next bit down, so device 5 has input stream 0x80000005
            // and output stream 0x40000005.
            if (output && d.outputChannels > 0) streams.push_back(object | 0x40000000u);
            out = std::move(streams);
            return kNoError;
        }
        case kLatency:
            out = output ? d.latency : 0u;
            return kNoError;
        case kSafetyOffset:
            out = output ? d.safetyOffset : 0u;
            return kNoError;
        case kBufferFrameSize:
            out = d.bufferFrameSize;
            return kNoError;
        default:
            return kUnknownProperty;
        }
    }
    // Either of the two top bits marks a stream id, and masking them off gives the device. This
    // test comes before the tap and aggregate lookups, so their ids must stay below 0x40000000.
    if (object & 0xc0000000u) {
        auto device = devices_.find(object & 0x3fffffffu);
        if (device != devices_.end() && a.selector == kLatency) {
            out = (object & 0x40000000u) ? device->second.streamLatency : 0u;
            return kNoError;
        }
        return device == devices_.end() ? kBadObject : kUnknownProperty;
    }
    if (auto it = taps_.find(object); it != taps_.end()) {
        switch (a.selector) {
        case kTapFormat:
            out = tapFormatLocked(it->second);
            return kNoError;
        case kDeviceUID:
            out = it->second.description.uuid;
            return kNoError;
        default:
            return kUnknownProperty;
        }
    }
    if (auto it = aggregates_.find(object); it != aggregates_.end()) {
        // asDictionary() cannot be null here, because createAggregateDevice() refuses a
        // description that is not a dictionary.
        const Value* uid = it->second.description.asDictionary()->find(kAggregateUID);
        auto tap = taps_.find(it->second.tap);
        switch (a.selector) {
        case kDeviceUID:
            out = uid && uid->asString() ? *uid->asString() : std::string();
            return kNoError;
        case kNominalSampleRate:
            out = tap != taps_.end() ? tapFormatLocked(tap->second).sampleRate : 48000.0;
            return kNoError;
        case kStreams:
            out = a.scope == kScopeInput ? std::vector<AudioObjectId>{object | 0x80000000u}
                                         : std::vector<AudioObjectId>{};
            return kNoError;
        default:
            return kUnknownProperty;
        }
    }
    return kBadObject;
}

int32_t SimAudio::createProcessTap(const TapDescription& description, AudioObjectId& tap) {
    if (int32_t status = enter(SimAudioCall::createProcessTap, "createProcessTap " + description.name))
        return status;
    std::lock_guard lock(mutex_);
    // An aggregate finds its tap by uuid, so a tap without one could not be used.
    if (description.uuid.empty()) return audio::kIllegalOperation;
    // Taps, aggregates and devices from addDevice() draw their ids from one rising counter, so
    // they do not collide and a destroyed object's id is not handed out again.
    tap = nextObject_++;
    taps_[tap] = Tap{description};
    return audio::kNoError;
}

int32_t SimAudio::destroyProcessTap(AudioObjectId tap) {
    if (int32_t status = enter(SimAudioCall::destroyProcessTap, "destroyProcessTap " + std::to_string(tap)))
        return status;
    std::lock_guard lock(mutex_);
    // An aggregate built on this tap keeps the stale id. From then on it reports 48000 Hz and its
    // IOProcs get empty buffer lists.
    return taps_.erase(tap) ? audio::kNoError : audio::kBadObject;
}

int32_t SimAudio::createAggregateDevice(const Value& description, AudioObjectId& device) {
    const auto* dict = description.asDictionary();
    const Value* name = dict ? dict->find(audio::kAggregateName) : nullptr;
    const std::string text =
        std::string("createAggregateDevice ") + (name && name->asString() ? *name->asString() : "");
    if (int32_t status = enter(SimAudioCall::createAggregateDevice, text)) return status;
    // Checked only after enter(), so a malformed request is still logged and can still be held or
    // made to fail.
    if (!dict) return audio::kIllegalOperation;
    std::lock_guard lock(mutex_);
    Aggregate aggregate{description, 0, false};
    // Only the first named tap counts. No uid at all makes an aggregate without a tap (id 0),
    // while a uid that matches no tap is refused with kBadObject before an id is used up.
    const std::string tapUid = uidsOf(dict->find(audio::kAggregateTaps), audio::kSubUID);
    for (const auto& [id, tap] : taps_)
        if (!tapUid.empty() && tap.description.uuid == tapUid) aggregate.tap = id;
    if (!tapUid.empty() && aggregate.tap == 0) return audio::kBadObject;
    // A master uid that matches no current device is not an error; `hasMaster` just stays false.
    // The flag matters only while setSilentTapClock() is on, and it is not worked out again when
    // devices come or go.
    if (const Value* master = dict->find(audio::kAggregateMaster); master && master->asString())
        for (const auto& [id, d] : devices_)
            if (d.uid == *master->asString()) aggregate.hasMaster = true;
    device = nextObject_++;
    aggregates_[device] = std::move(aggregate);
    return audio::kNoError;
}

int32_t SimAudio::destroyAggregateDevice(AudioObjectId device) {
    if (int32_t status =
            enter(SimAudioCall::destroyAggregateDevice, "destroyAggregateDevice " + std::to_string(device)))
        return status;
    std::lock_guard lock(mutex_);
    if (!aggregates_.erase(device)) return audio::kBadObject;
    return audio::kNoError;
}

int32_t SimAudio::createIOProc(AudioObjectId device, SerialQueue& queue, IOBlock block, IOProcId& proc) {
    if (int32_t status = enter(SimAudioCall::createIOProc, "createIOProc " + std::to_string(device)))
        return status;
    std::lock_guard lock(mutex_);
    if (!devices_.count(device) && !aggregates_.count(device)) return audio::kBadObject;
    if (!block) return audio::kIllegalOperation;
    proc = nextProc_++;
    // The new IOProc is idle until start(). The slot is shared because deliveries already queued
    // still need it after the IOProc is erased.
    procs_[proc] = Proc{device, std::make_shared<IOProcSlot>(queue, std::move(block)), false};
    return audio::kNoError;
}

int32_t SimAudio::destroyIOProc(AudioObjectId device, IOProcId proc) {
    if (int32_t status = enter(SimAudioCall::destroyIOProc, "destroyIOProc " + std::to_string(device)))
        return status;
    std::shared_ptr<IOProcSlot> slot;
    {
        std::lock_guard lock(mutex_);
        auto it = procs_.find(proc);
        // An IOProc is known by its id and device together; the right id with the wrong device is
        // refused.
        if (it == procs_.end() || it->second.device != device) return audio::kBadObject;
        slot = it->second.slot;
        procs_.erase(it);
    }
    // Released without the lock, for the same reason as in the destructor. The ticker is looked at
    // afterwards, since this may have been the last running IOProc.
    slot->release();
    updateTicking();
    return audio::kNoError;
}

int32_t SimAudio::start(AudioObjectId device, IOProcId proc) {
    if (int32_t status = enter(SimAudioCall::start, "start " + std::to_string(device))) return status;
    {
        std::lock_guard lock(mutex_);
        auto it = procs_.find(proc);
        if (it == procs_.end() || it->second.device != device) return audio::kBadObject;
        // The device may have been removed since createIOProc(), so its existence is checked
        // again.
        if (!devices_.count(device) && !aggregates_.count(device)) return audio::kBadObject;
        // A second start of a running IOProc succeeds without beginning a new run. begin() happens
        // under the lock, so no fragment can be rendered between it and `running` turning true.
        if (!it->second.running) it->second.slot->begin();
        it->second.running = true;
    }
    updateTicking();
    return audio::kNoError;
}

int32_t SimAudio::stop(AudioObjectId device, IOProcId proc) {
    if (int32_t status = enter(SimAudioCall::stop, "stop " + std::to_string(device))) return status;
    std::shared_ptr<IOProcSlot> slot;
    {
        std::lock_guard lock(mutex_);
        auto it = procs_.find(proc);
        if (it == procs_.end() || it->second.device != device) return audio::kBadObject;
        // Clearing the flag under the lock keeps later fragments from including this IOProc; end()
        // then deals with the slot outside it. Stopping an idle IOProc succeeds too, and the
        // device need not exist any more.
        it->second.running = false;
        slot = it->second.slot;
    }
    slot->end();
    updateTicking();
    return audio::kNoError;
}

Connection SimAudio::addListener(AudioObjectId object, const PropertyAddress& address,
                                 std::function<void()> onChange) {
    // Bypasses enter(): adding a listener is not logged and cannot be held or made to fail.
    return listeners_.add(object, address, std::move(onChange));
}

AudioObjectId SimAudio::addDevice(SimAudioDevice device) {
    std::lock_guard lock(mutex_);
    const AudioObjectId id = nextObject_++;
    devices_[id] = std::move(device);
    return id;
}

// Defaults that pointed here become 0 without telling the listeners. IOProcs on the device stay
// registered, but rendering passes over them.
void SimAudio::removeDevice(AudioObjectId device) {
    std::lock_guard lock(mutex_);
    devices_.erase(device);
    if (defaultOutput_ == device) defaultOutput_ = 0;
    if (defaultInput_ == device) defaultInput_ = 0;
}

void SimAudio::removeAllDevices() {
    std::lock_guard lock(mutex_);
    devices_.clear();
    defaultOutput_ = defaultInput_ = 0;
}

// Replaces the whole description, or adds a device under an id of the caller's choosing. Listeners
// are not told.
void SimAudio::setDevice(AudioObjectId device, SimAudioDevice description) {
    std::lock_guard lock(mutex_);
    devices_[device] = std::move(description);
}

void SimAudio::setDefaultOutput(AudioObjectId device) {
    {
        std::lock_guard lock(mutex_);
        // Setting the same device again notifies nobody. On a real change the lock is let go
        // before notify(), so a listener that asks for the default can take the mutex and sees the
        // new value.
        if (defaultOutput_ == device) return;
        defaultOutput_ = device;
    }
    listeners_.notify(audio::kSystemObject, audio::kDefaultOutputDevice);
}

void SimAudio::setDefaultInput(AudioObjectId device) {
    {
        std::lock_guard lock(mutex_);
        if (defaultInput_ == device) return;
        defaultInput_ = device;
    }
    listeners_.notify(audio::kSystemObject, audio::kDefaultInputDevice);
}

void SimAudio::setSystemOutput(std::shared_ptr<AudioSource> source) {
    std::lock_guard lock(mutex_);
    // Null becomes silence, so rendering can use `systemOutput_` without a null check.
    systemOutput_ = source ? std::move(source) : std::make_shared<SilenceSource>();
}

void SimAudio::setTapFormat(std::optional<StreamFormat> format) {
    std::lock_guard lock(mutex_);
    tapFormat_ = format;
}

// `times` is how many matching calls fail: 0 queues nothing and a negative number has no limit.
void SimAudio::fail(SimAudioCall call, int32_t status, int times, uint32_t selector) {
    std::lock_guard lock(mutex_);
    if (times != 0) faults_.push_back(Fault{call, selector, status, times, nullptr});
}

// Queues a latch that matching calls will block on, and shares it with the caller, who can wait
// for a call to arrive and then release it. With `times` 0 the latch is returned but no call
// reaches it.
std::shared_ptr<SimAudioLatch> SimAudio::hold(SimAudioCall call, int times, uint32_t selector) {
    auto latch = std::make_shared<SimAudioLatch>();
    std::lock_guard lock(mutex_);
    if (times != 0) faults_.push_back(Fault{call, selector, 0, times, latch});
    return latch;
}

void SimAudio::clearFaults() {
    std::lock_guard lock(mutex_);
    // Drops what is queued for future calls. A call already blocked stays blocked until its latch
    // is released.
    faults_.clear();
}

void SimAudio::setSilentTapClock(bool silent) {
    std::lock_guard lock(mutex_);
    silentTapClock_ = silent;
}

void SimAudio::setAutoDeliver(bool on) {
    {
        std::lock_guard lock(mutex_);
        autoDeliver_ = on;
    }
    updateTicking();
}

// Brings the timer in line with the state: it runs only while automatic delivery is on and some
// IOProc is running. Calling it again without a change does nothing, so it can follow each event
// that might matter. It takes mutex_ itself, so callers must have let go of it.
void SimAudio::updateTicking() {
    // Declared before the lock so that it is destroyed after it, locals being destroyed in reverse
    // order.
    TimerHandle stopped;
    std::lock_guard lock(mutex_);
    bool anyRunning = false;
    for (const auto& [id, proc] : procs_)
        anyRunning = anyRunning || proc.running;
    if (autoDeliver_ && anyRunning) {
        // The weak pointer covers a tick that comes after the simulation is gone, and the flag one
        // that comes while it is being destroyed.
        if (!ticker_.active())
            ticker_ = loop_.repeating(kFragmentSeconds, [this, alive = std::weak_ptr<bool>(alive_)] {
                if (auto a = alive.lock(); a && *a) tick();
            });
    } else {
        stopped = std::move(ticker_); // cancelled after the lock is let go
    }
}

void SimAudio::tick() {
    std::vector<Delivery> deliveries;
    {
        std::lock_guard lock(mutex_);
        deliveries = renderFragmentLocked();
    }
    post(std::move(deliveries));
}

// Renders sound by hand, whether or not automatic delivery is on. The time is rounded to whole
// fragments: 2.4 fragments' worth gives 2, 2.6 gives 3, and less than half a fragment gives
// nothing. Rounding also absorbs a quotient that lands just under a whole number. The lock is let
// go between fragments, so a stop() from another thread takes effect part-way.
void SimAudio::deliver(double seconds) {
    if (!(seconds > 0)) return;
    const auto fragments = size_t(std::llround(seconds / kFragmentSeconds));
    for (size_t i = 0; i < fragments; ++i) {
        std::vector<Delivery> deliveries;
        {
            std::lock_guard lock(mutex_);
            deliveries = renderFragmentLocked();
        }
        post(std::move(deliveries));
    }
}

// Builds one delivery for each running IOProc that has something to hear, but queues nothing
// itself. An empty buffer list still leads to a call of the block; `continue` means no call at all
// for this fragment. The caller holds mutex_.
std::vector<SimAudio::Delivery> SimAudio::renderFragmentLocked() {
    std::vector<Delivery> out;
    // A source heard by several IOProcs is rendered once per fragment, so each hears the same sound.
    std::map<std::pair<AudioSource*, uint32_t>, std::shared_ptr<const std::vector<SimBuffer>>> rendered;
    auto render = [&](const std::shared_ptr<AudioSource>& source, double rate, uint32_t channels) {
        // Two IOProcs on stereo taps share one buffer list; a mono tap beside them has another
        // channel count and gets a render of its own.
        auto key = std::make_pair(source.get(), channels);
        if (auto it = rendered.find(key); it != rendered.end()) return it->second;
        // For a fragment of 0.01 s, 48000 Hz gives 480 frames, which is 960 samples in stereo.
        const auto frames = size_t(std::llround(rate * kFragmentSeconds));
        std::vector<float> samples(frames * channels);
        source->render(samples, channels);
        auto list = std::make_shared<const std::vector<SimBuffer>>(1, SimBuffer::floats(samples, channels));
        rendered.emplace(key, list);
        return list;
    };
    for (auto& [id, proc] : procs_) {
        if (!proc.running) continue;
        std::shared_ptr<const std::vector<SimBuffer>> list;
        if (auto d = devices_.find(proc.device); d != devices_.end()) {
            const SimAudioDevice& device = d->second;
            if (device.inputChannels == 0) {
                list = std::make_shared<const std::vector<SimBuffer>>();
            } else {
                static const std::shared_ptr<AudioSource> silence = std::make_shared<SilenceSource>();
                list = render(device.input ? device.input : silence,
                              device.sampleRate > 0 ? device.sampleRate : 48000, device.inputChannels);
            }
        } else if (auto a = aggregates_.find(proc.device); a != aggregates_.end()) {
            // With the silent tap clock set, an aggregate without a master gets no callbacks, not
            // even empty ones.
            if (silentTapClock_ && !a->second.hasMaster) continue;
            auto tap = taps_.find(a->second.tap);
            if (tap == taps_.end()) {
                list = std::make_shared<const std::vector<SimBuffer>>();
            } else {
                const StreamFormat format = tapFormatLocked(tap->second);
                const double rate = format.sampleRate > 0 ? format.sampleRate : 48000;
                list = render(systemOutput_, rate, std::max<uint32_t>(format.channelsPerFrame, 1));
            }
        } else {
            continue;
        }
        // The run number is read under the same lock as `running`, so it belongs to the run this
        // fragment was rendered for, even if the IOProc is stopped and started before the queue
        // gets to it.
        out.push_back(Delivery{proc.slot, proc.slot->run(), std::move(list)});
    }
    return out;
}

// Sends the given buffers as they are to the running IOProcs on `device`, past rendering and the
// silent tap clock. The buffers are copied once, and the deliveries share that copy.
void SimAudio::deliverBuffers(AudioObjectId device, const std::vector<SimBuffer>& buffers) {
    std::vector<Delivery> deliveries;
    {
        std::lock_guard lock(mutex_);
        auto list = std::make_shared<const std::vector<SimBuffer>>(buffers);
        for (auto& [id, proc] : procs_)
            if (proc.running && proc.device == device)
                deliveries.push_back({proc.slot, proc.slot->run(), list});
    }
    post(std::move(deliveries));
}

void SimAudio::post(std::vector<Delivery> deliveries) {
    for (Delivery& d : deliveries) {
        // The queue is fetched before `d` is moved into the closure, which leaves `d.slot` empty.
        SerialQueue& queue = d.slot->queue();
        queue.async([d = std::move(d)] {
            std::vector<AudioBuffer> list;
            list.reserve(d.buffers->size());
            // Each AudioBuffer points into bytes owned by the closure, so the pointers hold only
            // while the block runs. A `noData` buffer passes a null pointer but still its full
            // byte size.
            for (const SimBuffer& b : *d.buffers)
                list.push_back({b.channels, uint32_t(b.bytes.size()), b.noData ? nullptr : b.bytes.data()});
            d.slot->call(d.run, list);
        });
    }
}

std::vector<std::string> SimAudio::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

void SimAudio::clearCalls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

size_t SimAudio::processTaps() const {
    std::lock_guard lock(mutex_);
    return taps_.size();
}

size_t SimAudio::aggregateDevices() const {
    std::lock_guard lock(mutex_);
    return aggregates_.size();
}

size_t SimAudio::runningIOProcs() const {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& [id, proc] : procs_)
        n += proc.running ? 1 : 0;
    return n;
}

size_t SimAudio::ioProcs() const {
    std::lock_guard lock(mutex_);
    return procs_.size();
}

std::optional<TapDescription> SimAudio::tapDescription(AudioObjectId tap) const {
    std::lock_guard lock(mutex_);
    auto it = taps_.find(tap);
    if (it == taps_.end()) return std::nullopt;
    return it->second.description;
}

std::optional<Value> SimAudio::aggregateDescription(AudioObjectId device) const {
    std::lock_guard lock(mutex_);
    auto it = aggregates_.find(device);
    if (it == aggregates_.end()) return std::nullopt;
    return it->second.description;
}

// ---- SimRecordPermission

RecordPermission::Status SimRecordPermission::status() {
    std::lock_guard lock(mutex_);
    return status_;
}

void SimRecordPermission::request(std::function<void(bool)> answer) {
    bool decided;
    bool granted;
    {
        std::lock_guard lock(mutex_);
        ++requests_;
        decided = status_ != Status::notDetermined;
        granted = status_ == Status::authorized;
        // An undecided request waits here for answer(). One without a callback is counted in
        // `requests_` but has nothing to wait for.
        if (!decided && answer) pending_.push_back(std::move(answer));
    }
    // When the status is already decided, the callback runs at once on the caller's thread. It
    // runs outside the lock, so it may call back into this object.
    if (decided && answer) answer(granted);
}

// Changes only what later calls see. Requests already pending go on waiting for answer().
void SimRecordPermission::setStatus(Status status) {
    std::lock_guard lock(mutex_);
    status_ = status;
}

void SimRecordPermission::answer(bool granted) {
    std::vector<std::function<void(bool)>> waiting;
    {
        std::lock_guard lock(mutex_);
        status_ = granted ? Status::authorized : Status::denied;
        // Taking the whole list under the lock means each waiting callback runs once. A request
        // made from inside a callback finds the status decided and is answered directly.
        waiting.swap(pending_);
    }
    for (auto& fn : waiting)
        fn(granted);
}

size_t SimRecordPermission::pendingRequests() const {
    std::lock_guard lock(mutex_);
    return pending_.size();
}

size_t SimRecordPermission::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

} // namespace platform
