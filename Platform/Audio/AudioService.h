#pragma once

#include "Platform/Core/Connection.h"
#include "Platform/Core/Value.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace platform {

class SerialQueue;

using AudioObjectId = uint32_t;
using IOProcId = uint64_t;

namespace audio {

constexpr uint32_t fourCC(const char (&code)[5]) {
    return (uint32_t(uint8_t(code[0])) << 24) | (uint32_t(uint8_t(code[1])) << 16) |
           (uint32_t(uint8_t(code[2])) << 8) | uint32_t(uint8_t(code[3]));
}
// "dOut" for a code, for logs and test messages.
inline std::string fourCCText(uint32_t code) {
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i) {
        const char c = char((code >> (24 - 8 * i)) & 0xff);
        text[size_t(i)] = (c >= 32 && c < 127) ? c : '?';
    }
    return text;
}

inline constexpr AudioObjectId kSystemObject = 1;
inline constexpr AudioObjectId kNoObject = 0;

// Selectors.
inline constexpr uint32_t kDefaultOutputDevice = fourCC("dOut"); // system: device id
inline constexpr uint32_t kDefaultInputDevice = fourCC("dIn ");  // system: device id
inline constexpr uint32_t kDevices = fourCC("dev#");             // system: device ids in list order
inline constexpr uint32_t kTransportType = fourCC("tran");       // device: a transport code
inline constexpr uint32_t kStreams = fourCC("stm#");             // device, per scope: stream ids
inline constexpr uint32_t kDeviceUID = fourCC("uid ");           // device, tap, aggregate: text
inline constexpr uint32_t kNominalSampleRate = fourCC("nsrt");   // device, aggregate: Hz
inline constexpr uint32_t kLatency = fourCC("ltnc");             // device (per scope) and stream: frames
inline constexpr uint32_t kSafetyOffset = fourCC("saft");        // device, per scope: frames
inline constexpr uint32_t kBufferFrameSize = fourCC("fsiz");     // device: frames
inline constexpr uint32_t kTapFormat = fourCC("tfmt");           // tap: StreamFormat

// Scopes.
inline constexpr uint32_t kScopeGlobal = fourCC("glob");
inline constexpr uint32_t kScopeOutput = fourCC("outp");
inline constexpr uint32_t kScopeInput = fourCC("inpt");

// Transport types.
inline constexpr uint32_t kTransportBuiltIn = fourCC("bltn");
inline constexpr uint32_t kTransportVirtual = fourCC("virt");
inline constexpr uint32_t kTransportUnknown = 0;

// Statuses (0 is success). Callers print them, never interpret them.
inline constexpr int32_t kNoError = 0;
inline constexpr int32_t kBadObject = int32_t(fourCC("!obj"));
inline constexpr int32_t kUnknownProperty = int32_t(fourCC("who?"));
inline constexpr int32_t kBadPropertySize = int32_t(fourCC("!siz")); // the value is not of the asked type
inline constexpr int32_t kIllegalOperation = int32_t(fourCC("nope"));
inline constexpr int32_t kNotRunning = int32_t(fourCC("stop")); // the sound server is gone
inline constexpr int32_t kUnsupportedFormat = int32_t(fourCC("!dat"));
inline constexpr int32_t kUnspecified = int32_t(fourCC("what"));
inline constexpr int32_t kTimedOut = int32_t(fourCC("tout")); // the sound server did not answer in time

// Keys of an aggregate device's description, in the order a description lists them.
inline constexpr const char* kAggregateName = "name";
inline constexpr const char* kAggregateUID = "uid";
inline constexpr const char* kAggregatePrivate = "private";
inline constexpr const char* kAggregateStacked = "stacked";
inline constexpr const char* kAggregateTapAutoStart = "tapautostart";
inline constexpr const char* kAggregateTaps = "taps";             // [{ "drift": Bool, "uid": tap UUID }]
inline constexpr const char* kAggregateMaster = "master";         // UID of the clock sub-device
inline constexpr const char* kAggregateSubdevices = "subdevices"; // [{ "uid": device UID }]
inline constexpr const char* kSubTapDrift = "drift";
inline constexpr const char* kSubUID = "uid";

} // namespace audio

// Which property of an object: selector, scope, element.
struct PropertyAddress {
    uint32_t selector = 0;
    uint32_t scope = audio::kScopeGlobal;
    uint32_t element = 0;
    bool operator==(const PropertyAddress&) const = default;
};

// A linear-PCM stream description (40 bytes on the platform).
struct StreamFormat {
    static constexpr uint32_t kLinearPCM = audio::fourCC("lpcm");
    static constexpr uint32_t kIsFloat = 1u << 0;
    static constexpr uint32_t kIsPacked = 1u << 3;
    static constexpr uint32_t kIsNonInterleaved = 1u << 5;

    double sampleRate = 0;
    uint32_t formatId = kLinearPCM;
    uint32_t formatFlags = 0;
    uint32_t bytesPerPacket = 0;
    uint32_t framesPerPacket = 0;
    uint32_t bytesPerFrame = 0;
    uint32_t channelsPerFrame = 0;
    uint32_t bitsPerChannel = 0;
    uint32_t reserved = 0;

