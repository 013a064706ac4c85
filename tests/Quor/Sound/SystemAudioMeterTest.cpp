// The system-audio meter on the simulated audio service and the virtual clock: opening and its failures, the
// watch against a hung service, the fall-back clock, the level, the analysis frames and the output watch.

#include "Quor/Sound/AudioMeter.h"
#include "tests/Quor/Sound/MeterProbes.h"
#include "tests/support/TestPlatform.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

using namespace platform;
using platform::testing::TestPlatform;
using quor::SystemAudioMeter;
using quor::SystemAudioMeterProbe;
using Probe = SystemAudioMeterProbe;
using quor::countCalls;
using quor::lastIOProcDevice;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A source whose every sample is the same value.
class ConstantSource final : public AudioSource {
public:
    explicit ConstantSource(float value) : value_(value) {}
    // The block is filled whatever its size, so each sample of a callback equals the source's
    // peak. That lets the level tests expect exactly 1.0 instead of a range that depends on where
    // a waveform was cut.
    void render(std::span<float> out, uint32_t) override { std::fill(out.begin(), out.end(), value_); }

private:
    float value_;
};

// An output device with its output-scope latencies in frames.
SimAudioDevice output(std::string uid, uint32_t channels, double rate = 48000, uint32_t latency = 0,
                      uint32_t safety = 0, uint32_t bufferFrames = 0, uint32_t stream = 0) {
    // The arguments follow the order latency, safety offset, buffer size, stream latency, and each
    // is left at 0 unless a test sets it. output("A", 2, 44100, 10, 20, 30, 40) therefore
    // describes a device with 100 frames of delay at 44100 Hz.
    SimAudioDevice d;
    d.uid = std::move(uid);
    d.outputChannels = channels;
    d.sampleRate = rate;
    d.latency = latency;
    d.safetyOffset = safety;
    d.bufferFrameSize = bufferFrames;
    d.streamLatency = stream;
    return d;
}

using Answers = std::shared_ptr<std::vector<bool>>;

// Two kinds of time run side by side here. Virtual time moves only when a test advances the main
// loop, while the control and meter queues work on other threads in real time. A test therefore
// waits for a thread to reach a known point before it moves the clock, and calls settle() before
// it reads what the queues left behind.
class SystemAudioMeterTest : public ::testing::Test {
protected:
    // Declared first, so it is destroyed last: the meters below go away while the simulated
    // platform is still alive.
    TestPlatform p;
    // One count for all meters from make(), raised by the callback each of them is given. A test
    // with several meters sees the sum.
    int stalls = 0;
    std::vector<std::shared_ptr<SystemAudioMeter>> meters;

    void TearDown() override {
        // The latches must open first. A call still held in the simulated service would block the
        // control queue, and the closes queued below could not finish.
        for (auto& latch : latches)
            latch->release();
        // A wait of 0 only asks for the close. The settle() that follows lets all the closes run
        // before the counts are checked.
        for (auto& m : meters)
            m->stop(0);
        settle();
        // The watch and the control queue are shared by every meter of the process: nothing may be left
        // outstanding for the next test.
        EXPECT_TRUE(Probe::watchIdle());
        EXPECT_EQ(p.audio.processTaps(), 0u);
        EXPECT_EQ(p.audio.aggregateDevices(), 0u);
        EXPECT_EQ(p.audio.ioProcs(), 0u);
    }

    std::shared_ptr<SystemAudioMeter> make() {
        auto m = SystemAudioMeter::make([this] { ++stalls; });
        meters.push_back(m);
        return m;
    }

    static Answers start(SystemAudioMeter& m) {
        // Shared with the callback, because an answer can arrive after the caller's variable has
        // gone, for example when an assertion ends a test early. Each answer is appended rather
        // than overwriting the last, so a meter that answered twice would show two entries.
        auto answers = std::make_shared<std::vector<bool>>();
        m.start([answers](bool ok) { answers->push_back(ok); });
        return answers;
    }

    std::shared_ptr<SimAudioLatch> hold(SimAudioCall call) {
        auto latch = p.audio.hold(call);
        // Kept so that TearDown can release it even if a failed assertion leaves the test before
        // its own release().
        latches.push_back(latch);
        return latch;
    }

    // Lets the control queue, the meter queues and the main loop finish what they were given, without
    // moving time.
    void settle() {
        // Work hops between the queues: a control job can post to a meter queue or the main loop,
        // and a main-loop task can post back to the control queue. One pass only follows hops in
        // the order of the calls below, so several rounds are made.
        for (int i = 0; i < 4; ++i) {
            Probe::syncControl();
            for (auto& m : meters)
                Probe(*m).syncMeter();
            p.loop.runPending();
        }
    }

