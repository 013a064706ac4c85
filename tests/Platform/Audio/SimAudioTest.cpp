/*
 * Pins down how the simulated audio machine answers property reads, scripted faults and hangs, and
 * how it hands sound to IOProcs. The usual path is a tap, an aggregate that names it by UID, then
 * an IOProc on the meter queue. Advancing the loop's clock or calling deliver queues buffers
 * there, and a Heard collects them. Those calls run on another thread, so a test drains the queue
 * before it looks at the result. The last tests cover the change listener, a microphone fed from a
 * sound file, and the record permission.
 */
#include "Platform/Audio/SimAudio.h"
#include "Platform/Core/SerialQueue.h"
#include "tests/support/TestPlatform.h"
#include "tests/support/music/Synth.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <atomic>
#include <cstring>
#include <future>
#include <thread>

using namespace platform;
using platform::testing::TempFolder;
using platform::testing::TestPlatform;

namespace {

// What an IOProc heard: every call's buffer shapes and the samples of its whole buffers.
struct Heard {
    std::mutex mutex;
    std::vector<std::vector<std::pair<uint32_t, uint32_t>>> calls; // (channels, byteSize) per buffer
    // One entry per buffer across all calls, not grouped by call as the shapes above are.
    std::vector<bool> nullData;
    std::vector<float> samples;

    // The block keeps a pointer to this object, so a Heard has to live as long as deliveries can
    // still reach it.
    IOBlock block() {
        return [this](AudioBufferList list) {
            std::lock_guard lock(mutex);
            calls.emplace_back();
            for (const AudioBuffer& b : list) {
                calls.back().emplace_back(b.channels, b.byteSize);
                nullData.push_back(b.data == nullptr);
                // The shape of a buffer without data is recorded above, but it adds no samples.
                if (!b.data) continue;
                // The division drops a partial float at the end: 7 bytes give 1 sample and the
                // other 3 bytes are ignored.
                const size_t n = b.byteSize / sizeof(float);
                const size_t at = samples.size();
                samples.resize(at + n);
                std::memcpy(samples.data() + at, b.data, n * sizeof(float));
            }
        };
    }
    size_t count() {
        std::lock_guard lock(mutex);
        return calls.size();
    }
};

Value aggregateFor(const std::string& tapUuid, const std::string& master = {}) {
    Value::Dictionary tap{{audio::kSubTapDrift, true}, {audio::kSubUID, tapUuid}};
    Value::Dictionary d{
        {audio::kAggregateName, "Velaquor"},   {audio::kAggregateUID, "aggregate-1"},
        {audio::kAggregatePrivate, true},      {audio::kAggregateStacked, false},
        {audio::kAggregateTapAutoStart, true}, {audio::kAggregateTaps, Value::Array{Value(tap)}}};
    // With a master, the same device is named twice, as the clock and as the one subdevice.
    // Without one, both keys are absent rather than empty. They are set last, and a test below
    // compares the keys in order.
    if (!master.empty()) {
        d.set(audio::kAggregateMaster, master);
        d.set(audio::kAggregateSubdevices, Value::Array{Value(Value::Dictionary{{audio::kSubUID, master}})});
    }
    return d;
}

class SimAudioTest : public ::testing::Test {
protected:
    // The tap, its aggregate and a running IOProc on the meter queue, as music listening opens them.
    AudioObjectId openTap(Heard& heard, const std::string& master = {}) {
        TapDescription description{"tap-uuid", "Velaquor", true, 0, false, {}};
        // The ids go into the fixture's members, so opening a second tap overwrites the first;
        // tear that one down before. The checks are EXPECT because ASSERT cannot be used in a
        // function that returns a value.
        EXPECT_EQ(audio().createProcessTap(description, tap), 0);
        EXPECT_EQ(audio().createAggregateDevice(aggregateFor("tap-uuid", master), device), 0);
        EXPECT_EQ(audio().createIOProc(device, meterQueue, heard.block(), proc), 0);
        EXPECT_EQ(audio().start(device, proc), 0);
        return device;
    }
    // The queue is serial, so this empty block runs after all deliveries queued before it, and
    // sync returns once it has run. Tests can then read a Heard without its lock, as long as
    // nothing new is delivered.
    void drainMeterQueue() {
        meterQueue.sync([] {});
    }
    SimAudio& audio() { return platform.audio; }

