#pragma once

#include "Platform/Audio/AudioListeners.h"
#include "Platform/Audio/AudioService.h"
#include "Platform/Audio/AudioSource.h"
#include "Platform/Audio/IOProcSlot.h"
#include "Platform/Core/MainLoop.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// One device of the simulated table.
struct SimAudioDevice {
    std::string uid;
    uint32_t transport = audio::kTransportBuiltIn;
    uint32_t inputChannels = 0;  // 0: no input stream
    uint32_t outputChannels = 0; // 0: no output stream
    double sampleRate = 48000;   // 'nsrt'; 0 or less reads as a failure
    // Output scope, in frames: 'ltnc', 'saft', 'fsiz' and the first output stream's 'ltnc'.
    uint32_t latency = 0;
    uint32_t safetyOffset = 0;
    uint32_t bufferFrameSize = 512;
    uint32_t streamLatency = 0;
    std::shared_ptr<AudioSource> input; // what it records; silence when null
};

enum class SimAudioCall {
    getProperty,
    createProcessTap,
    destroyProcessTap,
    createAggregateDevice,
    destroyAggregateDevice,
    createIOProc,
    destroyIOProc,
    start,
    stop,
};

// A call held inside the service until the test releases it: the sound server that stops answering.
class SimAudioLatch {
public:
    // Real time: waits until a call is held here (a call on another thread reached the fault).
    bool waitUntilHeld(double realSeconds);
    bool held() const;
    // Lets every held call, and every later one that meets this latch, go on.
    void release();

private:
    friend class SimAudio;
    void hold();

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int held_ = 0;
    bool released_ = false;
};

// One buffer of a scripted delivery: `bytes` as given (any length), or no data at all.
struct SimBuffer {
    uint32_t channels = 2;
    std::vector<uint8_t> bytes;
    bool noData = false;
    static SimBuffer floats(const std::vector<float>& samples, uint32_t channels);
};

// The simulated audio service: a scripted device table, process taps and aggregate devices, IOProcs fed from
// sources in fragments on the main loop's clock, a call log and per-call faults. Thread-safe.
//
// A fresh service is a laptop: built-in speakers (the default output, 2 channels) and a built-in microphone
// (the default input, 1 channel), both at 48 kHz, playing and hearing silence.
//
// While an IOProc runs and auto-delivery is on, every `fragmentSeconds` of the main loop's time each running
// device delivers that much audio: a device its input source, an aggregate its tap's audio (what the machine
// plays, in the tap's format). A tap-only aggregate with the silent-tap fault never delivers.
class SimAudio final : public AudioService {
public:
    static constexpr AudioObjectId kSpeakers = 2;
    static constexpr AudioObjectId kMicrophone = 3;

    explicit SimAudio(MainLoop& loop);
    ~SimAudio() override;

    // AudioService
    int32_t getProperty(AudioObjectId object, const PropertyAddress& address, PropertyValue& out) override;
    int32_t createProcessTap(const TapDescription& description, AudioObjectId& tap) override;
    int32_t destroyProcessTap(AudioObjectId tap) override;
    int32_t createAggregateDevice(const Value& description, AudioObjectId& device) override;
    int32_t destroyAggregateDevice(AudioObjectId device) override;
    int32_t createIOProc(AudioObjectId device, SerialQueue& queue, IOBlock block, IOProcId& proc) override;
    int32_t destroyIOProc(AudioObjectId device, IOProcId proc) override;
    int32_t start(AudioObjectId device, IOProcId proc) override;
    int32_t stop(AudioObjectId device, IOProcId proc) override;
    Connection addListener(AudioObjectId object, const PropertyAddress& address,
                           std::function<void()> onChange) override;

    // The device table.
    AudioObjectId addDevice(SimAudioDevice device);
    void removeDevice(AudioObjectId device);
    void removeAllDevices();
    void setDevice(AudioObjectId device, SimAudioDevice description);
    // 0 for none. Changing the default output notifies the system object's 'dOut' listeners.
    void setDefaultOutput(AudioObjectId device);
    void setDefaultInput(AudioObjectId device);
    // What every process plays, heard by the taps.
    void setSystemOutput(std::shared_ptr<AudioSource> source);
    // What 'tfmt' reads instead of the usual format (the default output's rate, 2 channels or 1 for a mono
    // tap, float32 interleaved); deliveries still carry float32 interleaved in its channel count (at least
    // 1).
    void setTapFormat(std::optional<StreamFormat> format);

