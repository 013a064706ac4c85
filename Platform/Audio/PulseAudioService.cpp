/*
 * Implements the audio service on a PulseAudio server, through one context on libpulse's threaded
 * loop. Reads about server devices send a set of questions and block the caller until the loop's
 * callbacks have filled a snapshot; taps, aggregates and IOProcs are local records under a mutex.
 * A started IOProc gets a record stream whose samples go from the loop's thread into a ring, and a
 * pump thread then posts a drain to the IOProc's queue, which calls the block. Changed defaults
 * arrive by subscription, move the tap streams and notify the listeners. Blocking calls must stay
 * off the loop's thread, which has to answer them.
 */
#include "Platform/Audio/PulseAudioService.h"

#include "Platform/Audio/AudioListeners.h"
#include "Platform/Audio/IOProcSlot.h"
#include "Platform/Audio/SampleRing.h"

#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace platform {

namespace {

// Object ids: ours (taps, aggregates) count up from 16; the server's sinks and sources keep their index in
// a range of their own; a device's stream is the device's id with a direction bit.
constexpr AudioObjectId kSinkBase = 0x01000000;
constexpr AudioObjectId kSourceBase = 0x02000000;
// Sink 5 is 0x01000005, source 5 is 0x02000005, and the output stream of that sink is 0x41000005.
// The scheme relies on server indexes fitting in the low 24 bits.
constexpr AudioObjectId kIndexMask = 0x00ffffff;
constexpr AudioObjectId kOutputStream = 0x40000000;
constexpr AudioObjectId kInputStream = 0x80000000;

// Compares all the upper bits, so a stream id with its direction bit set is not a sink;
// getProperty strips that bit before it asks.
bool isSink(AudioObjectId id) {
    return (id & ~kIndexMask) == kSinkBase;
}
bool isSource(AudioObjectId id) {
    return (id & ~kIndexMask) == kSourceBase;
}

struct DeviceInfo {
    uint32_t index = 0;
    std::string name;
    bool internal = false;
    bool hardware = false;
    bool monitor = false;
    uint32_t rate = 0;
    uint32_t channels = 0;
    pa_usec_t latency = 0;
    pa_usec_t configuredLatency = 0;

    // The internal form factor is tested before the hardware flag. Hardware without that form
    // factor is reported as unknown rather than guessed, and a device without the flag counts as
    // virtual.
    uint32_t transport() const {
        if (internal) return audio::kTransportBuiltIn;
        return hardware ? audio::kTransportUnknown : audio::kTransportVirtual;
    }
    uint32_t latencyFrames() const {
        // Both figures are in microseconds, and the configured one stands in when the measured one
        // is zero. 20000 us at 48000 Hz gives 960 frames.
        const pa_usec_t us = latency > 0 ? latency : configuredLatency;
        return uint32_t(std::llround(double(us) * double(rate) / 1e6));
    }
};

// What one round of questions to the server found.
struct Snapshot {
    std::string defaultSink;
    std::string defaultSource;
    uint32_t serverRate = 0;
    std::vector<DeviceInfo> sinks;
    std::vector<DeviceInfo> sources; // monitors included, marked

    // The lookups return pointers into this snapshot's own vectors, so a result must not be used
    // after the snapshot is gone or its lists have changed. Null means the server did not list
    // such a device.
    const DeviceInfo* sink(uint32_t index) const {
        for (const auto& s : sinks)
            if (s.index == index) return &s;
        return nullptr;
    }
    const DeviceInfo* source(uint32_t index) const {
        for (const auto& s : sources)
            if (s.index == index) return &s;
        return nullptr;
    }
    const DeviceInfo* sinkNamed(const std::string& name) const {
        for (const auto& s : sinks)
            if (s.name == name) return &s;
        return nullptr;
    }
    const DeviceInfo* sourceNamed(const std::string& name) const {
        for (const auto& s : sources)
            if (s.name == name) return &s;
        return nullptr;
    }
    // Falls back from the default sink's rate to the server's default rate and then to 48000, so a
    // tap gets a nonzero rate even on a machine without a sink.
    uint32_t outputRate() const {
        if (const DeviceInfo* s = sinkNamed(defaultSink); s && s->rate > 0) return s->rate;
        return serverRate > 0 ? serverRate : 48000;
    }
};

bool formFactorInternal(const pa_proplist* properties) {
    // A missing property list or a device that states no form factor counts as not internal.
    const char* factor = properties ? pa_proplist_gets(properties, PA_PROP_DEVICE_FORM_FACTOR) : nullptr;
    return factor && std::string(factor) == "internal";
}

// One question in flight: the server's callbacks fill it on the loop's thread; the asking thread waits.
struct Question {
    std::mutex mutex;
    std::condition_variable answered;
    // Answers still due. ask() sets this before the loop can run a callback, and zero or less ends
    // its wait.
    int outstanding = 0;
    // Sticks once set: one failed answer spoils the whole round, because a partial snapshot is not
    // handed out.
    bool failed = false;
    Snapshot snapshot;

    // Takes the mutex itself, and the mutex is not recursive, so a callback that has written to
    // the snapshot must let go of its own lock before calling this.
    void finishOne(bool ok) {
        std::lock_guard lock(mutex);
        if (!ok) failed = true;
        --outstanding;
        answered.notify_all();
    }
};

} // namespace