    TestPlatform platform;
    SerialQueue meterQueue{"co.ketterfold.velaquor.audio", SerialQueue::Qos::UserInteractive};
    AudioObjectId tap = 0, device = 0;
    IOProcId proc = 0;
};

} // namespace

TEST_F(SimAudioTest, ReadsTheLaptopsDeviceTable) {
    using namespace audio;
    struct Case {
        AudioObjectId object;
        PropertyAddress address;
        PropertyValue expected;
    };
    // A stream's id is its device's id with a high bit set: 0x40000000 for output and 0x80000000
    // for input. The speakers are object 2, so their stream is 0x40000002, and that id can be read
    // like a device.
    const AudioObjectId speakers = SimAudio::kSpeakers, mic = SimAudio::kMicrophone;
    const std::vector<Case> cases = {
        {kSystemObject, {kDefaultOutputDevice}, uint32_t(speakers)},
        {kSystemObject, {kDefaultInputDevice}, uint32_t(mic)},
        {kSystemObject, {kDevices}, std::vector<AudioObjectId>{speakers, mic}},
        {speakers, {kTransportType}, kTransportBuiltIn},
        {speakers, {kDeviceUID}, std::string("BuiltInSpeakerDevice")},
        {speakers, {kNominalSampleRate}, 48000.0},
        {speakers, {kStreams, kScopeOutput}, std::vector<AudioObjectId>{speakers | 0x40000000u}},
        {speakers, {kStreams, kScopeInput}, std::vector<AudioObjectId>{}},
        {speakers, {kLatency, kScopeOutput}, 24u},
        {speakers, {kSafetyOffset, kScopeOutput}, 48u},
        {speakers, {kBufferFrameSize, kScopeOutput}, 512u},
        {speakers | 0x40000000u, {kLatency}, 0u},
        {mic, {kStreams, kScopeInput}, std::vector<AudioObjectId>{mic | 0x80000000u}},
        {mic, {kStreams, kScopeOutput}, std::vector<AudioObjectId>{}},
    };
    for (const Case& c : cases) {
        // A fresh value for each case, so the answer to the previous one cannot pass for this one.
        PropertyValue value;
        EXPECT_EQ(audio().getProperty(c.object, c.address, value), 0) << fourCCText(c.address.selector);
        EXPECT_EQ(value, c.expected) << c.object << " " << fourCCText(c.address.selector);
    }

    // One read fails on an object that does not exist, the other on a property that the speakers
    // lack. Both go into the same variable to show that neither writes to it.
    PropertyValue untouched = 7u;
    EXPECT_EQ(audio().getProperty(99, {kNominalSampleRate}, untouched), kBadObject);
    EXPECT_EQ(audio().getProperty(speakers, {kTapFormat}, untouched), kUnknownProperty);
    EXPECT_EQ(untouched, PropertyValue(7u)) << "a failed read leaves the value alone";
    double wrongType = 0;
    // The property exists but holds a uint32_t, so asking for a double is refused rather than
    // converted.
    EXPECT_EQ(audio().read(kSystemObject, {kDefaultOutputDevice}, wrongType), kBadPropertySize);
}

