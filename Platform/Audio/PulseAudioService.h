#pragma once

#include "Platform/Audio/AudioService.h"
#include "Platform/Core/MainLoop.h"

#include <memory>
#include <string>

namespace platform {

// The audio service on a PulseAudio server (PipeWire's pulse server too), through libpulse's threaded loop.
//
// Objects: the system object; every sink (output device, 'stm#' 'outp') and every source that is not a
// monitor (input device, 'stm#' 'inpt'), their 'uid ' the server's name; process taps and aggregate devices
// are ours.
// - A sink or source whose device.form_factor is "internal" has transport 'bltn'; one that is not hardware
//   'virt'. 'dOut' is the default sink; 'dIn ' the default source, or 0 when that is a monitor.
// - 'ltnc' of a device (its scope) is the server's latency of it in frames; 'saft', 'fsiz' and a stream's
//   'ltnc' read 0.
// - A tap's format ('tfmt') is fixed when it is made: float32 interleaved, 2 channels (1 when mono), at the
//   default sink's rate.
// - An IOProc on an aggregate records the default sink's monitor in the tap's format (it follows a new
// default
//   sink); on a source, that source as float32 at its own rate and channels. Buffers come in fragments of
//   about `fragmentSeconds`. A device without input refuses an IOProc.
// - A change of default sink notifies the system object's 'dOut' listeners (and of source, 'dIn ').
//
// Threads: the server's callback only copies into a preallocated ring and wakes a pump thread, which queues
// the IOProc's work on its queue; there the block gets the samples. A call waits for the server's answer for
// at most `callTimeout`, then fails with audio::kTimedOut; a server that went away gives audio::kNotRunning.
class PulseAudioService final : public AudioService {
public:
    struct Options {
        std::string server;        // empty: the user's default server
        double connectTimeout = 2; // seconds
        double callTimeout = 20;   // seconds; longer than any caller's watch
        double fragmentSeconds = 0.01;
        double ringSeconds = 1; // audio held for a meter queue that falls behind; the rest is dropped
        std::string clientName = "Velaquor";
    };

    // Null when no server is ready within the connection time-out (`error` says why).
    static std::unique_ptr<PulseAudioService> connect(MainLoop& loop, const Options& options,
                                                      std::string* error = nullptr);
    ~PulseAudioService() override;
    PulseAudioService(const PulseAudioService&) = delete;
    PulseAudioService& operator=(const PulseAudioService&) = delete;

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

    // Samples lost because a meter queue fell behind, over every IOProc so far.
    size_t droppedSamples() const;

    struct Impl;

private:
    explicit PulseAudioService(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace platform
