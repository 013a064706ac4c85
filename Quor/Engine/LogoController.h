#pragma once

#include "Platform/Core/Connection.h"
#include "Platform/Core/MainLoop.h"
#include "Platform/Core/Signal.h"
#include "Platform/Desktop/Alerts.h"
#include "Platform/Machine/BrightnessService.h"
#include "Quor/Engine/Effects.h"
#include "Quor/Hardware/DirectDrive.h"
#include "Quor/Hardware/LogoBackend.h"
#include "Quor/Hardware/PWMChannel.h"
#include "Quor/Hardware/RampGuard.h"
#include "Quor/Sound/LevelMeter.h"
#include "Quor/Sound/LookFrameBox.h"
#include "QuorKit/AgentActivity.h"
#include "QuorKit/ClosedLook.h"
#include "QuorKit/CountDither.h"
#include "QuorKit/CurveFollower.h"
#include "QuorKit/DirectWatch.h"
#include "QuorKit/FadeSpring.h"
#include "QuorKit/FlashLimiter.h"
#include "QuorKit/ResponseCurve.h"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quor {

class SystemAudioMeter;

// The light engine's single object: the published state and settings, the level chain with its two outputs
// (level writes and hardware fades on a Mac with the LED, frames of the screen ring on one without), the motion
// cycle, start-up and shutdown. It lives on the main loop and nowhere else; every delayed step holds it weakly
// and carries the generation it was started with.
class LogoController final : public std::enable_shared_from_this<LogoController> {
public:
    // Which of three things the light shows.
    enum class Look { callout, pulse, effect };
    // The light's state for the menu-bar icon.
    enum class Light { off, steady, animated };
    // What the agents panel lists and previews.
    enum class AgentState { waiting, working, needsYou };
    // What quitting does while the logo is off.
    enum class QuitWithLogoOff { ask, keepOff, turnOn };

    struct Target {
        double nits;
        Effect::Motion motion;
    };

    // Builds the controller and loads the settings; it reads the hardware and writes nothing to it.
    static std::shared_ptr<LogoController> make();
    // Removes every observer and timer; shutdown() must have run before for the machine to be left clean.
    ~LogoController();
    LogoController(const LogoController&) = delete;
    LogoController& operator=(const LogoController&) = delete;

    // Sent before any published property changes.
    platform::Signal<> objectWillChange;

    template <class T>
    using Published = platform::Published<T>;

    // ---- Published state, in declaration order ----------------------------------------------------------
    Published<std::optional<uint32_t>> display{std::nullopt, &objectWillChange};
    Published<std::string> backendName{"", &objectWillChange};
    Published<bool> canDimBelowScreen{false, &objectWillChange};
    Published<double> logo{1.0, &objectWillChange};
    Published<double> screen{0.5, &objectWillChange};
    Published<Effect> effect{Effect::steady, &objectWillChange};
    Published<std::optional<int>> testSecondsLeft{std::nullopt, &objectWillChange};
    Published<bool> hasLogo{false, &objectWillChange};
    // Changed through publishLogoOff(), which runs its observer.
    Published<bool> logoOff{false, &objectWillChange};
    Published<QuitWithLogoOff> quitWithLogoOff{QuitWithLogoOff::ask, &objectWillChange};
    Published<bool> logoResponding{true, &objectWillChange};
    Published<bool> fullRange{false, &objectWillChange};
    Published<bool> measuring{false, &objectWillChange};
    Published<bool> pulsing{false, &objectWillChange};
    Published<bool> lowPower{false, &objectWillChange};
    Published<std::vector<std::string>> agentsNeedingYou{{}, &objectWillChange};
    Published<std::vector<std::string>> workingAgents{{}, &objectWillChange};
    Published<std::optional<AgentState>> agentPreview{std::nullopt, &objectWillChange};
    Published<std::optional<bool>> musicListening{std::nullopt, &objectWillChange};
    Published<bool> musicStuck{false, &objectWillChange};
    Published<double> musicIntensity{0.5, &objectWillChange};
    Published<bool> musicStrobe{false, &objectWillChange};
    Published<bool> fastFlashing{false, &objectWillChange};
    Published<bool> classicMusic{false, &objectWillChange};
    Published<double> musicBetaFeel{0.5, &objectWillChange};
    Published<bool> musicBetaDark{false, &objectWillChange};
    Published<std::optional<bool>> micListening{std::nullopt, &objectWillChange};
    Published<double> breatheSpeed{Effect::defaultBreatheSpeed, &objectWillChange};
    Published<bool> claudeCodeConnected{false, &objectWillChange};
    Published<bool> codexConnected{false, &objectWillChange};
    Published<bool> codexHeard{false, &objectWillChange};
    Published<bool> openAtLogin{false, &objectWillChange};
    Published<bool> ringOn{true, &objectWillChange};
    Published<std::optional<double>> batteryCharge{std::nullopt, &objectWillChange};
    Published<bool> litWithLidClosed{false, &objectWillChange};
    Published<bool> closedOnPowerOnly{false, &objectWillChange};
    Published<int> closedMinutes{30, &objectWillChange};
    Published<quorkit::ClosedLook> closedLook{quorkit::ClosedLook::same, &objectWillChange};
    Published<bool> followsScreen{false, &objectWillChange};
    Published<std::optional<double>> screenLevel{std::nullopt, &objectWillChange};
    Published<bool> lidClosed{false, &objectWillChange};
    Published<std::string> directMusicNote{"off", &objectWillChange};
    Published<bool> screenDownConfirmed{false, &objectWillChange};
    Published<bool> sleepLightPreviewing{false, &objectWillChange};