    // Packed interleaved 32-bit float, the only format the back ends deliver.
    static StreamFormat float32(double rate, uint32_t channels) {
        return {rate, kLinearPCM, kIsFloat | kIsPacked, 4 * channels, 1, 4 * channels, channels, 32, 0};
    }
    bool isFloat32Interleaved() const {
        return formatId == kLinearPCM && (formatFlags & kIsFloat) && !(formatFlags & kIsNonInterleaved) &&
               bitsPerChannel == 32;
    }
    bool operator==(const StreamFormat&) const = default;
};

// A property's value. Each selector has one type: ids and transport codes are UInt32, lists are id lists,
// rates are Double, UIDs are text and 'tfmt' is a StreamFormat.
using PropertyValue =
    std::variant<std::monostate, uint32_t, double, std::string, std::vector<AudioObjectId>, StreamFormat>;

// One buffer of an IOProc's input: `channels` interleaved channels in `byteSize` bytes of 32-bit floats.
// `data` may be null (a buffer without data) and byteSize need not be a whole number of samples or frames.
struct AudioBuffer {
    uint32_t channels = 0;
    uint32_t byteSize = 0;
    const void* data = nullptr;
};
// Valid only during the IOProc call; it may hold no buffer at all.
using AudioBufferList = std::span<const AudioBuffer>;
using IOBlock = std::function<void(AudioBufferList)>;

// A global process tap: the mix of every process's output, except the excluded processes.
struct TapDescription {
    std::string uuid; // the tap's UID, which an aggregate's "taps" entry names
    std::string name;
    bool isPrivate = true;
    int32_t muteBehavior = 0; // 0: the processes stay audible
    bool mono = false;        // false: a stereo mix
    std::vector<int32_t> excludedProcesses;
};

// The audio hardware service: the system object (1), devices, process taps, aggregate devices and IOProcs.
//
// Threads: every call is thread-safe. Calls that may block (property reads, creating and destroying objects,
// IOProcs, start and stop) are made on the callers' control queues, never on the main thread: when the sound
// server hangs, they block (a back end may give up after a long bound and return audio::kTimedOut).
// Registering and removing a listener does not block.
class AudioService {
public:
    virtual ~AudioService() = default;

    // Reads a property into `out`; a non-zero status leaves `out` as it was.
    virtual int32_t getProperty(AudioObjectId object, const PropertyAddress& address, PropertyValue& out) = 0;

    virtual int32_t createProcessTap(const TapDescription& description, AudioObjectId& tap) = 0;
    virtual int32_t destroyProcessTap(AudioObjectId tap) = 0;
    // `description` is a dictionary with the audio::kAggregate* keys; the taps it names must exist.
    virtual int32_t createAggregateDevice(const Value& description, AudioObjectId& device) = 0;
    virtual int32_t destroyAggregateDevice(AudioObjectId device) = 0;

    // The block runs on `queue`, one call per input buffer list, only while the device runs with this IOProc.
    // The queue must outlive the IOProc. Once stop or destroyIOProc has returned, the block is not called
    // again (a call under way when stop began has finished); destroyIOProc releases the block.
    virtual int32_t createIOProc(AudioObjectId device, SerialQueue& queue, IOBlock block, IOProcId& proc) = 0;
    virtual int32_t destroyIOProc(AudioObjectId device, IOProcId proc) = 0;
    virtual int32_t start(AudioObjectId device, IOProcId proc) = 0;
    virtual int32_t stop(AudioObjectId device, IOProcId proc) = 0;

    // `onChange` runs on the main loop after the property changed (for the system object's 'dOut': another
    // default output device). An unconnected Connection when the property cannot be watched.
    [[nodiscard]] virtual Connection addListener(AudioObjectId object, const PropertyAddress& address,
                                                 std::function<void()> onChange) = 0;

    // Typed reads: kBadPropertySize when the property holds another type.
    template <class T> int32_t read(AudioObjectId object, const PropertyAddress& address, T& out) {
        PropertyValue value;
        if (int32_t status = getProperty(object, address, value)) return status;
        auto* typed = std::get_if<T>(&value);
        if (!typed) return audio::kBadPropertySize;
        out = std::move(*typed);
        return audio::kNoError;
    }
};

// The user's permission to record audio.
class RecordPermission {
public:
    enum class Status { notDetermined, restricted, denied, authorized };

    virtual ~RecordPermission() = default;
    virtual Status status() = 0;
    // Asks the user when not yet decided; `answer` runs once, with whether recording is allowed, on any
    // thread (possibly before request returns).
    virtual void request(std::function<void(bool)> answer) = 0;
};

// Linux has no recording permission: always authorized, answered at once.
class GrantedRecordPermission final : public RecordPermission {
public:
    Status status() override { return Status::authorized; }
    void request(std::function<void(bool)> answer) override {
        if (answer) answer(true);
    }
};

} // namespace platform