// One running IOProc on the server: the record stream, its ring and the pump that wakes the IOProc's queue.
struct PulseStream {
    PulseStream(std::shared_ptr<IOProcSlot> s, uint32_t ch, size_t fragment, size_t ringSamples)
        : slot(std::move(s)), channels(ch), fragmentFrames(fragment), ring(ringSamples),
          scratch(fragment * ch) {}

    ~PulseStream() {
        // After disconnect the pump has already been joined and nothing is left to stop.
        if (!pump.joinable()) return;
        if (pump.get_id() == std::this_thread::get_id())
            pump.detach();
        else
            stopPump();
    }

    std::shared_ptr<IOProcSlot> slot;
    // The slot's run number these samples belong to. start() writes it before the pump thread
    // exists and it does not change later, so drain may read it without a lock.
    uint64_t run = 0;
    const uint32_t channels;
    // The largest number of frames handed to the block in one call; scratch is sized for exactly
    // this many.
    const size_t fragmentFrames;
    // Set for tap streams, before the stream enters the table of IOProcs where the loop's thread
    // looks at it.
    bool followsDefaultSink = false;
    pa_stream* stream = nullptr; // the loop's lock guards it
    SampleRing ring;
    std::vector<float> scratch; // the IOProc's queue only
    // A counter rather than a flag: the pump sleeps only while the value equals the one it read
    // before looking at the ring, so a wake that comes in between is not lost.
    std::atomic<uint32_t> wakes{0};
    // True while a drain waits in the queue, which keeps a slow queue from piling up one drain for
    // every fragment that arrives.
    std::atomic<bool> drainQueued{false};
    std::atomic<bool> stopping{false};
    std::thread pump;

    // State of the connection, for the starting thread.
    std::mutex stateMutex;
    std::condition_variable stateChanged;
    pa_stream_state_t state = PA_STREAM_UNCONNECTED;

    // The server's thread: copy, wake, nothing else.
    static void onRead(pa_stream* s, size_t, void* self) {
        auto* me = static_cast<PulseStream*>(self);
        const void* data = nullptr;
        size_t bytes = 0;
        while (pa_stream_readable_size(s) > 0) {
            // Zero bytes means nothing is buffered, and then there is nothing to drop. A hole has
            // a size but no data; it still has to be dropped, or the next peek would return it
            // again.
            if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) break;
            if (data) me->ring.write(data, bytes / sizeof(float)); // a hole (no data) is skipped
            pa_stream_drop(s);
        }
        // Raised after the writes, so a pump that sees the new count also sees the samples.
        me->wakes.fetch_add(1, std::memory_order_release);
        me->wakes.notify_one();
    }

    static void onState(pa_stream* s, void* self) {
        auto* me = static_cast<PulseStream*>(self);
        std::lock_guard lock(me->stateMutex);
        me->state = pa_stream_get_state(s);
        me->stateChanged.notify_all();
    }

    void startPump(std::shared_ptr<PulseStream> self) {
        // The thread keeps only a weak reference. A strong one would make the stream own a thread
        // that in turn keeps the stream alive.
        pump = std::thread([this, self = std::weak_ptr<PulseStream>(self)] {
            while (!stopping.load(std::memory_order_acquire)) {
                const uint32_t seen = wakes.load(std::memory_order_acquire);
                // Less than one whole frame is not worth a drain. The exchange claims the flag, so
                // a drain is posted only if none was already waiting.
                if (ring.available() >= channels && !drainQueued.exchange(true)) {
                    // The posted drain holds a strong reference, so the stream lives until it has
                    // run. If the queue refuses the work, the flag is cleared and a later wake can
                    // try again.
                    if (auto strong = self.lock())
                        if (!slot->queue().async([strong] { strong->drain(); })) drainQueued = false;
                }
                // Looked at again because stopPump may have raised the counter before it was read
                // above. The wait would then compare against the final value and nothing would end
                // it.
                if (stopping.load(std::memory_order_acquire)) break;
                wakes.wait(seen, std::memory_order_acquire);
            }
        });
    }

    void stopPump() {
        // The flag goes first and the counter second: a pump that reads the new count is then sure
        // to see the flag as well. A second call does nothing harmful, as the thread is no longer
        // joinable.
        stopping.store(true, std::memory_order_release);
        wakes.fetch_add(1, std::memory_order_release);
        wakes.notify_all();
        if (pump.joinable()) pump.join();
    }

    // The IOProc's queue: whole frames, at most one fragment per call.
    void drain() {
        // Cleared before the ring is read. Samples that arrive during the loop may then queue
        // another drain, which at worst finds the ring empty; clearing at the end could leave
        // samples lying until the next wake.
        drainQueued.store(false, std::memory_order_release);
        while (true) {
            // With 1000 stereo samples waiting and fragments of 480 frames, the block gets 480
            // frames and then 20. An odd sample of an unfinished frame stays in the ring.
            const size_t frames = std::min(ring.available() / channels, fragmentFrames);
            if (frames == 0) break;
            const size_t samples = ring.read(scratch.data(), frames * channels);
            const AudioBuffer buffer{channels, uint32_t(samples * sizeof(float)), scratch.data()};
            // The slot ignores the call if this run has ended, while the loop still empties the
            // ring.
            slot->call(run, AudioBufferList(&buffer, 1));
        }
    }
};

// The state behind the service. The loop's lock guards libpulse objects, `mutex` guards the tables
// and `stateMutex` the context's state. The callbacks hold this object's raw address, so it must
// not move while the loop runs.
struct PulseAudioService::Impl {
    Impl(MainLoop& loop, Options o) : options(std::move(o)), listeners(loop) {}

