#pragma once

// The simulated Mac's state, shared by its source files. Everything here is guarded by `mutex`.

#include "Platform/Core/Liveness.h"
#include "Platform/Sim/Processes.h"
#include "Platform/Sim/SimMac.h"

#include <limits>

namespace platform {

class SimFolder;

struct SimDisplay {
    DisplayId id = 0;
    bool builtIn = false;
    uint32_t gammaCapacity = 1024;
    GammaSamples profile; // what restoreColorSyncSettings puts back
    GammaSamples gamma;
    bool gammaReadFails = false;
    float backlight = 0.5f;
};

struct SimChild final : ChildProcess {
    int32_t pid_ = 0;
    std::optional<int> status_;
    mutable std::mutex mutex;
    int32_t pid() const override { return pid_; }
    bool isRunning() const override {
        std::lock_guard lock(mutex);
        return !status_;
    }
    std::optional<int> exitStatus() const override {
        std::lock_guard lock(mutex);
        return status_;
    }
};

struct SimMac::Impl {
    Impl(Clock& c, MainLoop& l, PreferencesRegistry* p, VirtualClock* v)
        : clock(c), loop(l), preferences(p), virtualClock(v) {}

    Clock& clock;
    MainLoop& loop;
    PreferencesRegistry* preferences;
    VirtualClock* virtualClock;
    mutable std::mutex mutex;

    double now() const { return clock.uptime(); }

    // Brightness service.
    bool frameworkPresent = true;
    std::set<std::string, std::less<>> unanswered;
    std::set<std::string> refused;
    std::map<std::string, std::optional<Value>> propertyOverrides;
    std::optional<Value> keyboardIds = Value(Value::Array{Value(1)});
    std::map<std::string, Value> kept; // keys the service keeps as written
    std::vector<Write> writes;
    double lux = 150;
    double brightnessInput = 150;
    std::vector<std::vector<double>> mapping;
    std::vector<std::vector<double>> minTable, maxTable;
    int daemonStarts = 0;

    // The LED.
    bool logoPresent = true;
    int64_t mode = 2;
    bool lit = true;
    bool serviceSeesClosed = false;
    double levelNits = 0;
    double nextFadeDuration = 0;
    SimSpring spring;
    bool fading = false;
    double fadeFrom = 0, fadeTo = 0, fadeStart = 0, fadeLength = 0;
    SimSpring fadeSpring;

    // PWM registers: the service's level unless someone wrote the duty since the service last acted.
    bool directHold = false;
    double registerDuty = 0;
    Echoes echoes = Echoes::whileRamping;
    double echoPeriod = 1.0 / 60.0;
    double echoJitter = 0.0008;
    std::mt19937_64 rng{20260101};
    double nextEchoAt = 0;
    std::optional<double> foreignDuty;
    double foreignPeriod = 0.005;
    double nextForeignAt = 0;
    std::deque<DutyEvent> dutyEvents;
    int64_t controllerWrites = 0;
    std::atomic<int> inFlight{0};
    std::atomic<int64_t> overlaps{0};
    bool dutyRefused = false;
    std::optional<PwmStep> pwmFail;
    int64_t readAdvanceNs = 0;

    // Registry.
    bool logoPathPresent = true;
    bool rootDomainPresent = true;
    std::set<Node> propertiesFail;
    std::map<std::pair<Node, std::string>, std::optional<Value>> nodeOverrides;
    std::map<uint32_t, int> outstanding;
    int overReleases = 0;
    int32_t openStatus = 0;
    int32_t callStatus = 0;
    uint32_t nextConnection = 1;
    std::set<uint32_t> connections;
    std::vector<ScalarCall> scalarCalls;
    bool clamshellSleepDisabled = false;

    // Power and lid.
    std::optional<double> charge = 0.8;
    std::optional<std::string> providing = std::string(power::kACPower);
    std::optional<std::optional<Value>> powerSourcesOverride;
    ThermalState thermal = ThermalState::nominal;
    bool lowPower = false;
    bool lidClosed = false;