    // ---- Start-up and shutdown ----------------------------------------------------------------------------
    // Once, on the main loop, after the controller is made: repairs, observers, the output, the first refresh.
    void launch();
    // On termination and on the three signals: ends every output and gives the machine its own state back.
    // From then on the engine writes nothing: its timers and observers are gone and refresh returns. A second
    // call returns at once.
    void shutdown();

    // ---- On and off -------------------------------------------------------------------------------------
    bool isOn() const;
    void setOn(bool on);
    // Switches the LED off or on in the brightness service; a refused write snaps the switch back.
    void setLogoTurnedOff(bool off);

    // ---- Summaries the interface reads ------------------------------------------------------------------
    Look look() const;
    Light light() const;
    bool agentsOn() const;
    bool canGlow() const;
    bool pausedForLowPower() const;
    bool darkWithScreen() const;
    bool followsBattery() const;
    // The brightness in use, not clamped.
    double brightness() const;
    // 0...1, mirrored by the panel's lid picture; reads the LED back on a Mac with the channel.
    double previewLevel();
    AgentState agentState() const;

    // ---- Operations -------------------------------------------------------------------------------------
    void setEffect(Effect effect);
    void setLogo(double level);
    void setScreen(double level);
    // The engine's single re-evaluation, after any change of what the target depends on.
    void refresh();

    // The agents. The four event operations note a Codex event in any mode and act only in the agents mode.
    void agentWorking(const std::string& agent);
    void agentActive(const std::string& agent);
    void raiseAlert(const std::string& agent, bool stillWorking);
    void agentFinished(const std::string& agent);
    // Acts in any mode and does not refresh.
    void stopAllWorking();
    // The user came back or dismissed the alert.
    void clearAlert();
    // A 6 s preview of the state; the same state again ends it at once.
    void previewAgent(AgentState state);
    // Install errors are logged; the published flag follows what the file holds afterwards.
    void setClaudeCodeConnected(bool on);
    void setCodexConnected(bool on);
    // The folder that holds the Codex hooks file exists.
    bool codexInstalled() const;
    // Asks before a connect switch is turned off; true when "Disconnect" was chosen.
    bool confirmDisconnect(const std::string& agent);

    // ---- Response curve -----------------------------------------------------------------------------------
    // The last measured or loaded curve of the logo's light against the output's level.
    Published<std::optional<quorkit::ResponseCurve>> curve{std::nullopt, &objectWillChange};

    // ---- Settings actions and quitting --------------------------------------------------------------------
    // Each asks or acts first; a refused or failed change republishes the old value, so a bound switch or
    // slider snaps back. A slider value that is not a number is refused the same way. The alerts are modal:
    // main-loop timers run while one is up, so each action checks its state again afterwards.
    //
    // Lifts the system's brightness limits on the logo (or puts them back) with the administrator's
    // password, after the user agreed.
    void setFullRange(bool on);
    // The panel's Quit: settles whether a logo that is off stays off, then terminates the application.
    void quit();
    void setQuitWithLogoOff(QuitWithLogoOff value);
    // Restarts a running breath once the slider has been still for 0.4 s.
    void setBreatheSpeed(double speed);
    // Turning either on asks for the one-time flashing warning first.
    void setMusicStrobe(bool on);
    void setFastFlashing(bool on);
    void setMusicIntensity(double value);
    void setMusicBetaFeel(double feel);
    // Hands the stored feel and dark-between-beats to a running direct music look (LogoController+DirectMusic.cpp).
    void applyMusicBetaFeel();
    // After the first mode choice on a logo machine: asks once per installation, 1.5 s later.
    void askAboutOpenAtLogin();
    // Registers or unregisters the login item; openAtLogin then shows the service's status, whatever
    // happened.
    void setOpenAtLogin(bool on);