    // Faults. Each applies to the next `times` matching calls (every call when negative); for getProperty
    // `selector` 0 matches any selector.
    void fail(SimAudioCall call, int32_t status, int times = 1, uint32_t selector = 0);
    std::shared_ptr<SimAudioLatch> hold(SimAudioCall call, int times = 1, uint32_t selector = 0);
    void clearFaults();
    void setSilentTapClock(bool silent);

    // Delivery.
    void setAutoDeliver(bool on);
    double fragmentSeconds() const { return kFragmentSeconds; }
    // Delivers `seconds` of audio to every running IOProc now, in fragments.
    void deliver(double seconds);
    // Delivers exactly this buffer list to every running IOProc of `device` (even a silent tap's).
    void deliverBuffers(AudioObjectId device, const std::vector<SimBuffer>& buffers);

    // Inspection.
    std::vector<std::string> calls() const;
    void clearCalls();
    size_t processTaps() const;
    size_t aggregateDevices() const;
    size_t runningIOProcs() const;
    size_t ioProcs() const;
    std::optional<TapDescription> tapDescription(AudioObjectId tap) const;
    std::optional<Value> aggregateDescription(AudioObjectId device) const;

private:
    static constexpr double kFragmentSeconds = 0.01;

    struct Tap {
        TapDescription description;
    };
    struct Aggregate {
        Value description = Value::Dictionary{};
        AudioObjectId tap = 0; // the first tap it names
        bool hasMaster = false;
    };
    struct Proc {
        AudioObjectId device;
        std::shared_ptr<IOProcSlot> slot;
        bool running = false;
    };
    struct Fault {
        SimAudioCall call;
        uint32_t selector;
        int32_t status;
        int remaining;
        std::shared_ptr<SimAudioLatch> latch;
    };
    struct Delivery {
        std::shared_ptr<IOProcSlot> slot;
        uint64_t run;
        std::shared_ptr<const std::vector<SimBuffer>> buffers;
    };

    // Logs the call and applies its faults: holds on a latch (outside the lock), then returns a status.
    int32_t enter(SimAudioCall call, const std::string& text, uint32_t selector = 0);
    int32_t readProperty(AudioObjectId object, const PropertyAddress& address, PropertyValue& out) const;
    StreamFormat tapFormatLocked(const Tap& tap) const;
    std::vector<Delivery> renderFragmentLocked();
    void post(std::vector<Delivery> deliveries);
    void updateTicking();
    void tick();

    MainLoop& loop_;
    mutable std::mutex mutex_;
    AudioListeners listeners_;
    std::map<AudioObjectId, SimAudioDevice> devices_;
    std::map<AudioObjectId, Tap> taps_;
    std::map<AudioObjectId, Aggregate> aggregates_;
    std::map<IOProcId, Proc> procs_;
    AudioObjectId defaultOutput_ = kSpeakers;
    AudioObjectId defaultInput_ = kMicrophone;
    std::shared_ptr<AudioSource> systemOutput_;
    std::optional<StreamFormat> tapFormat_;
    std::vector<Fault> faults_;
    bool silentTapClock_ = false;
    bool autoDeliver_ = true;
    std::vector<std::string> calls_;
    AudioObjectId nextObject_ = 16;
    IOProcId nextProc_ = 1;
    TimerHandle ticker_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The recording permission with all four states; a request while undecided waits for the test's answer,
// which may come from any thread.
class SimRecordPermission final : public RecordPermission {
public:
    Status status() override;
    void request(std::function<void(bool)> answer) override;

    void setStatus(Status status);
    // Decides an open question: the status becomes authorized or denied and every waiting answer runs on the
    // calling thread.
    void answer(bool granted);
    size_t pendingRequests() const;
    size_t requests() const;

private:
    mutable std::mutex mutex_;
    Status status_ = Status::notDetermined;
    std::vector<std::function<void(bool)>> pending_;
    size_t requests_ = 0;
};

} // namespace platform