    Options options;
    AudioListeners listeners;
    pa_threaded_mainloop* mainloop = nullptr;
    pa_context* context = nullptr;
    // Set on the loop's thread and read by others without a lock. Nothing clears it: after a lost
    // connection, calls that need the server report kNotRunning.
    std::atomic<bool> lost{false}; // the connection failed or ended

    std::mutex stateMutex;
    std::condition_variable stateChanged;
    pa_context_state_t contextState = PA_CONTEXT_UNCONNECTED;

    // Loop thread only: the defaults last seen, to tell a change of default from other server changes.
    std::string seenSink, seenSource;
    // False until the first server answer, which serves as the baseline and so notifies nobody.
    bool seenDefaults = false;

    // Ours. Never lock the loop while holding this mutex (the loop's thread takes it under the loop's lock).
    mutable std::mutex mutex;
    struct Tap {
        TapDescription description;
        StreamFormat format;
    };
    struct Aggregate {
        std::string uid;
        // An id, not a pointer, since the tap may be destroyed first. The aggregate then still
        // exists, but its sample rate is unspecified and starting it fails.
        AudioObjectId tap = 0;
    };
    struct Proc {
        AudioObjectId device;
        std::shared_ptr<IOProcSlot> slot;
        // Null while stopped. The table shares ownership with whoever is starting or stopping the
        // stream, so it can be taken out under the mutex and closed after the unlock.
        std::shared_ptr<PulseStream> running;
    };
    std::map<AudioObjectId, Tap> taps;
    std::map<AudioObjectId, Aggregate> aggregates;
    std::map<IOProcId, Proc> procs;
    // Taps and aggregates share this counter, so one id is never in both tables, and the id of a
    // destroyed object is not handed out again.
    AudioObjectId nextObject = 16;
    IOProcId nextProc = 1;
    // Samples lost by streams that are already disconnected; droppedSamples() adds those of the
    // running ones.
    std::atomic<size_t> droppedBefore{0};

    // ---- connection