    static platform::AlertRequest fullRangeAlert(bool on);
    static platform::AlertRequest flashingAlert(const std::string& mode);
    // True when the warning was accepted before, or is accepted now (and then it is stored).
    static bool confirmFlashing(const std::string& mode);
    static constexpr const char* kFlashWarningKey = "flashWarningAccepted";

    // ---- The lid-closed light and screen follow ----------------------------------------------------------
    // The settings picker's value, derived from litWithLidClosed and closedLook.
    enum class LidClosed { off, sleepLight, currentMode };
    // Turning on asks first; any answer but "Turn On" republishes the old value.
    void setLitWithLidClosed(bool on);
    void setLidClosed(LidClosed choice);
    LidClosed lidClosedChoice() const;
    void setClosedLook(quorkit::ClosedLook look);
    // Only 5, 15 or 30; other values are ignored.
    void setClosedMinutes(int minutes);
    // Turns the lid-closed light on with the sleep light (asking first); false when it stays off.
    bool turnOnSleepLight();
    // 10 s of the sleep light.
    void previewSleepLight();
    // Counts a named usage event (the usage report's counter); the shell sets it, unset counts nothing.
    std::function<void(const std::string& name)> countUsage;

    // Predicates for the level chain.
    bool lidKeepsGoing() const;
    bool sitsOut() const;
    bool sleepLightShowing() const;
    bool matchingScreen() const;
    // Synchronisers the settings page calls after writing followsScreen or closedOnPowerOnly itself.
    void syncScreenFollow();
    void checkClosedLimits();

    // ---- The target (internal to the engine, public for the interface's previews and the tests) ---------
    Target directTarget() const;
    bool wantsDirect() const;

    // The luminance of a brightness, 12.5 * 80^b for b clamped to 0...1, and back.
    static double nitsFor(double brightness);
    static double brightnessFor(double nits);
    static constexpr double kMinNits = 12.5;
    static constexpr double kMaxNits = 1000;
    static constexpr double kNitsExponent = 4.382024735066867;
    static constexpr double kDistantPast = -std::numeric_limits<double>::infinity();

private:
    friend class LogoControllerProbe; // the tests' window on the private state

    LogoController();
    void load();
    std::weak_ptr<LogoController> weak() { return weak_from_this(); }
    // Uptime seconds: every interval of the engine is monotonic.
    static double now();
    // The current user's home folder; empty when the system does not say.
    static std::string homeFolder();
    // This executable's path, which the agents' hooks run; empty when the system does not say.
    static std::string executablePath();

    // State, settings and crash repair.
    void publishLogoOff(bool off);
    void moveToOneSwitch();
    void recoverFromCrash();
    // The second half of the direct-music repair: lit at the service's own level, no fade time left behind.
    static void finishMusicRepair();

    // Start-up, observers and shutdown.
    void attach(std::optional<uint32_t> display);
    void checkLogoSetting();
    void displaysChanged();
    void recheckDisplays();
    void updateAgentHooks();
    void observe();
    void wake();
    void displaysSlept();
    bool readLid() const;

    // Level chain and outputs.
    void startDirect();
    void stopDirect();
    void applyLevel();
    void writeLevel();
    // The engine's flat level in the service, and the service's own mapping back, each with the
    // "logoLevelOverridden" marker: set before the override, removed once the mapping is back.
    void overrideLevel(double nits);
    void giveLevelBack(bool recompute);
    // The hand-off of a level written without a lighting event to the next light-up: stored marks it waiting,
    // lightUp hands it over, dropped forgets it. The one writer of levelDirty_; returns whether a level
    // waited.
    enum class LevelStep { stored, lightUp, dropped };
    bool handOffLevel(LevelStep step);
    void start();
    void stop();
    void frameTick();
    void render();
    void modesChanged();
    bool frameRuns() const { return frameTimer_.active(); }
    bool directRuns() const { return directGeneration_.has_value(); }
    void newChain();