TEST_F(SimAudioTest, TapFormatFollowsTheDefaultOutputAndCanBeScripted) {
    TapDescription stereo{"tap-uuid", "Velaquor", true, 0, false, {}};
    ASSERT_EQ(audio().createProcessTap(stereo, tap), 0);
    // The rate changes after the tap was made, so the format has to be worked out when it is read,
    // not fixed at creation.
    audio().setDevice(SimAudio::kSpeakers, SimAudioDevice{.uid = "BuiltInSpeakerDevice",
                                                          .outputChannels = 2,
                                                          .sampleRate = 44100,
                                                          .input = nullptr});
    StreamFormat format;
    ASSERT_EQ(audio().read(tap, {audio::kTapFormat}, format), 0);
    EXPECT_EQ(format, StreamFormat::float32(44100, 2));
    EXPECT_TRUE(format.isFloat32Interleaved());

    // A format no real consumer could use: zero channels and not interleaved. It tests both the
    // format check and how deliveries cope with it.
    StreamFormat odd = StreamFormat::float32(48000, 0);
    odd.formatFlags |= StreamFormat::kIsNonInterleaved;
    audio().setTapFormat(odd);
    ASSERT_EQ(audio().read(tap, {audio::kTapFormat}, format), 0);
    EXPECT_FALSE(format.isFloat32Interleaved());

    // Deliveries keep whole float32 frames, at least one channel, whatever the format claims.
    Heard heard;
    ASSERT_EQ(audio().createAggregateDevice(aggregateFor("tap-uuid"), device), 0);
    ASSERT_EQ(audio().createIOProc(device, meterQueue, heard.block(), proc), 0);
    ASSERT_EQ(audio().start(device, proc), 0);
    audio().deliver(0.01);
    drainMeterQueue();
    ASSERT_EQ(heard.count(), 1u);
    // 0.01 s at 48000 is 480 frames. Zero channels are raised to one, which gives 480 * 4 = 1920
    // bytes.
    EXPECT_EQ(heard.calls[0], (std::vector<std::pair<uint32_t, uint32_t>>{{1, 480 * 4}}));
}

TEST_F(SimAudioTest, FaultsHitTheNextMatchingCallsOnly) {
    const int32_t refused = int32_t(audio::fourCC("!tap"));
    // Without a count the fault is used up by one call, so the second createProcessTap below
    // succeeds. The -1 in the next line makes that fault last until clearFaults, limited to the
    // one selector.
    audio().fail(SimAudioCall::createProcessTap, refused);
    audio().fail(SimAudioCall::getProperty, audio::kUnspecified, -1, audio::kNominalSampleRate);
    TapDescription description{"tap-uuid", "Velaquor", true, 0, false, {}};
    EXPECT_EQ(audio().createProcessTap(description, tap), refused);
    // A refused call must leave no half-made tap behind.
    EXPECT_EQ(audio().processTaps(), 0u);
    EXPECT_EQ(audio().createProcessTap(description, tap), 0);
    EXPECT_EQ(audio().processTaps(), 1u);

    double rate = 0;
    uint32_t output = 0;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(audio().read(SimAudio::kSpeakers, {audio::kNominalSampleRate}, rate), audio::kUnspecified);
    EXPECT_EQ(audio().read(audio::kSystemObject, {audio::kDefaultOutputDevice}, output), 0)
        << "a fault on one selector leaves the others alone";
    audio().clearFaults();
    EXPECT_EQ(audio().read(SimAudio::kSpeakers, {audio::kNominalSampleRate}, rate), 0);

    // The log also records calls that failed, in order: two tap attempts, three failing rate
    // reads, the default output, and the rate read after the faults were cleared. Any further
    // logged call added to this test has to be added here too.
    EXPECT_THAT(audio().calls(),
                ::testing::ElementsAre("createProcessTap Velaquor", "createProcessTap Velaquor",
                                       "getProperty 2 nsrt glob", "getProperty 2 nsrt glob",
                                       "getProperty 2 nsrt glob", "getProperty 1 dOut glob",
                                       "getProperty 2 nsrt glob"));
}

TEST_F(SimAudioTest, HeldCallBlocksItsQueueUntilReleased) {
    SerialQueue control("co.ketterfold.velaquor.audio-control", SerialQueue::Qos::UserInitiated);
    // Set up before the call is made, since it catches the next createAggregateDevice.
    auto latch = audio().hold(SimAudioCall::createAggregateDevice);
    TapDescription description{"tap-uuid", "Velaquor", true, 0, false, {}};
    ASSERT_EQ(audio().createProcessTap(description, tap), 0);
    std::atomic<bool> returned{false};
    std::atomic<int32_t> status{-1};
    control.async([&] {
        status = audio().createAggregateDevice(aggregateFor("tap-uuid"), device);
        returned = true;
    });
    // Waits until the call is really inside the simulation. Without this, returned could be false
    // merely because the queue had not started yet.
    ASSERT_TRUE(latch->waitUntilHeld(5));
    std::atomic<bool> later{false};
    control.async([&] { later = true; });
    // Other threads still get answers while one call hangs.
    uint32_t output = 0;
    EXPECT_EQ(audio().read(audio::kSystemObject, {audio::kDefaultOutputDevice}, output), 0);
    EXPECT_FALSE(returned.load());
    EXPECT_FALSE(later.load()) << "the hung call holds back the rest of its queue";
    // Has to come before the sync, which would otherwise wait forever behind the held call.
    latch->release();
    control.sync([] {});
    EXPECT_TRUE(returned.load());
    EXPECT_EQ(status.load(), 0);
    EXPECT_TRUE(later.load());
    EXPECT_EQ(audio().aggregateDevices(), 1u);
}