    static void onContextState(pa_context* c, void* self) {
        auto* me = static_cast<Impl*>(self);
        const pa_context_state_t state = pa_context_get_state(c);
        if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) me->lost = true;
        std::lock_guard lock(me->stateMutex);
        me->contextState = state;
        me->stateChanged.notify_all();
    }

    static void onSubscription(pa_context* c, pa_subscription_event_type_t type, uint32_t, void* self) {
        if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SERVER) return;
        // The event does not say what changed, so the server's details are fetched and compared
        // with the last ones. Dropping our reference to the operation does not cancel it.
        if (pa_operation* op = pa_context_get_server_info(c, &Impl::onServerChanged, self))
            pa_operation_unref(op);
    }

    static void onServerChanged(pa_context* c, const pa_server_info* info, void* self) {
        auto* me = static_cast<Impl*>(self);
        if (!info) return;
        const std::string sink = info->default_sink_name ? info->default_sink_name : "";
        const std::string source = info->default_source_name ? info->default_source_name : "";
        // The first answer only fills the seen names; without this test, every connection would
        // begin with a false report of changed defaults.
        const bool first = !me->seenDefaults;
        const bool sinkChanged = !first && sink != me->seenSink;
        const bool sourceChanged = !first && source != me->seenSource;
        me->seenDefaults = true;
        me->seenSink = sink;
        me->seenSource = source;
        if (sinkChanged) {
            // The tap hears what the machine plays: follow the new default sink's monitor.
            std::lock_guard lock(me->mutex);
            for (auto& [id, proc] : me->procs) {
                // Microphone streams stay on their device. A stream pointer is null until
                // connectStream has made it, and again after disconnect.
                if (!proc.running || !proc.running->followsDefaultSink || !proc.running->stream) continue;
                const uint32_t index = pa_stream_get_index(proc.running->stream);
                // libpulse gives no valid index before the stream is ready, and the server could
                // not be told which stream to move.
                if (index == PA_INVALID_INDEX) continue;
                if (pa_operation* op = pa_context_move_source_output_by_name(c, index, "@DEFAULT_MONITOR@",
                                                                             nullptr, nullptr))
                    pa_operation_unref(op);
            }
        }
        // Told after the table's mutex is released and the moves have been requested. The
        // listeners themselves run later, on the main loop.
        if (sinkChanged) me->listeners.notify(audio::kSystemObject, audio::kDefaultOutputDevice);
        if (sourceChanged) me->listeners.notify(audio::kSystemObject, audio::kDefaultInputDevice);
    }

    // Builds the loop and the context, waits for the connection and then subscribes. Until the
    // loop starts no other thread touches the context, so the first steps need no lock. A failure
    // returns with the pieces in place, and the destructor frees them.
    bool connect(std::string* error) {
        mainloop = pa_threaded_mainloop_new();
        if (!mainloop) return fail(error, "no memory for the sound server's loop");
        pa_threaded_mainloop_set_name(mainloop, "velaquor-pulse");
        context = pa_context_new(pa_threaded_mainloop_get_api(mainloop), options.clientName.c_str());
        if (!context) return fail(error, "no memory for the sound server's context");
        // Must be set before connecting: the initial unconnected state is not a good one to the
        // wait below, which would take it for a refusal if the first change were missed.
        pa_context_set_state_callback(context, &Impl::onContextState, this);
        // An empty server name is passed as null, which selects the user's default. NOAUTOSPAWN
        // keeps libpulse from starting a server where none runs, so the failure is reported
        // instead.
        if (pa_context_connect(context, options.server.empty() ? nullptr : options.server.c_str(),
                               PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return fail(error, pa_strerror(pa_context_errno(context)));
        if (pa_threaded_mainloop_start(mainloop) < 0)
            return fail(error, "the sound server's loop did not start");
        {
            std::unique_lock lock(stateMutex);
            // Ends on ready or on failure. A negative timeout is raised to zero, so the state is
            // then tested without any real wait.
            const bool settled = stateChanged.wait_for(
                lock, std::chrono::duration<double>(std::max(options.connectTimeout, 0.0)),
                [&] { return contextState == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(contextState); });
            if (!settled) return fail(error, "no answer from the sound server in time");
            if (contextState != PA_CONTEXT_READY) {
                // The state callback takes stateMutex while the loop's lock is held. Taking the
                // loop's lock with stateMutex still held would reverse that order and could
                // deadlock.
                lock.unlock();
                pa_threaded_mainloop_lock(mainloop);
                std::string why = pa_strerror(pa_context_errno(context));
                pa_threaded_mainloop_unlock(mainloop);
                return fail(error, why);
            }
        }
        pa_threaded_mainloop_lock(mainloop);
        // Subscribed before the first server info is requested: a default that changes in between
        // then raises an event instead of slipping past the baseline.
        pa_context_set_subscribe_callback(context, &Impl::onSubscription, this);
        if (pa_operation* op = pa_context_subscribe(context, PA_SUBSCRIPTION_MASK_SERVER, nullptr, nullptr))
            pa_operation_unref(op);
        if (pa_operation* op = pa_context_get_server_info(context, &Impl::onServerChanged, this))
            pa_operation_unref(op);
        pa_threaded_mainloop_unlock(mainloop);
        return true;
    }

    static bool fail(std::string* error, std::string why) {
        if (error) *error = std::move(why);
        return false;
    }

    ~Impl() {
        // No loop means that connect failed at its first step or was never called, and there is
        // nothing to undo.
        if (!mainloop) return;
        std::vector<std::shared_ptr<PulseStream>> streams;
        std::vector<std::shared_ptr<IOProcSlot>> slots;
        {
            // Everything is moved out under the mutex and closed after it, because disconnect
            // takes the loop's lock and releasing a slot may wait for a running block.
            std::lock_guard lock(mutex);
            for (auto& [id, proc] : procs) {
                if (proc.running) streams.push_back(proc.running);
                slots.push_back(proc.slot);
            }
            procs.clear();
        }
        for (auto& s : streams)
            disconnect(*s);
        for (auto& slot : slots)
            slot->release();
        // The loop must be stopped without its lock held, as stopping waits for its thread. From
        // here on this thread is alone with the context and needs no lock.
        pa_threaded_mainloop_stop(mainloop);
        if (context) {
            // Disconnecting may still call onContextState, whose members are alive until this
            // destructor's body has ended.
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
        pa_threaded_mainloop_free(mainloop);
    }

    // ---- questions

    // Sends every question at once and waits for all answers, at most the call time-out.
    int32_t ask(Snapshot& out) {
        if (lost) return audio::kNotRunning;
        auto question = std::make_shared<Question>();
        std::vector<pa_operation*> ops;
        pa_threaded_mainloop_lock(mainloop);
        // Set with the loop's lock held, so no callback can count down before the total is in
        // place.
        question->outstanding = 3;
        ops.push_back(pa_context_get_server_info(context, &onServerInfo, question.get()));
        ops.push_back(pa_context_get_sink_info_list(context, &onSinkInfo, question.get()));
        ops.push_back(pa_context_get_source_info_list(context, &onSourceInfo, question.get()));
        pa_threaded_mainloop_unlock(mainloop);
        // A question that could not be sent gets no callback. Counting it as a failed answer
        // spares the caller a wait until the deadline.
        for (pa_operation* op : ops)
            if (!op) question->finishOne(false);

        std::unique_lock lock(question->mutex);
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                   std::chrono::duration<double>(options.callTimeout));
        bool answered = false;
        // Waits in slices of 50 ms, since a lost connection sets `lost` without signalling this
        // condition variable. A dead server is thus noticed long before a generous time-out ends.
        while (true) {
            answered = question->outstanding <= 0;
            if (answered || lost || std::chrono::steady_clock::now() >= deadline) break;
            question->answered.wait_for(lock, std::chrono::milliseconds(50));
        }
        // Released before the loop's lock is taken, because the callbacks lock the question while
        // the loop's lock is held.
        lock.unlock();
        // Cancelled under the loop's lock, no callback can run after this; the question may then go.
        pa_threaded_mainloop_lock(mainloop);
        // Needed after a full set of answers too: the last callback may still be inside finishOne,
        // and getting the loop's lock means that it has returned.
        for (pa_operation* op : ops) {
            if (!op) continue;
            if (!answered) pa_operation_cancel(op);
            pa_operation_unref(op);
        }
        pa_threaded_mainloop_unlock(mainloop);
        // `out` is written only after a complete round, so every error leaves the caller's
        // snapshot as it was.
        if (!answered) return lost ? audio::kNotRunning : audio::kTimedOut;
        if (question->failed) return lost ? audio::kNotRunning : audio::kUnspecified;
        out = std::move(question->snapshot);
        return audio::kNoError;
    }

    static void onServerInfo(pa_context*, const pa_server_info* info, void* q) {
        auto* question = static_cast<Question*>(q);
        // A null info is the server's way to report failure; it still counts as an answer, so the
        // wait can end.
        if (info) {
            std::lock_guard lock(question->mutex);
            question->snapshot.defaultSink = info->default_sink_name ? info->default_sink_name : "";
            question->snapshot.defaultSource = info->default_source_name ? info->default_source_name : "";
            question->snapshot.serverRate = info->sample_spec.rate;
        }
        question->finishOne(info != nullptr);
    }

    // Called once for each sink with eol 0 and then once more with eol positive at the end or
    // negative on error. Only that last call counts as the answer; until then the list is
    // incomplete.
    static void onSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* q) {
        auto* question = static_cast<Question*>(q);
        if (eol) return question->finishOne(eol > 0);
        if (!info) return;
        DeviceInfo d;
        d.index = info->index;
        d.name = info->name ? info->name : "";
        d.internal = formFactorInternal(info->proplist);
        d.hardware = info->flags & PA_SINK_HARDWARE;
        d.rate = info->sample_spec.rate;
        d.channels = info->sample_spec.channels;
        d.latency = info->latency;
        d.configuredLatency = info->configured_latency;
        std::lock_guard lock(question->mutex);
        question->snapshot.sinks.push_back(std::move(d));
    }

    static void onSourceInfo(pa_context*, const pa_source_info* info, int eol, void* q) {
        auto* question = static_cast<Question*>(q);
        if (eol) return question->finishOne(eol > 0);
        if (!info) return;
        DeviceInfo d;
        d.index = info->index;
        d.name = info->name ? info->name : "";
        d.internal = formFactorInternal(info->proplist);
        d.hardware = info->flags & PA_SOURCE_HARDWARE;
        // Monitors stay in the snapshot with this mark. The property code hides them, so what the
        // machine plays is not offered as a microphone.
        d.monitor = info->monitor_of_sink != PA_INVALID_INDEX;
        d.rate = info->sample_spec.rate;
        d.channels = info->sample_spec.channels;
        d.latency = info->latency;
        d.configuredLatency = info->configured_latency;
        std::lock_guard lock(question->mutex);
        question->snapshot.sources.push_back(std::move(d));
    }

    // ---- properties

    int32_t deviceProperty(const DeviceInfo& d, AudioObjectId id, bool output, const PropertyAddress& a,
                           PropertyValue& out) {
        using namespace audio;
        switch (a.selector) {
        case kTransportType:
            out = d.transport();
            return kNoError;
        case kDeviceUID:
            out = d.name;
            return kNoError;
        case kNominalSampleRate:
            // A rate of zero would make callers divide by it or size buffers to nothing, so it is
            // an error rather than a value.
            if (d.rate == 0) return kUnspecified;
            out = double(d.rate);
            return kNoError;
        case kStreams: {
            std::vector<AudioObjectId> streams;
            // A device has at most one stream, in its own direction. Sink 3 asked for output
            // streams gives 0x41000003, and for input streams an empty list with success.
            if (d.channels > 0 && output && a.scope == kScopeOutput) streams.push_back(id | kOutputStream);
            if (d.channels > 0 && !output && a.scope == kScopeInput) streams.push_back(id | kInputStream);
            out = std::move(streams);
            return kNoError;
        }
        case kLatency:
            // The whole delay is reported on the device in its own direction. Its stream answers
            // zero in getProperty, so adding device and stream latency does not count it twice.
            out = ((output && a.scope == kScopeOutput) || (!output && a.scope == kScopeInput))
                      ? d.latencyFrames()
                      : 0u;
            return kNoError;
        case kSafetyOffset:
        case kBufferFrameSize:
            out = 0u;
            return kNoError;
        default:
            return kUnknownProperty;
        }
    }

    // Answers for taps and aggregates from the tables, without the server, and for everything else
    // from a fresh snapshot. The mutex is released before ask(), which takes the loop's lock.
    int32_t getProperty(AudioObjectId object, const PropertyAddress& a, PropertyValue& out) {
        using namespace audio;
        {
            std::lock_guard lock(mutex);
            if (auto it = taps.find(object); it != taps.end()) {
                if (a.selector == kTapFormat)
                    out = it->second.format;
                else if (a.selector == kDeviceUID)
                    out = it->second.description.uuid;
                else
                    return kUnknownProperty;
                return kNoError;
            }
            if (auto it = aggregates.find(object); it != aggregates.end()) {
                auto tap = taps.find(it->second.tap);
                switch (a.selector) {
                case kDeviceUID:
                    out = it->second.uid;
                    return kNoError;
                case kNominalSampleRate:
                    // The rate is the tap's, so without the tap there is none to report.
                    if (tap == taps.end()) return kUnspecified;
                    out = tap->second.format.sampleRate;
                    return kNoError;
                case kStreams:
                    out = a.scope == kScopeInput ? std::vector<AudioObjectId>{object | kInputStream}
                                                 : std::vector<AudioObjectId>{};
                    return kNoError;
                default:
                    return kUnknownProperty;
                }
            }
        }
        const bool stream = object & (kOutputStream | kInputStream);
        const AudioObjectId device = object & ~(kOutputStream | kInputStream);
        // Turns away ids outside the known ranges before the cost of a round trip to the server.
        if (object != kSystemObject && !isSink(device) && !isSource(device)) return kBadObject;

        Snapshot s;
        if (int32_t status = ask(s)) return status;
        if (object == kSystemObject) {
            switch (a.selector) {
            case kDefaultOutputDevice: {
                const DeviceInfo* sink = s.sinkNamed(s.defaultSink);
                // A default name that matches no listed sink gives kNoObject with success: having
                // no output device is a valid answer.
                out = sink ? kSinkBase + sink->index : kNoObject;
                return kNoError;
            }
            case kDefaultInputDevice: {
                const DeviceInfo* source = s.sourceNamed(s.defaultSource);
                out = source && !source->monitor ? kSourceBase + source->index : kNoObject; // never a monitor
                return kNoError;
            }
            case kDevices: {
                std::vector<AudioObjectId> ids;
                for (const auto& d : s.sinks)
                    ids.push_back(kSinkBase + d.index);
                for (const auto& d : s.sources)
                    if (!d.monitor) ids.push_back(kSourceBase + d.index);
                out = std::move(ids);
                return kNoError;
            }
            default:
                return kUnknownProperty;
            }
        }
        const DeviceInfo* d = isSink(device) ? s.sink(device & kIndexMask) : s.source(device & kIndexMask);
        // Covers a device that has been unplugged since its id was handed out, and a monitor,
        // whose index is real but which is not offered as a device.
        if (!d || d->monitor) return kBadObject;
        if (stream) {
            if (a.selector != kLatency) return kUnknownProperty;
            out = 0u;
            return kNoError;
        }
        return deviceProperty(*d, device, isSink(device), a, out);
    }

    // ---- streams

    // Connects a record stream and waits until it runs; false (and the status) on refusal or time-out.
    int32_t connectStream(PulseStream& ps, const std::string& sourceName, double rate) {
        // start() has already limited the channel count to PA_CHANNELS_MAX, so narrowing it to
        // eight bits loses nothing.
        pa_sample_spec sampleFormat{PA_SAMPLE_FLOAT32LE, uint32_t(rate), uint8_t(ps.channels)};
        if (!pa_sample_spec_valid(&sampleFormat)) return audio::kUnsupportedFormat;
        pa_buffer_attr attr{};
        // All ones asks for the server's default. Only the fragment size is chosen here: 0.01 s of
        // stereo float at 48000 Hz is 480 frames of 8 bytes, or 3840 bytes.
        attr.maxlength = uint32_t(-1);
        attr.tlength = attr.prebuf = attr.minreq = uint32_t(-1);
        attr.fragsize = uint32_t(pa_usec_to_bytes(pa_usec_t(options.fragmentSeconds * 1e6), &sampleFormat));
        pa_threaded_mainloop_lock(mainloop);
        ps.stream = pa_stream_new(context, ps.followsDefaultSink ? "Velaquor tap" : "Velaquor microphone",
                                  &sampleFormat, nullptr);
        // Stays negative if the stream could not be created, so both kinds of failure take the
        // same way out. The caller cleans up with disconnect.
        int result = -1;
        if (ps.stream) {
            // Set before connecting, so that neither the first state change nor the first samples
            // are missed. They carry the raw address of `ps`, which must therefore live until
            // disconnect has cleared them.
            pa_stream_set_state_callback(ps.stream, &PulseStream::onState, &ps);
            pa_stream_set_read_callback(ps.stream, &PulseStream::onRead, &ps);
            // ADJUST_LATENCY lets the server tune the source's own latency to the requested
            // fragment size.
            result = pa_stream_connect_record(ps.stream, sourceName.c_str(), &attr, PA_STREAM_ADJUST_LATENCY);
        }
        pa_threaded_mainloop_unlock(mainloop);
        if (result < 0) return lost ? audio::kNotRunning : audio::kIllegalOperation;

        std::unique_lock lock(ps.stateMutex);
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                   std::chrono::duration<double>(options.callTimeout));
        // Woken by onState, with 50 ms slices as in ask() so that a lost connection is noticed as
        // well.
        while (ps.state == PA_STREAM_UNCONNECTED || ps.state == PA_STREAM_CREATING) {
            if (lost || std::chrono::steady_clock::now() >= deadline) break;
            ps.stateChanged.wait_for(lock, std::chrono::milliseconds(50));
        }
        const pa_stream_state_t state = ps.state;
        // onState takes stateMutex under the loop's lock, so it must be free before the loop is
        // locked below.
        lock.unlock();
        if (state != PA_STREAM_READY) {
            if (lost) return audio::kNotRunning;
            return state == PA_STREAM_FAILED ? audio::kIllegalOperation : audio::kTimedOut;
        }
        // The server gives what was asked for or refuses; check rather than trust.
        pa_threaded_mainloop_lock(mainloop);
        const pa_sample_spec* got = pa_stream_get_sample_spec(ps.stream);
        const bool same =
            got && got->format == sampleFormat.format && got->rate == sampleFormat.rate && got->channels == sampleFormat.channels;
        pa_threaded_mainloop_unlock(mainloop);
        return same ? audio::kNoError : audio::kUnsupportedFormat;
    }

    // Must be called without the table's mutex and off the loop's thread. Clearing the callbacks
    // under the loop's lock ensures that none runs on `ps` afterwards. It also works for a stream
    // that was never created, where just the pump is stopped.
    void disconnect(PulseStream& ps) {
        pa_threaded_mainloop_lock(mainloop);
        if (ps.stream) {
            pa_stream_set_read_callback(ps.stream, nullptr, nullptr);
            pa_stream_set_state_callback(ps.stream, nullptr, nullptr);
            pa_stream_disconnect(ps.stream);
            pa_stream_unref(ps.stream);
            ps.stream = nullptr;
        }
        pa_threaded_mainloop_unlock(mainloop);
        // Follows the end of the callbacks, so no new samples can arrive, and the drop count read
        // next is final.
        ps.stopPump();
        droppedBefore += ps.ring.dropped();
    }
};