    // Displays.
    std::vector<SimDisplay> displays;
    bool onlineFails = false;
    bool mainAsleep = false;
    int colorSyncRestores = 0;
    bool displayServicesPresent = true;
    bool hasGet = true, hasSet = true;
    std::vector<std::pair<DisplayId, float>> backlightWrites;
    uint64_t nextReconfigure = 1;
    std::map<uint64_t, std::shared_ptr<std::function<void(DisplayId, uint32_t)>>> reconfigure;

    // Screens and overlays.
    std::vector<ScreenInfo> screens;
    uint64_t nextScreenObserver = 1;
    std::map<uint64_t, std::shared_ptr<std::function<void()>>> screenObservers;
    bool overlaysPresent = true;
    std::vector<std::shared_ptr<OverlayRecord>> overlays;

    // Assertions, idle, lock.
    std::map<uint32_t, Assertion> assertions;
    uint32_t nextAssertion = 1001;
    bool assertionsFail = false;
    double lastInputAt = 0;
    bool idleUnreadable = false;
    bool screenLocked = false;
    bool sessionPresent = true;
    std::optional<Value> graceAnswer = Value(Value::Dictionary{{Lock::kGracePeriod, Value(0)}});
    std::optional<int32_t> lockEnabled = 1;
    int immediateLocks = 0;

    // System info.
    std::optional<Value::Bytes> modelBytes;
    OsVersion os{26, 1, 0};
    bool gestaltPresent = true;
    std::optional<Value> enclosure = Value(2);
    std::vector<std::string> arguments;
    std::optional<std::string> executablePath;
    std::string home;
    std::optional<std::string> bundleIdentifier = std::string("co.ketterfold.velaquor");
    std::map<std::string, Value> bundleInfo;
    std::map<std::string, std::string> resources;
    std::vector<std::string> languages;
    std::optional<std::string> region;
    bool reduceMotion = false;

    // Tools.
    bool realSpawns = false;
    bool spawnFails = false;
    std::set<std::string> allowed;
    std::vector<SpawnRequest> spawnRequests;
    std::map<int32_t, std::shared_ptr<SimChild>> simChildren;
    int32_t nextSimPid = 4'000'000; // above any real pid_max, so a probe never hits a real process
    int sleepCount = 0;
    std::vector<int32_t> instances;
    std::optional<AdminResult> adminAnswer;
    std::vector<AdminRun> adminRuns;

    // Workspace hub: one ordered list, so delivery follows registration order across kinds.
    struct WorkspaceObserver {
        std::optional<WorkspaceEvent> event;
        std::string name;
        std::shared_ptr<std::function<void()>> fn;
    };
    uint64_t nextWorkspaceObserver = 1;
    std::map<uint64_t, WorkspaceObserver> workspaceObservers;

    // The simulation folder.
    SimFolder* folder = nullptr;
    Value::Dictionary lastApplied; // the folder's outside state as last applied
    Connection folderWatch;
    bool ledReportPending = false;
    bool reportLed = true; // the lid watcher shares the folder but leaves the LED report to the application
    double lastLedReportAt = -std::numeric_limits<double>::infinity();
    TimerHandle ledReportTimer;
    Liveness life;

    // ---- helpers, mutex held ----
    // A fade ends at its time to the nanosecond (times are whole nanoseconds of the clock).
    bool fadeOver(double t) const { return !fading || t + 1e-9 >= fadeStart + fadeLength; }
    double nitsAt(double t) const;
    double serviceDutyAt(double t) const;
    bool echoActiveAt(double t) const;
    void catchUp(double t);
    double registerDutyNow(double t);
    double restrict(double nits) const;
    double shownTarget() const;
    void retarget(double t, bool instant);
    void recomputeLevel();
    void loadTables();
    void logDuty(double at, double duty, DutyEvent::Source source);
    void noteLedChange(SimMac& mac); // schedules the coalesced LED report
    void writeFolderKey(const std::string& key, const Value& value);
};

} // namespace platform