TEST_F(SimAudioTest, RunningTapHearsWhatTheMachinePlaysOnTheLoopsClock) {
    const std::vector<float> music = musictest::render(musictest::clicks(120, 2), 48000, 2);
    audio().setSystemOutput(std::make_shared<SampleSource>(music, 2));
    Heard heard;
    openTap(heard);
    drainMeterQueue();
    EXPECT_EQ(heard.count(), 0u) << "nothing before the clock moves";

    platform.loop.advance(0.1);
    drainMeterQueue();
    // Deliveries are 10 ms long, so 0.1 s makes 10 calls. Each holds 480 stereo frames of 4-byte
    // samples, 3840 bytes.
    ASSERT_EQ(heard.count(), 10u);
    for (const auto& call : heard.calls)
        EXPECT_EQ(call, (std::vector<std::pair<uint32_t, uint32_t>>{{2, 480 * 2 * 4}}));
    ASSERT_EQ(heard.samples.size(), 4800u * 2);
    // Playback starts at the first sample of the source with nothing lost. This form of std::equal
    // does not check the length of music, which must hold at least these 9600 samples.
    EXPECT_TRUE(std::equal(heard.samples.begin(), heard.samples.end(), music.begin()));

    EXPECT_EQ(audio().stop(device, proc), 0);
    platform.loop.advance(0.1);
    drainMeterQueue();
    EXPECT_EQ(heard.count(), 10u) << "a stopped IOProc hears nothing";
    // The timer that drives deliveries must go away with the last running IOProc, or the loop
    // would never become idle.
    EXPECT_EQ(platform.loop.pendingCount(), 0u) << "no delivery timer while nothing runs";
}

TEST_F(SimAudioTest, SilentTapClockDeliversOnlyToAnAggregateWithAMaster) {
    audio().setSilentTapClock(true);
    Heard tapOnly;
    openTap(tapOnly);
    // A clock that worked would have made 250 calls in this time.
    platform.loop.advance(2.5);
    drainMeterQueue();
    EXPECT_EQ(tapOnly.count(), 0u);
    // Everything is taken down first because openTap below reuses the same members and the same
    // UIDs.
    EXPECT_EQ(audio().stop(device, proc), 0);
    EXPECT_EQ(audio().destroyIOProc(device, proc), 0);
    EXPECT_EQ(audio().destroyAggregateDevice(device), 0);
    EXPECT_EQ(audio().destroyProcessTap(tap), 0);

    Heard clocked;
    openTap(clocked, "BuiltInSpeakerDevice");
    const Value description = *audio().aggregateDescription(device);
    // Keys come back in the order they were set, so the two that aggregateFor adds for a master
    // stand at the end.
    EXPECT_EQ(description.asDictionary()->keys(),
              (std::vector<std::string>{"name", "uid", "private", "stacked", "tapautostart", "taps", "master",
                                        "subdevices"}));
    platform.loop.advance(0.05);
    drainMeterQueue();
    EXPECT_EQ(clocked.count(), 5u);
}