PulseAudioService::PulseAudioService(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PulseAudioService::~PulseAudioService() = default;

std::unique_ptr<PulseAudioService> PulseAudioService::connect(MainLoop& loop, const Options& options,
                                                              std::string* error) {
    auto impl = std::make_unique<Impl>(loop, options);
    // On failure the Impl is destroyed here, and its destructor takes down whatever connect had
    // built.
    if (!impl->connect(error)) return nullptr;
    return std::unique_ptr<PulseAudioService>(new PulseAudioService(std::move(impl)));
}

int32_t PulseAudioService::getProperty(AudioObjectId object, const PropertyAddress& address,
                                       PropertyValue& out) {
    return impl_->getProperty(object, address, out);
}

int32_t PulseAudioService::createProcessTap(const TapDescription& description, AudioObjectId& tap) {
    // An aggregate finds its tap by this UID, so a tap without one could never be recorded.
    if (description.uuid.empty()) return audio::kIllegalOperation;
    // The format is fixed now, so 'tfmt' and the recorded stream always agree.
    Snapshot s;
    // Asked before the mutex is taken, as ask() locks the loop.
    if (int32_t status = impl_->ask(s)) return status;
    std::lock_guard lock(impl_->mutex);
    tap = impl_->nextObject++;
    impl_->taps[tap] =
        Impl::Tap{description, StreamFormat::float32(s.outputRate(), description.mono ? 1 : 2)};
    return audio::kNoError;
}

int32_t PulseAudioService::destroyProcessTap(AudioObjectId tap) {
    // Removes the record alone. A stream already recording is not stopped by this, but its
    // aggregate cannot be started again.
    std::lock_guard lock(impl_->mutex);
    return impl_->taps.erase(tap) ? audio::kNoError : audio::kBadObject;
}

int32_t PulseAudioService::createAggregateDevice(const Value& description, AudioObjectId& device) {
    const auto* dict = description.asDictionary();
    if (!dict) return audio::kIllegalOperation;
    // The first entry with a text UID names the tap; later entries and malformed ones are passed
    // over.
    std::string tapUid;
    if (const Value* list = dict->find(audio::kAggregateTaps); list && list->asArray())
        for (const Value& entry : *list->asArray())
            if (const auto* d = entry.asDictionary())
                if (const Value* uid = d->find(audio::kSubUID); uid && uid->asString() && tapUid.empty())
                    tapUid = *uid->asString();
    const Value* uid = dict->find(audio::kAggregateUID);
    std::lock_guard lock(impl_->mutex);
    Impl::Aggregate aggregate{uid && uid->asString() ? *uid->asString() : std::string(), 0};
    // The loop does not stop at a match, so if two taps share a UID the one with the highest id,
    // the newest, is used.
    for (const auto& [id, tap] : impl_->taps)
        if (!tapUid.empty() && tap.description.uuid == tapUid) aggregate.tap = id;
    // Only a tap's aggregate can be recorded here: the sound server mixes and clocks the rest itself.
    if (aggregate.tap == 0) return audio::kBadObject;
    device = impl_->nextObject++;
    impl_->aggregates[device] = std::move(aggregate);
    return audio::kNoError;
}

int32_t PulseAudioService::destroyAggregateDevice(AudioObjectId device) {
    std::lock_guard lock(impl_->mutex);
    return impl_->aggregates.erase(device) ? audio::kNoError : audio::kBadObject;
}

int32_t PulseAudioService::createIOProc(AudioObjectId device, SerialQueue& queue, IOBlock block,
                                        IOProcId& proc) {
    if (!block) return audio::kIllegalOperation;
    {
        std::lock_guard lock(impl_->mutex);
        // An aggregate is known locally, so its IOProc is created without asking the server.
        if (impl_->aggregates.count(device)) {
            proc = impl_->nextProc++;
            impl_->procs[proc] =
                Impl::Proc{device, std::make_shared<IOProcSlot>(queue, std::move(block)), nullptr};
            return audio::kNoError;
        }
    }
    // A sink exists but cannot be recorded directly, which is why it gets another status than an
    // id that names no source at all.
    if (!isSource(device)) return isSink(device) ? audio::kIllegalOperation : audio::kBadObject;
    // The value is not used. The read only proves that the source still exists and is not a
    // monitor.
    PropertyValue uid;
    if (int32_t status = impl_->getProperty(device, {audio::kDeviceUID}, uid)) return status;
    std::lock_guard lock(impl_->mutex);
    proc = impl_->nextProc++;
    impl_->procs[proc] = Impl::Proc{device, std::make_shared<IOProcSlot>(queue, std::move(block)), nullptr};
    return audio::kNoError;
}

int32_t PulseAudioService::destroyIOProc(AudioObjectId device, IOProcId proc) {
    std::shared_ptr<PulseStream> running;
    std::shared_ptr<IOProcSlot> slot;
    {
        std::lock_guard lock(impl_->mutex);
        auto it = impl_->procs.find(proc);
        if (it == impl_->procs.end() || it->second.device != device) return audio::kBadObject;
        // Taken out of the table under the mutex, then closed without it: disconnect needs the
        // loop's lock, and release waits for a block under way, which may itself be calling this
        // service.
        running = std::move(it->second.running);
        slot = it->second.slot;
        impl_->procs.erase(it);
    }
    if (running) impl_->disconnect(*running);
    slot->release();
    return audio::kNoError;
}

// Checks the IOProc, settles source and format, registers the stream and then connects it. The
// mutex is dropped between these steps because the server is asked in the middle, so the entry is
// looked up again each time.
int32_t PulseAudioService::start(AudioObjectId device, IOProcId proc) {
    std::shared_ptr<IOProcSlot> slot;
    std::optional<StreamFormat> tapFormat;
    {
        std::lock_guard lock(impl_->mutex);
        auto it = impl_->procs.find(proc);
        if (it == impl_->procs.end() || it->second.device != device) return audio::kBadObject;
        // Starting twice succeeds and leaves the running stream alone.
        if (it->second.running) return audio::kNoError;
        slot = it->second.slot;
        if (auto a = impl_->aggregates.find(device); a != impl_->aggregates.end()) {
            auto tap = impl_->taps.find(a->second.tap);
            if (tap == impl_->taps.end()) return audio::kBadObject;
            tapFormat = tap->second.format;
        }
    }
    std::string sourceName;
    double rate = 0;
    uint32_t channels = 0;
    if (tapFormat) {
        // The server resolves this name to the monitor of its current default sink. Later changes
        // of the default are followed in onServerChanged.
        sourceName = "@DEFAULT_MONITOR@";
        rate = tapFormat->sampleRate;
        channels = tapFormat->channelsPerFrame;
    } else {
        Snapshot s;
        if (int32_t status = impl_->ask(s)) return status;
        const DeviceInfo* d = s.source(device & kIndexMask);
        if (!d || d->monitor) return audio::kBadObject;
        sourceName = d->name;
        rate = d->rate;
        channels = d->channels;
    }
    // Written as a negation so that a rate that is not a number is refused too.
    if (!(rate > 0) || channels == 0 || channels > PA_CHANNELS_MAX) return audio::kUnsupportedFormat;

    // At 44100 Hz and 0.01 s this is 441 frames. At least one is kept, since drain would never
    // deliver anything with fragments of zero.
    const auto fragmentFrames = size_t(std::max(1.0, std::round(rate * impl_->options.fragmentSeconds)));
    // Counted in frames first and then multiplied by the channels, so the ring's size is a whole
    // number of frames: one second of stereo at 48000 Hz is 96000 samples.
    const auto ringSamples = size_t(std::max(1.0, rate * impl_->options.ringSeconds)) * channels;
    auto ps = std::make_shared<PulseStream>(slot, channels, fragmentFrames, ringSamples);
    ps->followsDefaultSink = tapFormat.has_value();
    // The run is opened and its number stored before the pump starts, so the first drain already
    // carries a valid number.
    slot->begin();
    ps->run = slot->run();
    ps->startPump(ps);
    {
        // Registered before connecting, so a default-sink change during the connection still moves it.
        std::lock_guard lock(impl_->mutex);
        auto it = impl_->procs.find(proc);
        // The IOProc was destroyed while the mutex was free. There is no server stream yet, so
        // ending the run and the pump undoes everything.
        if (it == impl_->procs.end()) {
            slot->end();
            ps->stopPump();
            return audio::kBadObject;
        }
        it->second.running = ps;
    }
    const int32_t status = impl_->connectStream(*ps, sourceName, rate);
    if (status) {
        {
            std::lock_guard lock(impl_->mutex);
            // Compared with our own stream, because a stop and another start in the meantime may
            // have put a different one here, which must stay.
            if (auto it = impl_->procs.find(proc); it != impl_->procs.end() && it->second.running == ps)
                it->second.running.reset();
        }
        impl_->disconnect(*ps);
        slot->end();
    }
    return status;
}

int32_t PulseAudioService::stop(AudioObjectId device, IOProcId proc) {
    std::shared_ptr<PulseStream> running;
    std::shared_ptr<IOProcSlot> slot;
    {
        std::lock_guard lock(impl_->mutex);
        auto it = impl_->procs.find(proc);
        if (it == impl_->procs.end() || it->second.device != device) return audio::kBadObject;
        // Moving the pointer out leaves the entry stopped but in place, so the same IOProc can be
        // started again. Stopping one that is not running succeeds.
        running = std::move(it->second.running);
        slot = it->second.slot;
    }
    if (running) impl_->disconnect(*running);
    // Waits for a call of the block that is under way, so it comes after the mutex is released.
    // Drains still in the queue then find their run over.
    slot->end();
    return audio::kNoError;
}

Connection PulseAudioService::addListener(AudioObjectId object, const PropertyAddress& address,
                                          std::function<void()> onChange) {
    // Only the two defaults are watched through the subscription. Any other listener would never
    // fire, so the caller gets an unconnected Connection at once.
    if (object != audio::kSystemObject ||
        (address.selector != audio::kDefaultOutputDevice && address.selector != audio::kDefaultInputDevice))
        return {};
    return impl_->listeners.add(object, address, std::move(onChange));
}

size_t PulseAudioService::droppedSamples() const {
    // Adds the drops of finished streams to those of the running ones, so the count does not fall
    // back to zero when an IOProc is stopped.
    size_t n = impl_->droppedBefore.load();
    std::lock_guard lock(impl_->mutex);
    for (const auto& [id, proc] : impl_->procs)
        if (proc.running) n += proc.running->ring.dropped();
    return n;
}

} // namespace platform