    // An opening on the tap's clock waits for the first callback: once the IOProc runs, one fragment of
    // audio lets it answer.
    bool open(SystemAudioMeter& m, Answers& answers) {
        answers = start(m);
        // True means that an answer came, not that the opening succeeded; callers check the value
        // in `answers` themselves. Time moves in steps of 10 ms, up to about 1 s, which stays
        // below the 2 s after which a silent tap clock is given up.
        const bool answered = advanceUntil([&] { return !answers->empty(); }, 1.0, 0.01);
        settle();
        return answered;
    }

    // Waits (real time, bounded) for other threads, running the main loop's due work meanwhile; virtual time
    // does not move.
    bool waitUntil(const std::function<bool()>& done, double realSeconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(realSeconds);
        for (;;) {
            // Answers are delivered on the main loop, so its due work has to run before each
            // check. Without this the condition could stay false although the other thread had
            // long finished.
            p.loop.runPending();
            if (done()) return true;
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // Moves time in steps, letting other threads answer between them, until `done` or `most` seconds.
    bool advanceUntil(const std::function<bool()>& done, double most, double step) {
        for (double t = 0; t < most && !done(); t += step) {
            p.loop.advance(step);
            // Each step may cost up to 0.1 s of real time while the condition stays false, so a
            // failing call with 1.0 and 0.01 takes roughly 100 steps and 10 real seconds. The
            // small pause keeps virtual time from running far ahead of the threads.
            waitUntil(done, 0.1);
        }
        return done();
    }

    std::vector<std::shared_ptr<SimAudioLatch>> latches;
};

TEST_F(SystemAudioMeterTest, OpensAPrivateTapOnlyAggregateOnTheTapsClock) {
    auto meter = make();
    Answers answers;
    ASSERT_TRUE(open(*meter, answers));
    EXPECT_EQ(*answers, std::vector<bool>{true});
    EXPECT_FALSE(meter->stalled());
    EXPECT_EQ(Probe(*meter).clock(), SystemAudioMeter::Clock::tap);
    // The parts are added as frames and divided by the device's rate: 24 + 48 + 512 + 0 = 584
    // frames, about 12.2 ms at 48000 Hz.
    EXPECT_DOUBLE_EQ(meter->outputLatency(), (24 + 48 + 512 + 0) / 48000.0);
    // The divisor is rate times channels, as the samples of both channels count: 48000 * 2 = 96000
    // per second, which gives a coefficient of about 0.00977.
    EXPECT_EQ(Probe(*meter).alpha(), float(1 - std::exp(-942.4777960769379 / (48000.0 * 2))));

    ASSERT_EQ(p.audio.processTaps(), 1u);
    const AudioObjectId device = Probe(*meter).device();
    auto description = p.audio.aggregateDescription(device);
    ASSERT_TRUE(description);
    const auto& dict = *description->asDictionary();
    // The whole key list is compared, so an extra key fails too. In particular there is no
    // "master" and no "subdevices"; those two appear when the aggregate is clocked off the
    // built-in speakers.
    EXPECT_EQ(dict.keys(),
              (std::vector<std::string>{"name", "uid", "private", "stacked", "tapautostart", "taps"}));
    EXPECT_EQ(dict.find("name")->asString(), std::optional<std::string>("Velaquor"));
    const auto& taps = *dict.find("taps")->asArray();
    ASSERT_EQ(taps.size(), 1u);
    const std::string tapUid = *taps[0].asDictionary()->find("uid")->asString();
    bool found = false;
    // The probe gives the aggregate's id but not the tap's, so the low ids are searched for one
    // that has a tap description. Its uuid must equal the uid in the aggregate's tap list, which
    // is what ties the two objects together.
    for (AudioObjectId id = 1; id < 64 && !found; ++id) {
        if (auto tap = p.audio.tapDescription(id)) {
            found = true;
            EXPECT_EQ(tap->uuid, tapUid);
            EXPECT_EQ(tap->name, "Velaquor");
            EXPECT_TRUE(tap->isPrivate);
            EXPECT_EQ(tap->muteBehavior, 0);
            EXPECT_FALSE(tap->mono);
            EXPECT_TRUE(tap->excludedProcesses.empty());
        }
    }
    EXPECT_TRUE(found);

    // With a wait of up to 1 s the close has finished by the time stop() returns, so the counts
    // can be read without settle().
    meter->stop(1);
    EXPECT_EQ(p.audio.processTaps(), 0u);
    EXPECT_EQ(p.audio.aggregateDevices(), 0u);
    EXPECT_EQ(p.audio.ioProcs(), 0u);
}

TEST_F(SystemAudioMeterTest, RefusalsFailTheOpeningWithTheirStatusAndCloseEverything) {
    struct Case {
        const char* what;
        SimAudioCall call;
        // How many calls are refused. With -1 the attempt on the tap's clock and the one on the
        // built-in clock both fail; with 1 only the first does.
        int times;
        bool ok;
        // One line per failed attempt, so an opening refused on both clocks logs the same line
        // twice.
        std::vector<std::string> log;
    };
    const int32_t s = -50;
    const std::vector<Case> cases = {
        {"tap refused on both clocks",
         SimAudioCall::createProcessTap,
         -1,
         false,
         {"Velaquor: audio tap failed: -50", "Velaquor: audio tap failed: -50"}},
        {"aggregate refused",
         SimAudioCall::createAggregateDevice,
         -1,
         false,
         {"Velaquor: audio device failed: -50", "Velaquor: audio device failed: -50"}},
        {"IOProc refused",
         SimAudioCall::createIOProc,
         -1,
         false,
         {"Velaquor: audio start failed: -50", "Velaquor: audio start failed: -50"}},
        {"start refused",
         SimAudioCall::start,
         -1,
         false,
         {"Velaquor: audio start failed: -50", "Velaquor: audio start failed: -50"}},
        // One refusal on the tap's clock: the built-in clock is tried once and its answer is the answer.
        {"tap refused once", SimAudioCall::createProcessTap, 1, true, {"Velaquor: audio tap failed: -50"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        p.log.clear();
        // A fault set with -1 doesn't run out by itself and would otherwise carry over into the
        // next case.
        p.audio.clearFaults();
        p.audio.fail(c.call, s, c.times);
        auto meter = make();
        Answers answers = start(*meter);
        // No virtual time passes here. Refusals are answered at once, and so is the successful
        // retry in the last case: an opening on the built-in clock doesn't wait for a first
        // callback.
        ASSERT_TRUE(waitUntil([&] { return !answers->empty(); }, 5));
        settle();
        EXPECT_EQ(*answers, std::vector<bool>{c.ok});
        EXPECT_FALSE(meter->stalled()); // a refusal, not a stall
        EXPECT_EQ(p.log.lines(), c.log);
        if (c.ok) {
            EXPECT_EQ(Probe(*meter).clock(), SystemAudioMeter::Clock::builtIn);
        } else {
            // The later cases fail with objects already made. When the IOProc is refused, the tap
            // and the aggregate exist and have to be given back, on both attempts.
            EXPECT_EQ(p.audio.processTaps(), 0u);
            EXPECT_EQ(p.audio.aggregateDevices(), 0u);
            EXPECT_EQ(p.audio.ioProcs(), 0u);
        }
        meter->stop(1);
        settle();
    }
    EXPECT_EQ(stalls, 0);
}

TEST_F(SystemAudioMeterTest, ATapFormatThatIsNotInterleavedFloatIsRefused) {
    StreamFormat wrong = StreamFormat::float32(48000, 2);
    // The samples are still 32-bit floats at a normal rate; only the layout flag differs. The tap
    // itself is created, then refused for its format and destroyed, once for each clock.
    wrong.formatFlags |= StreamFormat::kIsNonInterleaved;
    p.audio.setTapFormat(wrong);
    auto meter = make();
    Answers answers = start(*meter);
    ASSERT_TRUE(advanceUntil([&] { return !answers->empty(); }, 1.0, 0.01));
    settle();
    EXPECT_EQ(*answers, std::vector<bool>{false});
    const std::string line = "Velaquor: audio tap failed: " + std::to_string(audio::kUnsupportedFormat);
    EXPECT_EQ(p.log.lines(), (std::vector<std::string>{line, line}));
    EXPECT_EQ(p.audio.processTaps(), 0u);
}

TEST_F(SystemAudioMeterTest, TheTapsFormatSetsTheFilterAndTheEngine) {
    struct Case {
        double rate;
        uint32_t channels;
        int engineChannels;
    };
    // A format that reports 0 channels is treated as mono, which keeps the divisor of the filter
    // above zero. The three cases give coefficients of about 0.00977, 0.0211 and 0.0194.
    for (Case c : {Case{48000, 2, 2}, Case{44100, 1, 1}, Case{48000, 0, 1}}) {
        SCOPED_TRACE(c.channels);
        p.audio.setTapFormat(StreamFormat::float32(c.rate, c.channels));
        auto meter = make();
        Answers answers;
        ASSERT_TRUE(open(*meter, answers));
        EXPECT_EQ(Probe(*meter).alpha(),
                  float(1 - std::exp(-942.4777960769379 / (c.rate * c.engineChannels))));
        meter->listenWithLook(quormusic::LookEngine::Params::newMix);
        settle();
        EXPECT_EQ(Probe(*meter).lookChannels(), c.engineChannels);
        EXPECT_EQ(Probe(*meter).lookRate(), c.rate);
        meter->stop(1);
        settle();
        EXPECT_FALSE(Probe(*meter).hasLook()); // the close drops the engine
    }
}

TEST_F(SystemAudioMeterTest, AHungOpeningAnswersFalseOnceAtTheLimitAndALateSuccessIsClosed) {
    auto latch = hold(SimAudioCall::createProcessTap);
    auto meter = make();
    Answers answers = start(*meter);
    // The call must really be inside the service before time moves, or the clock could pass the
    // limit with nothing hung yet.
    ASSERT_TRUE(latch->waitUntilHeld(5));
    // The limit is 5 s of virtual time: nothing is answered at 4.9 s, and the next 0.1 s brings
    // the answer, the stall flag and the callback together.
    p.loop.advance(4.9);
    EXPECT_TRUE(answers->empty());
    p.loop.advance(0.1);
    EXPECT_EQ(*answers, std::vector<bool>{false});
    EXPECT_TRUE(meter->stalled());
    EXPECT_EQ(stalls, 1);
    EXPECT_EQ(p.log.lines(),
              std::vector<std::string>{
                  "Velaquor: opening the audio tap hasn't returned after 5 s; Music isn't listening"});

    // While that call hangs, a new meter fails on the next turn without queueing behind it.
    auto next = make();
    const size_t tapsAsked = countCalls(p.audio, "createProcessTap");
    Answers second = start(*next);
    // Even a start that is bound to fail doesn't call back from inside start(); the answer waits
    // for the next turn of the main loop, so callers never see it re-entrantly.
    EXPECT_TRUE(second->empty());
    p.loop.runPending();
    EXPECT_EQ(*second, std::vector<bool>{false});
    EXPECT_TRUE(next->stalled());
    EXPECT_EQ(stalls, 2);
    EXPECT_EQ(p.log.lines().back(),
              "Velaquor: coreaudiod still hasn't answered an earlier call; Music isn't listening");

    // The service answers after all: the opening succeeds late, is not answered again and gives its devices
    // back.
    latch->release();
    // Both conditions are needed. The tap count is also 0 before the late call has made its tap,
    // and only an idle watch shows that the call is over.
    ASSERT_TRUE(advanceUntil([&] { return p.audio.processTaps() == 0 && Probe::watchIdle(); }, 1.0, 0.01));
    settle();
    EXPECT_EQ(*answers, std::vector<bool>{false});
    EXPECT_TRUE(meter->stalled());
    EXPECT_EQ(p.audio.aggregateDevices(), 0u);
    EXPECT_EQ(countCalls(p.audio, "createProcessTap"), tapsAsked); // the stalled start asked nothing

    // Once nothing is outstanding, meters open again.
    auto third = make();
    Answers thirdAnswers;
    ASSERT_TRUE(open(*third, thirdAnswers));
    EXPECT_EQ(*thirdAnswers, std::vector<bool>{true});
    EXPECT_FALSE(third->stalled());
    EXPECT_EQ(stalls, 2);
}

TEST_F(SystemAudioMeterTest, AHungOpeningThatFailsLateIsAnsweredOnlyByTheTimeOut) {
    auto latch = hold(SimAudioCall::createProcessTap);
    // The fault shows only when the latch is released, so the call first hangs and then returns an
    // error. The order below matters: the time-out answers at 5 s, and the release afterwards must
    // not add a second answer.
    p.audio.fail(SimAudioCall::createProcessTap, -1, -1);
    auto meter = make();
    Answers answers = start(*meter);
    ASSERT_TRUE(latch->waitUntilHeld(5));
    p.loop.advance(5);
    latch->release();
    ASSERT_TRUE(waitUntil([] { return Probe::watchIdle(); }, 5));
    settle();
    EXPECT_EQ(*answers, std::vector<bool>{false});
    EXPECT_TRUE(meter->stalled());
    EXPECT_EQ(stalls, 1);
}

TEST_F(SystemAudioMeterTest, StopDuringTheOpeningAnswersFalseAndRegistersNothing) {
    auto latch = hold(SimAudioCall::createProcessTap);
    auto meter = make();
    int changes = 0;
    meter->onOutputChange = [&](double) { ++changes; };
    Answers answers = start(*meter);
    ASSERT_TRUE(latch->waitUntilHeld(5));
    // The stop comes while the tap is still being created. The service then delivers that tap
    // successfully, but the opening has been given up: it answers false and the tap is destroyed
    // again.
    meter->stop(0);
    latch->release();
    ASSERT_TRUE(advanceUntil([&] { return !answers->empty(); }, 1.0, 0.01));
    settle();
    EXPECT_EQ(*answers, std::vector<bool>{false});
    EXPECT_FALSE(Probe(*meter).listening());
    EXPECT_EQ(p.audio.processTaps(), 0u);
    EXPECT_EQ(p.audio.aggregateDevices(), 0u);
    const AudioObjectId other = p.audio.addDevice(output("Other", 2));
    // Tests the missing registration by its effect: a listener left behind by the abandoned
    // opening would count this change.
    p.audio.setDefaultOutput(other);
    settle();
    EXPECT_EQ(changes, 0);
}

TEST_F(SystemAudioMeterTest, ASilentTapClockFallsBackToTheBuiltInSpeakersAfterTwoSeconds) {
    p.audio.setSilentTapClock(true);
    auto meter = make();
    Answers answers = start(*meter);
    // The 2 s of silence are measured on a running IOProc, so the clock is held still until it has
    // started.
    ASSERT_TRUE(waitUntil([&] { return p.audio.runningIOProcs() > 0; }, 5));
    const AudioObjectId first = lastIOProcDevice(p.audio);
    p.loop.advance(1.9);
    // An answer on its way from another thread needs real time to arrive, so the test gives a
    // premature one 0.2 s to show up before it checks that there is none.
    waitUntil([&] { return !answers->empty(); }, 0.2);
    EXPECT_TRUE(answers->empty());
    ASSERT_TRUE(advanceUntil([&] { return !answers->empty(); }, 2.5, 0.1));
    settle();
    EXPECT_EQ(*answers, std::vector<bool>{true});
    EXPECT_FALSE(meter->stalled());
    EXPECT_EQ(p.log.lines(), std::vector<std::string>{"Velaquor: a tap-only aggregate heard nothing in 2 s; "
                                                      "clocking it off the built-in speakers"});
    EXPECT_EQ(Probe(*meter).clock(), SystemAudioMeter::Clock::builtIn);
    EXPECT_FALSE(p.audio.aggregateDescription(first)); // the silent one is gone
    // The fall-back makes a new tap, so a count of one shows that the tap of the silent attempt
    // was closed as well.
    EXPECT_EQ(p.audio.processTaps(), 1u);
    auto description = p.audio.aggregateDescription(Probe(*meter).device());
    ASSERT_TRUE(description);
    const auto& dict = *description->asDictionary();
    EXPECT_EQ(dict.find("master")->asString(), std::optional<std::string>("BuiltInSpeakerDevice"));
    EXPECT_EQ(*dict.find("subdevices")->asArray(),
              (Value::Array{Value(Value::Dictionary{{"uid", Value("BuiltInSpeakerDevice")}})}));
    // The built-in clock delivers.
    p.audio.setSystemOutput(std::make_shared<ConstantSource>(0.5f));
    p.loop.advance(0.1);
    settle();
    EXPECT_GT(meter->level(), 0.0);
}

TEST_F(SystemAudioMeterTest, WithoutBuiltInSpeakersTheFallBackStaysTapOnlyWithoutAMessage) {
    // These were the default output too, so the meter finds neither a clock for its fall-back nor
    // a device to measure, and the latency at the end is 0.
    p.audio.removeDevice(SimAudio::kSpeakers);
    p.audio.fail(SimAudioCall::createProcessTap, -3, 1); // the tap clock fails at once
    auto meter = make();
    Answers answers = start(*meter);
    ASSERT_TRUE(waitUntil([&] { return !answers->empty(); }, 5));
    settle();
    EXPECT_EQ(*answers, std::vector<bool>{true});
    EXPECT_EQ(p.log.lines(), std::vector<std::string>{"Velaquor: audio tap failed: -3"});
    auto description = p.audio.aggregateDescription(Probe(*meter).device());
    ASSERT_TRUE(description);
    EXPECT_FALSE(description->asDictionary()->contains("master"));
    EXPECT_EQ(meter->outputLatency(), 0.0); // no default output
}

TEST_F(SystemAudioMeterTest, StartingAgainWhileOpenChangesNothing) {
    auto meter = make();
    Answers answers;
    ASSERT_TRUE(open(*meter, answers));
    Answers again;
    ASSERT_TRUE(open(*meter, again));
    EXPECT_EQ(*again, std::vector<bool>{true});
    // The second start is answered true from the meter's open state. Asking the service again
    // would leave a second tap and aggregate that nobody closes.
    EXPECT_EQ(countCalls(p.audio, "createProcessTap"), 1u);
    EXPECT_EQ(p.audio.aggregateDevices(), 1u);
}

TEST_F(SystemAudioMeterTest, LevelFollowsTheBassAndDecaysWithoutSamples) {
    p.audio.setSystemOutput(std::make_shared<ConstantSource>(0.5f));
    auto meter = make();
    Answers answers;
    ASSERT_TRUE(open(*meter, answers));
    // A steady sound at its own peak: the level falls between reads and jumps back to full on the next.
    double highest = 0;
    for (int i = 0; i < 10; ++i) {
        p.loop.advance(0.01);
        settle();
        const double level = meter->level();
        EXPECT_GT(level, 0.0);
        EXPECT_LE(level, 1.0);
        highest = std::max(highest, level);
    }
    // Single reads are only bounded, because a read may fall between two callbacks and see some
    // decay. At least one of the ten has to find the level freshly at its peak.
    EXPECT_DOUBLE_EQ(highest, 1.0);
    p.audio.setAutoDeliver(false);
    settle();
    const double last = meter->level();
    // Nothing since: only the release, with its half-life of 0.1 s.
    p.loop.advance(0.1);
    // The decay is computed on reading, from the time since the last read: 0.1 s is one half-life,
    // so the level halves.
    EXPECT_NEAR(meter->level(), last * 0.5, 1e-9);
    // A first read long after the last one counts at most half a second.
    p.loop.advance(10);
    // The 10 s are cut to 0.5 s, which is five half-lives or a factor of 1/32. Together with the
    // halving before, the level is 1/64 of `last`.
    EXPECT_NEAR(meter->level(), last * 0.5 * std::exp2(-0.5 / 0.1), 1e-9);
}

TEST_F(SystemAudioMeterTest, CallbacksWithoutDataOddSizesAndNonFiniteSamples) {
    // The test hands over each buffer itself, so the number of callbacks and their content are
    // known exactly.
    p.audio.setAutoDeliver(false);
    auto meter = make();
    Answers answers = start(*meter);
    ASSERT_TRUE(waitUntil([&] { return p.audio.runningIOProcs() > 0; }, 5));
    const AudioObjectId device = lastIOProcDevice(p.audio);
    // A callback whose buffers carry no data still counts as a callback: the opening hears it.
    SimBuffer empty;
    empty.noData = true;
    p.audio.deliverBuffers(device, {empty, SimBuffer{}});
    ASSERT_TRUE(waitUntil([&] { return !answers->empty(); }, 5));
    settle();
    EXPECT_EQ(*answers, std::vector<bool>{true});
    // Two buffers were delivered in one callback and the count is 1: it counts callbacks, not the
    // buffers they carry.
    EXPECT_EQ(Probe(*meter).buffers(), 1);
    p.loop.advance(0.1);
    EXPECT_EQ(meter->level(), 0.0);

    // Poison: not a number and infinities are silence at the entry, so the filter survives them.
    const float inf = std::numeric_limits<float>::infinity();
    // 960 interleaved samples in two channels are 480 frames, or 10 ms at 48000 Hz.
    std::vector<float> poison(960, std::numeric_limits<float>::quiet_NaN());
    poison[1] = inf;
    poison[2] = -inf;
    p.audio.deliverBuffers(device, {SimBuffer::floats(poison, 2)});
    settle();
    p.loop.advance(0.01);
    const double afterPoison = meter->level();
    EXPECT_TRUE(std::isfinite(afterPoison));
    EXPECT_EQ(afterPoison, 0.0);
    std::vector<float> loud(960, 0.5f);
    SimBuffer odd = SimBuffer::floats(loud, 2);
    // 3840 bytes become 3837: 959 whole samples and one byte over. The sample count is now odd as
    // well, so the last stereo frame is incomplete; the level must still reach its peak from the
    // samples before it.
    odd.bytes.resize(odd.bytes.size() - 3); // a stray partial sample at the end
    p.audio.deliverBuffers(device, {odd});
    settle();
    p.loop.advance(0.01);
    EXPECT_DOUBLE_EQ(meter->level(), 1.0);
    EXPECT_EQ(Probe(*meter).buffers(), 3);
}

TEST_F(SystemAudioMeterTest, LevelIsZeroAfterStopEvenWhenACallbackLandsBeforeTheClose) {
    p.audio.setSystemOutput(std::make_shared<ConstantSource>(0.5f));
    auto meter = make();
    Answers answers;
    ASSERT_TRUE(open(*meter, answers));
    p.loop.advance(0.1);
    settle();
    EXPECT_GT(meter->level(), 0.0);
    // The IOProc's stop hangs for a moment while audio still arrives.
    auto latch = hold(SimAudioCall::stop);
    meter->stop(0);
    ASSERT_TRUE(latch->waitUntilHeld(5));
    p.loop.advance(0.05);
    // The callbacks that arrived during the held stop have to be processed before the release.
    // Otherwise they might be dropped with the close, and the test would no longer cover the case
    // in its name.
    Probe(*meter).syncMeter();
    latch->release();
    settle();
    p.loop.advance(0.01);
    EXPECT_EQ(meter->level(), 0.0);
}

TEST_F(SystemAudioMeterTest, TheFrameBoxKeepsTheNewestTwoHundredFramesWithTheirStamp) {
    auto meter = make();
    Answers answers;
    ASSERT_TRUE(open(*meter, answers));
    meter->listenWithLook(quormusic::LookEngine::Params::newMix);
    settle();
    ASSERT_TRUE(Probe(*meter).hasLook());
    const double from = p.clock.uptime();
    p.loop.advance(3.0); // 300 frames of audio
    settle();
    auto drained = meter->drainLook();
    // At 100 frames a second, 3 s give 300 frames and the oldest 100 are dropped. The kept ones
    // run from 3.00 - 199 * 0.01 = 1.01 s to 3.00 s, counted from the engine's start and not from
    // the host's clock. The tolerance of 0.011 allows for one frame at the edge.
    ASSERT_EQ(drained.frames.size(), 200u);
    ASSERT_TRUE(drained.host);
    EXPECT_NEAR(drained.host->host, from + 3.0, 0.011);
    EXPECT_NEAR(drained.frames.back().time, 3.0, 0.011);
    EXPECT_NEAR(drained.frames.front().time, 1.01, 0.011);
    for (size_t i = 1; i < drained.frames.size(); ++i)
        EXPECT_NEAR(drained.frames[i].time - drained.frames[i - 1].time, 0.01, 1e-9);
    // The stamp pairs a host time with a position in the analysed audio. That position lies at or
    // after the newest frame but less than one frame beyond it, since a further 10 ms would have
    // completed another frame.
    EXPECT_GE(drained.host->ear, drained.frames.back().time);
    EXPECT_LT(drained.host->ear, drained.frames.back().time + 0.01);

    auto again = meter->drainLook();
    EXPECT_TRUE(again.frames.empty());
    EXPECT_EQ(again.host, drained.host); // the stamp stays

    meter->setFeel(kNaN, 0.5); // reaches the engine, which cleans it
    meter->dropLook();
    auto dropped = meter->drainLook();
    EXPECT_TRUE(dropped.frames.empty());
    EXPECT_FALSE(dropped.host);
    // Audio keeps flowing after the drop, so an engine that was only emptied and not removed would
    // have filled the box again by now.
    p.loop.advance(0.5);
    settle();
    EXPECT_TRUE(meter->drainLook().frames.empty());
}

TEST_F(SystemAudioMeterTest, ADropRightAfterAListenWinsOverTheInstallOnItsWay) {
    auto meter = make();
    Answers answers;
    ASSERT_TRUE(open(*meter, answers));
    // The control queue is busy, so the install arrives after the drop.
    auto latch = hold(SimAudioCall::getProperty);
    meter->listenWithLook(quormusic::LookEngine::Params::newMix);
    ASSERT_TRUE(latch->waitUntilHeld(5));
    meter->dropLook();
    latch->release();
    settle();
    // The install finishes its read after the drop and must notice that it is no longer wanted, or
    // an engine would run that the caller believes is gone.
    EXPECT_FALSE(Probe(*meter).hasLook());
    p.loop.advance(0.5);
    settle();
    auto drained = meter->drainLook();
    EXPECT_TRUE(drained.frames.empty());
    EXPECT_FALSE(drained.host);
}

TEST_F(SystemAudioMeterTest, ListeningWithLookNeedsTheTap) {
    auto meter = make();
    meter->listenWithLook(quormusic::LookEngine::Params::newMix);
    settle();
    EXPECT_FALSE(Probe(*meter).hasLook());
    // An unreadable format builds nothing either.
    Answers answers;
    ASSERT_TRUE(open(*meter, answers));
    // Only the read of the tap's format fails, and only once; the meter itself stays open, without
    // an engine.
    p.audio.fail(SimAudioCall::getProperty, -1, 1, audio::kTapFormat);
    meter->listenWithLook(quormusic::LookEngine::Params::newMix);
    settle();
    EXPECT_FALSE(Probe(*meter).hasLook());
}

TEST_F(SystemAudioMeterTest, AnOutputChangeMeasuresTheNewDevicesLatency) {
    auto meter = make();
    std::vector<double> changes;
    meter->onOutputChange = [&](double latency) {
        // A handler may read outputLatency() instead of its argument, so the field has to hold the
        // new value before the callback runs.
        EXPECT_EQ(meter->outputLatency(), latency); // the field first
        changes.push_back(latency);
    };
    Answers answers;
    ASSERT_TRUE(open(*meter, answers));
    ASSERT_TRUE(Probe(*meter).listening());

    struct Case {
        const char* what;
        SimAudioDevice device;
        bool failRead;
        double latency;
    };
    // The first device gives (10 + 20 + 30 + 40) / 44100, about 2.27 ms. A rate of 0 gives 0
    // rather than a division by zero. Without output channels the 99 frames of stream latency
    // aren't counted, which leaves 5 / 1000. An unreadable default output gives 0, and the change
    // is still reported.
    const std::vector<Case> cases = {
        {"all four parts", output("A", 2, 44100, 10, 20, 30, 40), false, 100 / 44100.0},
        {"no rate", output("B", 2, 0, 10), false, 0},
        {"no stream", output("C", 0, 1000, 5, 0, 0, 99), false, 0.005},
        {"default output unreadable", output("D", 2), true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        changes.clear();
        const AudioObjectId id = p.audio.addDevice(c.device);
        // Has to be set before the default output changes, because the change itself sets off the
        // read that should fail.
        if (c.failRead) p.audio.fail(SimAudioCall::getProperty, -1, 1, audio::kDefaultOutputDevice);
        p.audio.setDefaultOutput(id);
        ASSERT_TRUE(waitUntil([&] { return !changes.empty(); }, 5));
        EXPECT_NEAR(changes.front(), c.latency, 1e-12);
        settle();
    }

    meter->stop(1);
    settle();
    EXPECT_FALSE(Probe(*meter).listening());
    changes.clear();
    p.audio.setDefaultOutput(SimAudio::kSpeakers);
    settle();
    EXPECT_TRUE(changes.empty());
}

TEST_F(SystemAudioMeterTest, AnOutputChangeWhileTheServiceHangsIsIgnored) {
    auto meter = make();
    int changes = 0;
    meter->onOutputChange = [&](double) { ++changes; };
    Answers answers;
    ASSERT_TRUE(open(*meter, answers));
    // Another meter's opening hangs past the limit.
    auto latch = hold(SimAudioCall::createProcessTap);
    auto stuck = make();
    Answers stuckAnswers = start(*stuck);
    ASSERT_TRUE(latch->waitUntilHeld(5));
    // Takes the other meter past its limit. The watch is shared by the process, so from here on
    // the open meter also treats the service as hung and asks it nothing.
    p.loop.advance(5);
    ASSERT_EQ(*stuckAnswers, std::vector<bool>{false});
    const AudioObjectId other = p.audio.addDevice(output("Other", 2));
    p.audio.setDefaultOutput(other);
    p.loop.runPending();
    EXPECT_EQ(changes, 0);
    latch->release();
    ASSERT_TRUE(advanceUntil([] { return Probe::watchIdle(); }, 1.0, 0.01));
    settle();
    p.audio.setDefaultOutput(SimAudio::kSpeakers);
    // Exactly 1: the meter listens again once the watch is idle, and the change it ignored during
    // the hang is not made up for later.
    ASSERT_TRUE(waitUntil([&] { return changes == 1; }, 5));
}

TEST_F(SystemAudioMeterTest, StopWaitsForTheCloseAtMostAsLongAsAsked) {
    auto meter = make();
    Answers answers;
    ASSERT_TRUE(open(*meter, answers));
    auto latch = hold(SimAudioCall::destroyProcessTap);
    // Real time is measured, since stop() blocks the calling thread and the virtual clock stands
    // still meanwhile.
    const auto before = std::chrono::steady_clock::now();
    meter->stop(0);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count(), 0.1);
    ASSERT_TRUE(latch->waitUntilHeld(5));
    // A second meter's stop queues behind the hung close and gives up after its wait.
    auto other = make();
    const auto waited = std::chrono::steady_clock::now();
    other->stop(0.2);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - waited).count();
    // The lower bound leaves 10 ms for timer rounding; the upper one is wide so that a busy
    // machine doesn't fail the test.
    EXPECT_GE(seconds, 0.19);
    EXPECT_LT(seconds, 2.0);
    // Both closes are still outstanding, the one held in the service and the one queued behind it,
    // so each logs its own line at the limit.
    p.loop.advance(5);
    EXPECT_EQ(p.log.lines(),
              (std::vector<std::string>{"Velaquor: closing the audio tap hasn't returned after 5 s",
                                        "Velaquor: closing the audio tap hasn't returned after 5 s"}));
    EXPECT_EQ(stalls, 0); // a hung close is no stall of a start
    latch->release();
    settle();
}

TEST_F(SystemAudioMeterTest, WithoutAnAudioServiceStartAnswersFalseOnALaterTurn) {
    // The meter has to do without a service throughout: start, level, listenWithLook and stop are
    // each called while there is none.
    p.services.audio = nullptr;
    auto meter = make();
    Answers answers = start(*meter);
    EXPECT_TRUE(answers->empty());
    p.loop.runPending();
    EXPECT_EQ(*answers, std::vector<bool>{false});
    EXPECT_EQ(meter->level(), 0.0);
    meter->listenWithLook(quormusic::LookEngine::Params::newMix);
    meter->stop(1);
    // Put back before TearDown, which stops this meter once more.
    p.services.audio = &p.audio;
}

} // namespace