TEST_F(SimAudioTest, ScriptedBufferListsArriveExactlyAsGiven) {
    Heard heard;
    openTap(heard);
    // Turned off before the clock moves. The advance by 1 s below would otherwise add 100 calls to
    // the three scripted ones.
    audio().setAutoDeliver(false);
    // Three awkward shapes: a buffer that claims 64 bytes but has a null pointer, one of 7 bytes
    // that is not a whole number of floats, and one with a single float where a stereo frame needs
    // two.
    SimBuffer noData{2, std::vector<uint8_t>(64), true};
    SimBuffer oddSize{2, std::vector<uint8_t>(7, 0), false};
    SimBuffer lessThanAFrame = SimBuffer::floats({0.5f}, 2);
    audio().deliverBuffers(device, {});
    audio().deliverBuffers(device, {noData, oddSize});
    audio().deliverBuffers(device, {lessThanAFrame, SimBuffer::floats({1, 2, 3, 4}, 2)});
    platform.loop.advance(1);
    drainMeterQueue();
    ASSERT_EQ(heard.count(), 3u) << "auto-delivery is off";
    using Shapes = std::vector<std::pair<uint32_t, uint32_t>>;
    // An empty list still reaches the block as a call of its own.
    EXPECT_EQ(heard.calls[0], Shapes{});
    EXPECT_EQ(heard.calls[1], (Shapes{{2, 64}, {2, 7}}));
    EXPECT_EQ(heard.calls[2], (Shapes{{2, 4}, {2, 16}}));
    EXPECT_EQ(heard.nullData, (std::vector<bool>{true, false, false, false}));
    // The leading 0 is the one whole float in the 7-byte buffer. The null buffer adds nothing, and
    // the half frame keeps its 0.5.
    EXPECT_EQ(heard.samples, (std::vector<float>{0, 0.5f, 1, 2, 3, 4}));
}

TEST_F(SimAudioTest, StopDropsQueuedDeliveriesAndDestroyReleasesTheBlock) {
    audio().setAutoDeliver(false);
    // Serves to watch the block's lifetime. Once the local pointer is reset below, the captured
    // copy alone keeps the int alive, so the weak pointer expires when the block is destroyed.
    auto owner = std::make_shared<int>(0);
    std::atomic<int> calls{0};
    TapDescription description{"tap-uuid", "Velaquor", true, 0, false, {}};
    ASSERT_EQ(audio().createProcessTap(description, tap), 0);
    ASSERT_EQ(audio().createAggregateDevice(aggregateFor("tap-uuid"), device), 0);
    ASSERT_EQ(audio().createIOProc(
                  device, meterQueue, [owner, &calls](AudioBufferList) { ++calls; }, proc),
              0);
    std::weak_ptr<int> watch = owner;
    owner.reset();
    ASSERT_EQ(audio().start(device, proc), 0);

    // Hold the meter queue so deliveries pile up behind it, then stop and start again before they run.
    std::promise<void> go;
    // share() turns the move-only future into one that can be copied, so the lambda holding it can
    // be copied as well.
    meterQueue.async([f = go.get_future().share()] { f.wait(); });
    audio().deliver(0.05);
    // The meter queue is blocked until go is set further down on this same thread, so a stop that
    // waited for the queue would deadlock here.
    ASSERT_EQ(audio().stop(device, proc), 0);
    // Starting again makes the test strict: by the time the five old deliveries run, the IOProc is
    // running once more, so a plain running flag would let them through.
    ASSERT_EQ(audio().start(device, proc), 0);
    go.set_value();
    drainMeterQueue();
    EXPECT_EQ(calls.load(), 0) << "audio from before the stop is stale";

    audio().deliver(0.02);
    drainMeterQueue();
    // 0.02 s makes two deliveries, which shows that the restarted IOProc does hear new audio.
    EXPECT_EQ(calls.load(), 2);
    EXPECT_FALSE(watch.expired());
    ASSERT_EQ(audio().stop(device, proc), 0);
    ASSERT_EQ(audio().destroyIOProc(device, proc), 0);
    EXPECT_TRUE(watch.expired()) << "destroying the IOProc lets go of its block";
    // The id is no longer known after the destroy, so starting it is refused.
    EXPECT_EQ(audio().start(device, proc), audio::kBadObject);
}

