// The 5 ms tick of the direct music drive allocates nothing of its own in the steady state: the run is
// changed in place and its frames wait in a fixed ring. This binary replaces the global operator new to
// count; what the registry read-back allocates is the platform's and is counted apart.
#include "Quor/Engine/LogoController.h"

#include "Platform/Machine/Registry.h"
#include "tests/Quor/Engine/EngineTesting.h"
#include "tests/Quor/Sound/MeterProbes.h"
#include "tests/support/CountedAllocations.h"
#include "tests/support/TestPlatform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace quor {

class LogoControllerMusicProbe {
public:
    explicit LogoControllerMusicProbe(LogoController& c) : c_(c) {}
    bool running() const { return c_.directMusic_.has_value(); }
    int64_t ticks() const { return c_.directMusic_->ticks; }
    void stopTimer() { c_.directMusicTimer_.cancel(); }
    void tick() { c_.directMusicTick(); }
    void queue(const LookDrain& drain) { c_.queueDirectMusic(drain); }
    void settleLaunchLevel() {
        c_.landingTimer_.cancel();
        c_.launchLevelPending_ = false;
    }

private:
    LogoController& c_;
};

} // namespace quor

namespace {

TEST(DirectMusicTick, AllocatesNothingInTheSteadyState) {
    platform::testing::TestPlatform tp;
    alloccount::MarkedRegistry registry(tp.mac);
    alloccount::MarkedPwm pwm(tp.mac);
    tp.services.registry = &registry;
    tp.services.pwm = &pwm;
    tp.mac.setOnBattery(true);
    tp.mac.setEchoes(platform::SimMac::Echoes::never);
    tp.mac.setReadAdvanceNs(0);
    platform::defaults().set("hooksDeclined", true);
    enginetest::notFirstRun();
    platform::defaults().set("effect", std::string("music"));
    auto c = quor::LogoController::make();
    quor::LogoControllerMusicProbe p(*c);
    // Whatever happens below, the engine ends and the meters' shared queue is idle before the platform goes.
    struct Ending {
        std::shared_ptr<quor::LogoController>& c;
        platform::VirtualMainLoop& loop;
        ~Ending() {
            c->shutdown();
            EXPECT_TRUE(quor::SystemAudioMeterProbe::drainControl(loop));
            c.reset();
        }
    } ending{c, tp.loop};
    c->launch();
    // The meter opens on its own threads: real time passes until it listens, virtual time along with it.
    for (int i = 0; i < 800 && !c->musicListening->has_value(); ++i) {
        tp.loop.advance(0.01);
        tp.loop.waitFor([&] { return c->musicListening->has_value(); }, 0.02);
    }
    ASSERT_EQ(*c->musicListening, std::optional<bool>(true));
    p.settleLaunchLevel();
    for (int i = 0; i < 1000 && !p.running(); ++i)
        tp.loop.advance(0.01);
    ASSERT_TRUE(p.running());
    tp.audio.setAutoDeliver(false);
    tp.loop.advance(0.1);
    // From here the test is the timer: every other main-loop timer stays where it is.
    p.stopTimer();

    // 2000 ticks (10 s): a frame every other tick, the dither switch read ten times, a foreign check every
    // tenth tick, a changing light on every frame.
    quor::LookDrain drain;
    drain.frames.resize(1);
    long own = 0, fromPlatform = 0;
    // The first 3 s fill the foreign checks' window; what is counted is the steady state after.
    for (int i = -600; i < 2000; ++i) {
        double t = platform::clock().uptime();
        if (i % 2 == 0) {
            drain.frames[0] = {1.0, 0.3 + 0.4 * ((i / 2) % 7) / 7.0};
            drain.host = quor::LookStamp{t, 1.0};
            p.queue(drain);
        }
        alloccount::counted = 0;
        alloccount::countedAside = 0;
        alloccount::counting = i >= 0;
        p.tick();
        alloccount::counting = false;
        own += alloccount::counted.load();
        fromPlatform += alloccount::countedAside.load();
        tp.clock.advance(0.005);
    }
    EXPECT_EQ(own, 0) << "allocations of the tick's own over 2000 ticks";
    EXPECT_GT(fromPlatform, 0) << "the read-backs were marked";
    EXPECT_GE(p.ticks(), 2600);
}

} // namespace