    // Motion cycle.
    void runCycle(int64_t generation, std::optional<int64_t> anchorNs);
    void scheduleRecheck(int64_t generation);
    void moveStep(int64_t generation, const Effect::Move& move, bool mainLit);
    void fire(int64_t deadlineNs, std::function<void()> body);
    void startFollowing(int64_t generation, const Effect::Motion& motion, std::function<double(double)> curve);
    void stopFollowing();
    void followTick(int64_t generation, const std::function<double(double)>& curve);
    // The light-up event: recompute when a stored level still waits to be applied, else lightUp; either ends
    // the wait.
    platform::brightness::PowerStateEvent lightUpEvent();
    // A fade of the given seconds to light, applying a waiting level.
    void lightUp(double fadeSeconds);
    void useSpring(const quorkit::FadeSpring& spring, bool towardLit);

    // Agents.
    void noteHeard(const std::string& agent);
    void publishAgents();
    void endAlert();
    void expectWord(const std::string& agent);
    void checkAlert();
    void noteSignsOfLife(const std::string& agent);
    bool hasSignsOfLife(const std::string& agent) const;

    // Lid-closed light (LogoController+Lid.cpp) and screen follow (LogoController+Follow.cpp).
    void syncKeepingAwake();
    void syncClosedAssertion();
    void syncLid();
    void endLidOverride();
    // The lid-closed light may run: everything but the lid itself allows it.
    bool closedLightAllowed() const;
    void lockIfDue(double closedFor);
    void readScreenLevel();

    // Music and microphone.
    void startMusic();
    void stopMusic();
    void startMic();
    void stopMic();
    void syncRingMusic();
    void syncRingMic();
    void landQuietly(double nits, double since);
    // The classic music look: the 10 ms tick turns the bass level into beats, each lights the logo and lets
    // it fall; a gap without beats rests it lit.
    void musicTick();
    void beat(double at);
    void restMusic();
    void musicLight(bool up, double fade, bool recompute);
    // The ring's music factor now: the current fade's value, 1 without a music meter.
    double ringMusic() const;
    // Takes the microphone's level into micLevel_ while its meter listens (the follow and frame ticks).
    void readMic();
    friend class LogoControllerMusicProbe; // the music tests' window

    // The direct music drive (LogoController+DirectMusic.cpp): the analysis frames played on the LED's PWM
    // duty every 5 ms, after a probe that the duty reads back, held against the service's rewrites by the
    // ramp guard, resynchronised when another writer takes the LED, and given up for fades when it cannot
    // hold it.
    //
    // One frame waiting to be shown: when it is due (uptime seconds) and its light.
    struct TimedLight {
        double at;
        double light;
    };
    // The frames waiting, oldest first, in a fixed ring: queueing and the tick change it in place and never
    // allocate.
    class FrameQueue {
    public:
        static constexpr size_t capacity = 200;
        // Appends; the oldest goes when the ring is full.
        void push(TimedLight frame);
        void clear() { first_ = count_ = 0; }
        // The light of the newest frame due at `now`, that frame and every older one removed; nullopt when
        // none is due.
        std::optional<double> takeDue(double now);
        size_t size() const { return count_; }
        // i = 0 is the oldest.
        const TimedLight& operator[](size_t i) const { return ring_[(first_ + i) % capacity]; }

