#pragma once

#include "Platform/Core/Clock.h"
#include "Platform/Core/Connection.h"
#include "Platform/Core/MainLoop.h"
#include "Platform/Core/Platform.h"
#include "Platform/Core/Value.h"
#include "Platform/Machine/BrightnessService.h"
#include "Platform/Machine/DisplayBrightness.h"
#include "Platform/Machine/Displays.h"
#include "Platform/Machine/IdleTime.h"
#include "Platform/Machine/Lock.h"
#include "Platform/Machine/OverlayWindow.h"
#include "Platform/Machine/Power.h"
#include "Platform/Machine/PowerAssertions.h"
#include "Platform/Machine/PwmController.h"
#include "Platform/Machine/Registry.h"
#include "Platform/Machine/Screens.h"
#include "Platform/Machine/SystemInfo.h"
#include "Platform/Machine/Tools.h"
#include "Platform/Machine/WorkspaceEvents.h"

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace platform {

class PreferencesRegistry;
class SimFolder;

// The spring of the service's fades (mass, stiffness, damping, initial velocity).
struct SimSpring {
    double mass = 1.0;
    double stiffness = 37.39;
    double damping = 12.23;
    double velocity = 0.0;
    bool operator==(const SimSpring&) const = default;
};

// Progress 0 -> 1 of a fade `fraction` (0...1) of the way through its time, shaped by the spring's step
// response scaled so that it settles at the end of the fade. A spring that is no spring (non-finite or
// non-positive mass or stiffness, negative damping) fades linearly.
double simSpringProgress(const SimSpring& spring, double fraction);

// Piecewise-linear lookup in rows of (input, output), ascending in input; outside the rows the end values
// hold. Rows that are not pairs of numbers are skipped; no rows give nullopt.
std::optional<double> simInterpolate(const std::vector<std::vector<double>>& rows, double x);

// A simulated Mac with the logo LED: every machine service, under one mutex, on the installed clock.
// Callbacks into the application never run under the mutex; they are posted to the main loop.
// One source file per concern: SimMac.cpp (construction, power, lid, assertions, idle time, lock, system
// info, workspace events), SimMac+Brightness.cpp (the brightness service and the LED's physics),
// SimMac+Registry.cpp (the I/O registry and the root domain's user client), SimMac+Pwm.cpp (the PWM
// controller, echoes and the foreign writer), SimMac+Displays.cpp (displays, backlight, screens, overlay
// windows), SimMac+Tools.cpp (the tools and the administrator runner) and SimMac+Folder.cpp (the simulation
// folder).
class SimMac final : public BrightnessService,
                     public Registry,
                     public PwmControllerFactory,
                     public Power,
                     public Displays,
                     public DisplayBrightness,
                     public Screens,
                     public PowerAssertions,
                     public IdleTime,
                     public Lock,
                     public SystemInfo,
                     public Tools,
                     public WorkspaceEvents,
                     public OverlayWindows {
public:
    // preferences holds the service's own domain ("com.apple.CoreBrightness"); null keeps the tables in
    // memory. With a virtual clock, each read-back of the PWM registers moves it on by readAdvanceNs, as a
    // real read takes time (a spin waiting for a deadline would otherwise never end).
    SimMac(Clock& clock, MainLoop& loop, PreferencesRegistry* preferences = nullptr,
           VirtualClock* virtualClock = nullptr);
    ~SimMac() override;
    SimMac(const SimMac&) = delete;
    SimMac& operator=(const SimMac&) = delete;

    // Points every machine service of the set at this Mac; a service switched off below is left null.
    void install(Platform& platform);

    // ---- Brightness service -----------------------------------------------------------------------------
    bool responds(std::string_view selector) const override;
    std::optional<Value> copyProperty(const std::string& key) override;
    bool setProperty(const Value& value, const std::string& key) override;
    void setProperty(const Value& value, const std::string& key, uint64_t keyboardId) override;
    std::optional<Value> copyKeyboardBacklightIDs() override;

    struct Write {
        double at = 0; // uptime seconds
        std::string key;
        Value value{false};
        std::optional<uint64_t> keyboardId;
        bool accepted = false;
    };
    std::vector<Write> writes() const;
    // The keys of the accepted whole-service writes, in order ("LEPWMFactorFadeDuration", ...).
    std::vector<std::string> writtenKeys() const;
    void clearWrites();

    void setFrameworkPresent(bool present); // false: the installed pointer is null
    void setSelectorAnswered(std::string_view selector, bool answered);
    void setRefused(const std::string& key, bool refused); // set answers false and changes nothing
    // What copyProperty answers for the key instead of the service's own value (nullopt: nothing).
    void overrideProperty(const std::string& key, std::optional<Value> answer);
    void clearPropertyOverride(const std::string& key);
    // nullopt: the "KeyboardBrightnessClient" class is missing.
    void setKeyboardBacklightIds(std::optional<Value> ids);
    void setAmbientLux(double lux);
    // The service's brightness input that the level mapping turns into nits.
    void setBrightnessInput(double input);
    // Restarts the service's daemon: it reloads the restriction tables from its domain.
    void restartBrightnessDaemon();
    int brightnessDaemonStarts() const;

    struct Led {
        int64_t mode = 2;               // "LEBacklightMode"
        bool lit = true;                // the last event asked for light
        bool serviceSeesClosed = false; // the clamshell state the service acts on
        double appliedNits = 0;         // now
        double targetNits = 0;          // where the current fade ends
        double levelNits = 0;           // the level the mapping gave at the last recompute
        bool fading = false;
        double fadeEndsAt = 0; // uptime seconds
        double duty = 0;       // PWM registers' lit fraction now
        bool enabled = false;
        SimSpring spring;
        double fadeDuration = 0;
    };
    Led led();

    // ---- I/O registry and the PWM channel ---------------------------------------------------------------
    RegistryEntry entryAtPath(const std::string& path) override;
    RegistryEntry firstMatchingName(const std::string& name) override;
    RegistryEntry firstMatchingClass(const std::string& className) override;
    std::optional<Value::Dictionary> properties(const RegistryEntry& entry) override;
    std::optional<Value> property(const RegistryEntry& entry, const std::string& key) override;
    RegistryOpen openUserClient(const RegistryEntry& entry, uint32_t type) override;

    enum class Node : uint32_t { logo = 0x1001, rootDomain = 0x2001 };
    void setLogoPresent(bool present);     // the LED: node, PWM and the service's logo keys
    void setLogoPathPresent(bool present); // found by path (else only by name)
    void setRootDomainPresent(bool present);
    void setPropertiesReadFails(Node node, bool fails);
    // Replaces a registry property (nullopt: missing) for fault tests, e.g. a 9-byte "pwm-frequency".
    void overrideNodeProperty(Node node, const std::string& key, std::optional<Value> value);
    void setOpenStatus(int32_t status); // non-zero: opening a user client fails
    void setCallStatus(int32_t status); // non-zero: the scalar call fails, nothing changes
    // Handles looked up and not yet released; releases of a handle never handed out.
    int outstandingEntries() const;
    int overReleases() const;
    int openConnections() const;
    struct ScalarCall {
        uint32_t selector;
        std::vector<uint64_t> inputs;
        int32_t status;
    };
    std::vector<ScalarCall> scalarCalls() const;
    bool clamshellSleepDisabled() const;
    void setReadAdvanceNs(int64_t ns);

    // ---- PWM device controller --------------------------------------------------------------------------
    std::unique_ptr<PwmController> makeController(const RegistryEntry& service) override;

    enum class PwmStep { framework, controllerClass, alloc, initWithService, setDutyCycle, setConfiguration };
    void setPwmStepFails(std::optional<PwmStep> step);
    void setDutyRefused(bool refused);
    // When the service rewrites the duty with its own level: only while it ramps (fades), always, or never.
    enum class Echoes { whileRamping, always, never };
    void setEchoes(Echoes echoes);
    void setEchoPeriod(double seconds, double jitterSeconds, uint64_t seed);
    // Another writer puts `duty` on the registers every `period` seconds; nullopt stops it.
    void setForeignWriter(std::optional<double> duty, double period = 0.005);
    struct DutyEvent {
        double at;
        double duty;
        enum class Source { controller, echo, foreign } source;
    };
    // The register writes, oldest first (bounded to the newest 65536).
    std::vector<DutyEvent> dutyEvents() const;
    void clearDutyEvents();
    int64_t controllerWrites() const;
    // Writes that began while another was still in progress: the single-writer rule broken.
    int64_t overlappingWrites() const;
    static constexpr int64_t kPwmPeriodTicks = 2400;

    // ---- Power ------------------------------------------------------------------------------------------
    std::optional<Value> powerSources() override;
    std::optional<std::string> providingSourceType() override;
    ThermalState thermalState() override;
    bool lowPowerMode() override;

    void setBattery(std::optional<double> charge); // nullopt: no internal battery
    void setOnBattery(bool onBattery);             // "Battery Power" or "AC Power"
    void setProvidingSourceType(std::optional<std::string> type);
    void overridePowerSources(std::optional<std::optional<Value>> sources); // outer nullopt: no override
    void setThermalState(ThermalState state);
    void setLowPowerMode(bool on);

    // ---- The lid ----------------------------------------------------------------------------------------
    // The physical lid: the root domain's flag and what the service sees change together.
    void setLidClosed(bool closed);
    bool lidClosed() const;

    // ---- Displays and the built-in backlight ------------------------------------------------------------
    std::vector<DisplayId> online(uint32_t max) override;
    bool isBuiltIn(DisplayId display) override;
    bool mainDisplayAsleep() override;
    uint32_t gammaCapacity(DisplayId display) override;
    int32_t gamma(DisplayId display, uint32_t capacity, GammaSamples& out) override;
    int32_t setGamma(DisplayId display, const GammaSamples& table) override;
    void restoreColorSyncSettings() override;
    Connection onReconfigure(std::function<void(DisplayId, uint32_t)> fn) override;

    bool has(const char* symbol) const override;
    int32_t getBrightness(DisplayId display, float& level) override;
    int32_t setBrightness(DisplayId display, float level) override;

    static constexpr DisplayId kBuiltInDisplay = 1;
    static constexpr DisplayId kExternalDisplay = 2;
    // Plugs or unplugs a display; reconfiguration callbacks run on another thread before this returns.
    void plugDisplay(DisplayId display, bool builtIn = false, uint32_t gammaCapacity = 1024);
    void unplugDisplay(DisplayId display);
    bool hasDisplay(DisplayId display) const;
    void setOnlineFails(bool fails);
    void setMainDisplayAsleep(bool asleep);
    void setGammaCapacity(DisplayId display, uint32_t capacity);
    void setGammaReadFails(DisplayId display, bool fails);
    std::optional<GammaSamples> gammaOf(DisplayId display) const;
    int colorSyncRestores() const;
    // DisplayServices: the library (installed pointer), and each function.
    void setDisplayServicesPresent(bool present);
    void setDisplayServicesFunctions(bool get, bool set);
    // Someone else changes the backlight (the user's brightness keys).
    void pressBrightnessKeys(DisplayId display, float level);
    std::optional<float> backlightOf(DisplayId display) const;
    std::vector<std::pair<DisplayId, float>> backlightWrites() const;

    // ---- Screens and overlay windows --------------------------------------------------------------------
    std::vector<ScreenInfo> list() override;
    std::optional<ScreenInfo> mainScreen() override;
    double statusBarThickness() override;
    Connection onParametersChanged(std::function<void()> fn) override;
    std::unique_ptr<OverlayWindow> makeWindow(const OverlayStyle& style) override;

    // A built-in screen w x h points at the scale, with the display's id.
    static ScreenInfo makeScreen(DisplayId id, double width, double height, double scale = 2, double x = 0,
                                 double y = 0);
    // Replaces the list and posts the parameters-changed notification.
    void setScreens(std::vector<ScreenInfo> screens);
    void setOverlaysPresent(bool present);

    // What an overlay window has been told, for tests and the e2e report.
    struct OverlayRecord {
        OverlayStyle style;
        Rect frame;
        int setFrameCount = 0;
        bool visible = false;
        int orderFrontCount = 0;
        int orderOutCount = 0;
        std::optional<GlowTree> glow;
        int glowBuilds = 0;
        double opacity = 0;
        struct Opacity {
            double at, opacity, duration;
        };
        std::vector<Opacity> opacities;
        bool alive = true;
    };
    std::vector<OverlayRecord> overlays() const;

    // ---- Power assertions, idle time, lock --------------------------------------------------------------
    uint32_t create(const std::string& type, uint32_t level, const std::string& name) override;
    int32_t release(uint32_t id) override;
    struct Assertion {
        uint32_t id;
        std::string type;
        uint32_t level;
        std::string name;
    };
    std::vector<Assertion> assertions() const;
    void setAssertionsFail(bool fail);

    double secondsSinceLastInput() override;
    void setIdleSeconds(double seconds);
    void setIdleUnreadable(bool unreadable);

    std::optional<Value::Dictionary> currentSessionDictionary() override;
    std::optional<Value> gracePeriodAnswer() override;
    std::optional<int32_t> screenLockEnabled() override;
    bool lockScreenImmediate() override;
    // Locks or unlocks from outside; posts "com.apple.screenIsLocked" or "com.apple.screenIsUnlocked".
    void setScreenLocked(bool locked);
    void setSessionDictionaryPresent(bool present);
    // nullopt: MobileKeyBag (or its symbol) missing.
    void setGracePeriodAnswer(std::optional<Value> answer);
    // nullopt: the login framework missing (both of its calls).
    void setScreenLockEnabled(std::optional<int32_t> enabled);
    int immediateLocks() const;

    // ---- System info ------------------------------------------------------------------------------------
    std::optional<Value::Bytes> sysctl(const std::string& name) override;
    OsVersion osVersion() override;
    std::optional<Value> gestaltAnswer(const std::string& key) override;
    std::vector<std::string> arguments() override;
    std::optional<std::string> executablePath() override;
    int32_t pid() override;
    int32_t parentPid() override;
    std::string homeDirectory() override;
    std::optional<std::string> bundleIdentifier() override;
    std::optional<Value> bundleInfo(const std::string& key) override;
    std::optional<std::string> bundleResource(const std::string& name, const std::string& extension) override;
    std::vector<std::string> preferredLanguages() override;
    std::optional<std::string> regionCode() override;
    bool reduceMotion() override;

    void setModel(const std::string& model);               // stored with its terminating NUL
    void setModelBytes(std::optional<Value::Bytes> bytes); // raw, for missing-NUL and bad UTF-8 cases
    void setOsVersion(OsVersion version);
    void setEnclosureColor(std::optional<Value> answer); // nullopt: no answer
    void setGestaltPresent(bool present);
    void setArguments(std::vector<std::string> arguments);
    void setExecutablePath(std::optional<std::string> path);
    void setHomeDirectory(std::string home);
    void setBundleIdentifier(std::optional<std::string> identifier);
    void setBundleInfo(const std::string& key, std::optional<Value> value);
    void setBundleResource(const std::string& fileName, std::optional<std::string> path);
    void setPreferredLanguages(std::vector<std::string> languages, std::optional<std::string> region);
    void setReduceMotion(bool on);

    // ---- Tools ------------------------------------------------------------------------------------------
    SpawnResult spawn(const std::string& executable, const std::vector<std::string>& arguments) override;
    std::vector<int32_t> runningInstances(const std::string& bundleIdentifier) override;
    ProbeResult probe(int32_t pid) override;
    AdminResult runAsAdministrator(const AdminScript& script) override;

    // Real processes for our own executable (the application); otherwise children are recorded and stay
    // "running" until endChild. Other commands never run: only "pmset sleepnow", which counts a sleep.
    // The administrator runner acts on the script's action: lifting the brightness limits writes the
    // service's tables, putting them back deletes them, and either restarts the daemon; any other script is a
    // run error.
    void setRealSpawns(bool real);
    // Lets one more executable run for real (tests' helper programs).
    void allowExecutable(const std::string& path);
    void endChild(int32_t pid, int status = 0);
    struct SpawnRequest {
        std::string executable;
        std::vector<std::string> arguments;
        bool launched;
        int32_t pid;
    };
    std::vector<SpawnRequest> spawnRequests() const;
    void setSpawnFails(bool fails);
    int sleepCount() const;
    void setRunningInstances(std::vector<int32_t> pids);
    // A forced answer of the administrator runner (a refused prompt, a script that cannot be made).
    void setAdminAnswer(std::optional<AdminResult> answer);
    struct AdminRun {
        AdminAction action;
        std::string source;
        AdminResult result;
    };
    std::vector<AdminRun> adminRuns() const;

    // ---- Workspace events -------------------------------------------------------------------------------
    Connection observe(WorkspaceEvent event, std::function<void()> fn) override;
    Connection observeDistributed(const std::string& name, std::function<void()> fn) override;
    // Thread-safe; delivered on a later turn of the main loop.
    void postWorkspace(WorkspaceEvent event);
    void postDistributed(const std::string& name);

    // ---- The simulation folder --------------------------------------------------------------------------
    // Takes the outside state from the folder now and whenever it changes, and reports the LED there. The
    // folder must outlive this Mac or be detached first.
    void attachFolder(SimFolder& folder, bool reportLed = true);
    void detachFolder();
    // The outside state as a dictionary (machine.plist's keys) and the LED report (led.plist's keys).
    Value::Dictionary outsideState() const;
    Value::Dictionary ledReport();
    void applyOutsideState(const Value::Dictionary& state);

    // The state, shared by the Sim's source files only.
    struct Impl;

private:
    std::unique_ptr<Impl> impl_;

    // Registry internals.
    void releaseEntry(uint32_t handle) override;
    int32_t callScalar(uint32_t connection, uint32_t selector, const std::vector<uint64_t>& inputs) override;
    void closeConnection(uint32_t connection) override;
    // Writes led.plist (main loop).
    void flushLedReport();

    friend class SimPwmController;
    friend class SimOverlayWindow;
};

} // namespace platform