TEST_F(SimAudioTest, DefaultOutputListenerRunsOnTheMainLoopUntilDisconnected) {
    int changes = 0;
    Connection listening = audio().addListener(audio::kSystemObject, {audio::kDefaultOutputDevice}, [&] {
        platform.loop.assertMainThread();
        ++changes;
    });
    // Adds 100 so that a call to the wrong listener stands out: changes would be 101 instead of 1.
    Connection other =
        audio().addListener(audio::kSystemObject, {audio::kDefaultInputDevice}, [&] { changes += 100; });
    const AudioObjectId headphones =
        audio().addDevice({.uid = "Headphones", .outputChannels = 2, .input = nullptr});
    // The change is made on another thread and joined, so the notice has been posted by the time
    // the next line checks that it has not run yet.
    std::thread([&] { audio().setDefaultOutput(headphones); }).join();
    EXPECT_EQ(changes, 0) << "never on the changing thread";
    platform.loop.runPending();
    EXPECT_EQ(changes, 1);
    audio().setDefaultOutput(headphones);
    platform.loop.runPending();
    EXPECT_EQ(changes, 1) << "no change, no call";

    // The change is queued first and the listener disconnected before the loop turns, so the check
    // has to happen when the posted call runs, not just when it is posted.
    audio().setDefaultOutput(SimAudio::kSpeakers);
    listening.disconnect();
    platform.loop.runPending();
    EXPECT_EQ(changes, 1) << "a change posted before the disconnect does not run after it";
}

TEST_F(SimAudioTest, MicrophoneRecordsItsSourceFromASoundFile) {
    TempFolder folder;
    const std::string path = folder / "room.wav";
    const std::vector<float> room = musictest::render(musictest::clicks(100, 1), 48000, 1);
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 1;
    // Float samples in the file come back unchanged, so the comparison below can be exact.
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    sf_writef_float(file, room.data(), sf_count_t(room.size()));
    sf_close(file);

    std::string error;
    auto source = SampleSource::fromFile(path, false, &error);
    ASSERT_NE(source, nullptr) << error;
    EXPECT_EQ(source->frames(), room.size());
    EXPECT_EQ(source->fileRate(), 48000);
    EXPECT_EQ(SampleSource::fromFile(folder / "missing.wav", false, &error), nullptr);
    EXPECT_FALSE(error.empty());

    // The device has two input channels while the file has one, so each sample should be heard
    // twice.
    audio().setDevice(SimAudio::kMicrophone,
                      {.uid = "BuiltInMicrophoneDevice", .inputChannels = 2, .input = source});
    Heard heard;
    // A microphone is recorded directly, with no tap or aggregate in between.
    ASSERT_EQ(audio().createIOProc(SimAudio::kMicrophone, meterQueue, heard.block(), proc), 0);
    ASSERT_EQ(audio().start(SimAudio::kMicrophone, proc), 0);
    platform.loop.advance(0.03);
    drainMeterQueue();
    // 0.03 s makes three deliveries of 480 frames with two channels, 2880 samples.
    ASSERT_EQ(heard.samples.size(), 3u * 480 * 2);
    for (size_t i = 0; i < 3 * 480; ++i) {
        EXPECT_EQ(heard.samples[2 * i], room[i]) << i;
        EXPECT_EQ(heard.samples[2 * i + 1], room[i]) << "a mono file plays on every channel";
    }
}

TEST(SimRecordPermission, AnswersDecidedStatesAtOnceAndAnOpenQuestionWhenTheUserDoes) {
    using Status = RecordPermission::Status;
    for (auto [status, granted] : std::vector<std::pair<Status, bool>>{
             {Status::restricted, false}, {Status::denied, false}, {Status::authorized, true}}) {
        SimRecordPermission permission;
        permission.setStatus(status);
        // Stays empty unless the callback runs inside request(), so an answer that came later
        // would fail the comparison.
        std::optional<bool> answer;
        permission.request([&](bool ok) { answer = ok; });
        EXPECT_EQ(answer, granted);
        EXPECT_EQ(permission.status(), status);
    }

    SimRecordPermission permission;
    EXPECT_EQ(permission.status(), Status::notDetermined);
    // Carries the id of the thread that ran the callback, to show that an open question is
    // answered on the thread that calls answer() and not on the one that asked.
    std::promise<std::thread::id> answeredOn;
    permission.request([&](bool ok) {
        EXPECT_TRUE(ok);
        answeredOn.set_value(std::this_thread::get_id());
    });
    EXPECT_EQ(permission.pendingRequests(), 1u);
    std::thread user([&] { permission.answer(true); });
    // Taken before the join, because a joined thread no longer has an id.
    const std::thread::id userThread = user.get_id();
    user.join();
    EXPECT_EQ(answeredOn.get_future().get(), userThread);
    EXPECT_EQ(permission.status(), Status::authorized);
    EXPECT_EQ(permission.pendingRequests(), 0u);
}