    private:
        std::array<TimedLight, capacity> ring_{};
        size_t first_ = 0;
        size_t count_ = 0;
    };
    struct DutyWrite {
        double at;
        double duty; // -1: none since the run started or last resynchronised
    };
    // One run of the drive, from a successful probe to its stop.
    struct DirectMusicRun {
        std::shared_ptr<DirectDrive> drive;
        double top;         // the lit duty the service shows; every frame's light is scaled by it
        FrameQueue queue;   // at most 200 timed frames
        double light = 1.0; // the light of the frame now shown
        double lastFrame;   // when a frame last became due
        quorkit::DirectWatch watch;
        quorkit::CountDither dither{quorkit::CountDither::logoCounts};
        bool dithers = true;
        DutyWrite lastWrite{kDistantPast, -1};
        bool paused = false; // a resync runs; nothing is written
        int64_t ticks = 0;   // not counting paused ones
    };
    // The read-back polls of one probe attempt.
    struct ProbePolls {
        double lastLight = -1;
        int stable = 0;
        int polls = 0;
    };
    int directMusicLook() const;
    quormusic::LookEngine::Params directMusicParams() const;
    void refreshDirectMusicLook();
    void startDirectMusic();
    void stopDirectMusic();
    void queueDirectMusic(const LookDrain& drain);
    void giveUpDirectMusic(const std::string& why);
    void probeDirectMusic(int attempt, double after);
    void probePoll(int attempt, ProbePolls polls);
    void probeReadBack(int attempt, double lit, int polls, double wrote);
    bool probeAbandoned() const;
    void retryProbe(int attempt, const std::string& why);
    void runDirectMusic(double top);
    void directMusicTick();
    // Stages of the tick.
    void showDueFrame(DirectMusicRun& run, double t);
    // True when the run was replaced or ended meanwhile.
    bool noticeReduceMotion();
    void upkeepRampGuard(DirectMusicRun& run, double next, double t);
    bool foreignWriterSeen(DirectMusicRun& run, double t);
    bool writeDirectDuty(DirectMusicRun& run, double next, double t);
    void lostTheLogo(DirectMusicRun& run, double t);
    void startRampGuard(double duty, double top, bool echo);
    void stopRampGuard();
    bool rampGuardRuns() const { return rampGuard_ && rampGuard_->isRunning(); }
    void resyncDirectMusic(std::optional<double> nits);
    void resyncPoll(double lastLight, int stable, int polls);
    void landLevelUnderDirectMusic(double nits);
    // The music start's last step: the direct drive takes over from the classic look when it may.
    void considerDirectMusic(SystemAudioMeter& meter);
    // The meter as the system-audio tap, when the system has one; null otherwise.
    SystemAudioMeter* musicTap() const;

    // Response curve (LogoController+Curve.cpp).
    // The sweep in progress: the levels to visit, the one shown, the frames still to wait before reading
    // it, and what was read so far.
    struct Sweep {
        std::vector<float> levels;
        size_t index = 0;
        int framesLeft = 0;
        std::vector<quorkit::ResponseCurve::Point> points;
    };
    void loadCurve();
    void measureIfNeeded();
    void stepSweep();
    void finishSweep(const Sweep& sweep);

    // Settings actions and quitting (LogoController+Settings.cpp).
    // The alert, when the running application can show one; nullopt otherwise (counted as a refusal).
    static std::optional<platform::AlertAnswer> runAlert(const platform::AlertRequest& request);
    void askAboutQuitting();
    // "LEBacklightMode" on before quitting; the control is told the logo is on only when the write took.
    void switchOnForQuit();
    static void terminateApplication();
    void finishTest();
    friend class LogoControllerSettingsProbe; // the settings and curve tests' window

    // ---- Private state ------------------------------------------------------------------------------------
    std::shared_ptr<PWMChannel> channel_;
    bool launched_ = false;

    // Start-up, observers and shutdown.
    platform::TimerHandle logoCheckTimer_;
    platform::TimerHandle pendingRefresh_;
    bool displayAsleep_ = false;
    bool screenLocked_ = false;
    bool shuttingDown_ = false;
    std::vector<platform::Connection> observers_;
    platform::TimerHandle repairSecondHalf_;

    // Level chain and outputs.
    std::unique_ptr<LogoBackend> backend_;
    platform::TimerHandle frameTimer_;
    int64_t frame_ = 0;
    double effectStart_ = 0;
    bool paused_ = false;
    double outputLevel_ = 0;
    double idleLevel_ = 0;
    double idleLevelRead_ = kDistantPast;
    double previewTop_ = 0.766;
    std::optional<int64_t> directGeneration_;
    int64_t motionCounter_ = 0;
    std::optional<Effect::Motion> directMotion_;
    std::optional<double> appliedNits_;
    double lastLevelWrite_ = kDistantPast;
    platform::TimerHandle pendingLevelWrite_;
    bool levelDirty_ = false;
    bool levelKept_ = false;
    std::optional<double> keptNits_;
    std::optional<Effect::Motion> ringMotion_;
    double ringMotionStart_ = 0;

    // Motion cycle.
    // The light is held lit: the hold motion's up event went out, or music without a listening meter holds
    // it. A cycle of moves, dark, a curve and the microphone end the hold.
    bool holdLit_ = false;
    platform::TimerHandle followTimer_;
    quorkit::CurveFollower follower_;
    double followStart_ = 0;
    double followFull_ = 0; // 0 no follow, -1 settling, > 0 the duty at full light
    int followOver_ = 0;
    // The 1.2 s wait before full light is measured; a restarted or stopped follow cancels it.
    platform::TimerHandle followSettle_;
    quorkit::FadeSpring springInUse_ = quorkit::FadeSpring::apple;
    // Moves, cycle ends and re-checks: one-shots that end with the controller.
    std::vector<platform::TimerHandle> cycleTimers_;

    // Agents.
    bool alertShowing_ = false;
    platform::TimerHandle alertTimer_;
    uint32_t alertAssertion_ = 0;
    // Uptime of the latest alert event: a wall-clock step must not keep an alert up.
    int64_t alertRaisedNs_ = 0;
    quorkit::AgentActivity agents_;
    std::map<std::string, platform::TimerHandle> workingTimeouts_;
    // Agents that sent an active event this run, oldest first; bounded, since any local program can send
    // names.
    std::deque<std::string> agentsWithSignsOfLife_;
    static constexpr size_t kSignsOfLifeCapacity = 64;
    platform::TimerHandle agentPreviewEnd_;

    // Lid-closed light and screen follow.
    platform::TimerHandle screenFollowTimer_;
    bool lidOverridden_ = false;
    bool onBattery_ = false;
    bool keepingAwake_ = false;
    uint32_t closedAssertion_ = 0;
    bool externalDisplay_ = false;
    bool systemSleeping_ = false;
    // Boot time nanoseconds when the current closed stretch began.
    std::optional<int64_t> closedSince_;
    bool closedTimeUp_ = false;
    // The lock grace read when the closing began.
    std::optional<double> closedLockDelay_;
    bool lockedWhileClosed_ = false;
    platform::TimerHandle sleepLightPreviewEnd_;
    // Uptime nanoseconds when the display last fell to black, the last level above black before that fall,
    // and the latest level read above black.
    std::optional<int64_t> screenDownSince_;
    std::optional<double> screenDownFrom_;
    std::optional<double> screenLastAboveDown_;

    // Music and microphone. Every time here is uptime, so a wall-clock change moves no beat or flash.
    Effect::Fade ringFade_{1, 1, 0};
    double ringFadeStart_ = 0;
    std::shared_ptr<LevelMeter> music_;
    double musicRetryAt_ = kDistantPast;
    platform::TimerHandle musicTimer_;
    bool musicArmed_ = true;
    bool musicResting_ = true;
    std::vector<double> beatTimes_; // at most 9, oldest first
    double lastBeat_ = kDistantPast;
    platform::TimerHandle musicFall_;
    std::shared_ptr<LevelMeter> mic_;
    double micRetryAt_ = kDistantPast;
    double micLevel_ = 0;
    double beatInterval_ = 0.5;
    double landingUntil_ = kDistantPast;
    bool musicIsDirect_ = false;
    double outputDelay_ = 0;
    quorkit::FlashLimiter strobeLimiter_;
    bool launchLevelPending_ = false;
    platform::TimerHandle landingTimer_;

    // The direct music drive (LogoController+DirectMusic.cpp). Every time is uptime: the frames' stamps, the
    // tick, the landings and the guard share one monotonic clock.
    std::optional<DirectMusicRun> directMusic_; // set exactly while the 5 ms tick runs
    std::unique_ptr<RampGuard> rampGuard_;
    std::shared_ptr<DirectDrive> directMusicDrive_; // made at the first start, kept for the process
    platform::TimerHandle directMusicTimer_;
    bool directMusicStarting_ = false;
    // Once set, direct drive is not tried again while the process runs.
    std::optional<std::string> directMusicFailed_;
    double directMusicLevelAt_ = kDistantPast;
    bool directMusicReduceMotion_ = false;
    int directMusicProbeFailures_ = 0;
    bool directMusicLookFast_ = false;
    // A level came while a resync measured the LED; it lands when the resync is over.
    bool directMusicLevelWaits_ = false;
    platform::TimerHandle directMusicProbe_;
    platform::TimerHandle directMusicResync_;
    platform::TimerHandle directMusicHandBack_;
    bool noCountDither_ = false;
    platform::Connection noCountDitherWatch_;

    // Response curve.
    std::optional<Sweep> sweep_;

    // Settings actions and quitting.
    platform::TimerHandle pendingSpeedChange_;
    platform::TimerHandle fullRangeReread_;
    platform::TimerHandle openAtLoginQuestion_;
    platform::TimerHandle testTimer_;
    std::optional<float> testSaved_;
};

} // namespace quor
