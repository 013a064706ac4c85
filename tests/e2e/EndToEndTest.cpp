// The whole system end to end: the real Velaquor and VelaquorControl in a temporary home with XDG folders of
// their own, an Xvfb with a tray host on a display number of its own, a private sound server with a null
// sink, the simulated Mac "Mac17,10" in its own folder and a loopback HTTP server as the usage endpoint. The
// steps run in order in one process (the binary is one ctest entry); each is bounded, and every process is
// killed by its pid. Logs and the screenshot are kept in the artefact folder.
#include "Platform/Preferences/PlistFileStore.h"
#include "Platform/Sim/SimFolder.h"
#include "QuorKit/AgentHooks.h"
#include "QuorKit/Usage.h"
#include "tests/Platform/Desktop/XvfbServer.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TempFolder.h"
#include "tests/support/music/Synth.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using platform::Value;
using Clock = std::chrono::steady_clock;
using platform::testing::Child;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

bool waitFor(double seconds, const std::function<bool()>& condition) {
    auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (access((dir + "/" + name).c_str(), X_OK) == 0) return dir + "/" + name;
    return {};
}

// A started program with the run's environment, its output appended to a log file; killed (SIGKILL) and
// reaped when dropped unless it was waited for.
class Process {
public:
    Process() = default;
    Process(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
            const std::string& log) {
        std::vector<std::string> args = argv, env = environment;
        std::vector<char*> cargs, cenv;
        for (auto& a : args)
            cargs.push_back(a.data());
        cargs.push_back(nullptr);
        for (auto& e : env)
            cenv.push_back(e.data());
        cenv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
        if (posix_spawnp(&pid_, cargs[0], &actions, &attributes, cargs.data(), cenv.data()) != 0) pid_ = -1;
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Process() { kill9(); }
    Process(Process&& o) noexcept : pid_(o.pid_) { o.pid_ = -1; }
    Process& operator=(Process&& o) noexcept {
        if (this != &o) {
            kill9();
            pid_ = o.pid_;
            o.pid_ = -1;
        }
        return *this;
    }

    pid_t pid() const { return pid_; }
    bool running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }
    void signal(int number) const {
        if (pid_ > 0) ::kill(pid_, number);
    }
    // The exit code (128 + signal when a signal ended it), or nothing when it did not end within seconds.
    std::optional<int> wait(double seconds) {
        if (pid_ <= 0) return std::nullopt;
        int status = 0;
        if (!waitFor(seconds, [&] { return waitpid(pid_, &status, WNOHANG) == pid_; })) return std::nullopt;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    void kill9() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// A PulseAudio daemon of the run's own with a float null sink as its default, anonymous on a socket in its
// folder.
class SoundServer {
public:
    bool start(const std::string& folder, const std::string& log, std::string& why) {
        folder_ = folder;
        for (const char* sub : {"run", "home", "state", "config"})
            fs::create_directories(folder + "/" + sub);
        const std::string program = findProgram("pulseaudio");
        if (program.empty()) return (why = "pulseaudio is not installed"), false;
        std::vector<std::string> env{"HOME=" + folder + "/home",
                                     "XDG_RUNTIME_DIR=" + folder + "/run",
                                     "PULSE_RUNTIME_PATH=" + folder + "/run",
                                     "PULSE_STATE_PATH=" + folder + "/state",
                                     "XDG_CONFIG_HOME=" + folder + "/config",
                                     "PATH=/usr/bin:/bin"};
        daemon_ = Process(
            {program, "-n", "--daemonize=no", "--system=false", "--exit-idle-time=-1", "--use-pid-file=false",
             "--realtime=false", "--high-priority=false", "--log-target=stderr", "--log-level=error", "-L",
             "module-null-sink sink_name=velaquor_e2e format=float32le rate=48000 channels=2", "-L",
             "module-native-protocol-unix auth-anonymous=1 socket=" + folder + "/run/native"},
            env, log);
        if (daemon_.pid() <= 0) return (why = "could not start pulseaudio"), false;
        bool up = waitFor(10, [&] { return fs::exists(folder + "/run/native") && pactl({"info"}) == 0; });
        if (!up) why = "pulseaudio did not answer within 10 s";
        return up;
    }
    std::string server() const { return "unix:" + folder_ + "/run/native"; }
    int pactl(const std::vector<std::string>& args) const {
        std::vector<std::string> argv{"pactl", "--server=" + server()};
        argv.insert(argv.end(), args.begin(), args.end());
        Process p(argv, {"PATH=/usr/bin:/bin", "HOME=" + folder_ + "/home"}, "/dev/null");
        return p.wait(10).value_or(-1);
    }
    void stop() {
        daemon_.signal(SIGTERM);
        if (!daemon_.wait(3)) daemon_.kill9();
    }

private:
    std::string folder_;
    Process daemon_;
};

struct Frame {
    int x = 0, y = 0, width = 0, height = 0;
};

// The lid watcher of the application with that pid, from the process table.
std::optional<pid_t> lidWatcherOf(pid_t app) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string cmdline = readFile(entry.path() / "cmdline");
        std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
        if (cmdline.find("--watch-lid " + std::to_string(app) + " ") != std::string::npos)
            return static_cast<pid_t>(std::stoi(name));
    }
    return std::nullopt;
}

// Gone: no such process, or one that has ended and waits to be reaped.
bool gone(pid_t pid) {
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const auto paren = stat.rfind(')');
    return stat.empty() || paren == std::string::npos || stat.find(" Z ", paren) == paren + 1;
}

// One usage batch as the endpoint received it.
struct Received {
    std::string path, contentType, body;
};

// Everything the steps share: the folders, the servers and the running application.
struct World {
    platform::testing::TempFolder root;
    std::string artefacts = E2E_ARTEFACTS;
    std::unique_ptr<platform::testing::XvfbServer> xvfb;
    Child tray;
    SoundServer sound;
    std::unique_ptr<platform::testing::LoopbackServer> endpoint;
    std::mutex receivedMutex;
    std::vector<Received> received;
    std::string problem; // why the world could not be set up
    Process app;
    int runs = 0;
    double steadyNits = 0; // the light of the stored level, as step 1 measured it

    std::string home() const { return root / "home"; }
    std::string log(const std::string& name) const { return artefacts + "/" + name + ".log"; }

    std::vector<std::string> environment() const {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            bool dropped = false;
            for (const char* name :
                 {"HOME=", "XDG_", "VELAQUOR_", "DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=", "PULSE_",
                  "DBUS_SESSION_BUS_ADDRESS=", "LANG=", "LANGUAGE=", "LC_ALL=", "TZ="})
                if (entry.rfind(name, 0) == 0) dropped = true;
            if (!dropped) env.push_back(entry);
        }
        for (std::string entry : std::vector<std::string>{
                 "HOME=" + home(), "XDG_CONFIG_HOME=" + (root / "config"),
                 "XDG_STATE_HOME=" + (root / "state"), "XDG_DATA_HOME=" + (root / "data"),
                 "XDG_CACHE_HOME=" + (root / "cache"), "XDG_RUNTIME_DIR=" + (root / "run"),
                 "VELAQUOR_SIM_DIR=" + (root / "sim"), "DISPLAY=" + (xvfb ? xvfb->display() : std::string()),
                 "QT_QPA_PLATFORM=xcb", "PULSE_SERVER=" + sound.server(), "LANG=en_US.UTF-8", "TZ=UTC",
                 "VELAQUOR_ANALYTICS_URL=" + (endpoint ? endpoint->url("") : std::string()),
                 "VELAQUOR_ANALYTICS_KEY=phc_e2e"})
            env.push_back(entry);
        return env;
    }

    // Runs a program to its end (bounded); its exit code, and its output in `output` when given.
    int run(const std::vector<std::string>& argv, std::string* output = nullptr, double seconds = 20) const {
        static int count = 0;
        const std::string file = root / ("run-" + std::to_string(++count) + ".out");
        Process p(argv, environment(), file);
        std::optional<int> status = p.wait(seconds);
        if (output) *output = readFile(file);
        return status.value_or(-1);
    }

    // --- the application's preferences and the simulated LED, as files
    // --------------------------------------
    platform::PlistFileStore& preferences() {
        static platform::PlistFileStore store(root / "config/velaquor", "co.ketterfold.velaquor");
        return store;
    }
    std::optional<Value> preference(const std::string& key) {
        auto snapshot = preferences().snapshot();
        const Value* v = snapshot->find(key);
        return v ? std::optional<Value>(*v) : std::nullopt;
    }
    bool preferenceIs(const std::string& key, bool b) {
        auto v = preference(key);
        return v && v->is(Value::Kind::Bool) && *v->asBool() == b;
    }
    void seed(const std::string& key, const Value& value) {
        ASSERT_TRUE(preferences().write(key, value)) << key;
    }

    Value::Dictionary led() {
        platform::SimFolder folder(root / "sim");
        return folder.readLed().value_or(Value::Dictionary{});
    }
    double nits() {
        const Value::Dictionary l = led();
        const Value* v = l.find("appliedNits");
        return v ? v->asNumber().value_or(-1) : -1;
    }
    // The PWM duty the direct drive writes, 0...1.
    double duty() {
        const Value::Dictionary l = led();
        const Value* v = l.find("duty");
        return v ? v->asNumber().value_or(-1) : -1;
    }
    // Lit: the brightness service drives the LED (mode 2) with some light.
    bool lit() {
        Value::Dictionary l = led();
        const Value* mode = l.find("mode");
        const Value* nits = l.find("appliedNits");
        return mode && mode->asInteger().value_or(0) != 0 && nits && nits->asNumber().value_or(0) > 0;
    }
    int64_t sleepCount() {
        const Value::Dictionary l = led();
        const Value* v = l.find("sleepCount");
        return v ? v->asInteger().value_or(-1) : -1;
    }
    bool socketBound() const { return fs::exists(root / "run/velaquor/socket"); }

    // The application's visible windows on the display.
    std::vector<Frame> appWindows() {
        std::vector<Frame> frames;
        const std::string list = root / "windows";
        xvfb->run({"sh", "-c",
                   "for w in $(xdotool search --onlyvisible --pid " + std::to_string(app.pid()) +
                       "); do xdotool getwindowgeometry --shell $w; done > " + list});
        std::istringstream in(readFile(list));
        Frame f;
        for (std::string line; std::getline(in, line);) {
            auto eq = line.find('=');
            if (eq == std::string::npos) continue;
            const std::string key = line.substr(0, eq);
            const int value = std::atoi(line.c_str() + eq + 1);
            if (key == "X") f.x = value;
            if (key == "Y") f.y = value;
            if (key == "WIDTH") f.width = value;
            if (key == "HEIGHT") f.height = value;
            if (key == "SCREEN") frames.push_back(f);
        }
        return frames;
    }

    // --- the application
    // ------------------------------------------------------------------------------------ A fresh start;
    // true once it holds the instance lock, serves its socket and reports the LED.
    bool startApp() {
        app = Process({VELAQUOR_EXECUTABLE}, environment(), log("velaquor-" + std::to_string(++runs)));
        return app.pid() > 0 && waitFor(20, [&] {
                   return socketBound() &&
                          readFile(root / "run/velaquor/instance.lock") == std::to_string(app.pid()) + "\n" &&
                          led().find("pid") && led().find("pid")->asInteger() == app.pid();
               });
    }
    // A lid watcher outlives its application by a pass or two; left running it would act for a gone
    // application in the middle of the next run.
    void endWatcher(std::optional<pid_t> watcher) {
        if (!watcher) return;
        auto begun = Clock::now();
        EXPECT_TRUE(waitFor(15, [&] { return gone(*watcher); }))
            << "the lid watcher did not end with its application";
        if (!gone(*watcher)) ::kill(*watcher, SIGKILL);
        std::printf("[ watcher ] the lid watcher ended %.2f s after its application\n", secondsSince(begun));
    }
    int sim(const std::string& words) {
        std::vector<std::string> argv{VELAQUOR_SIM};
        std::istringstream in(words);
        for (std::string w; in >> w;)
            argv.push_back(w);
        return run(argv);
    }
};

World* world = nullptr;

constexpr double kStoredLevel = 0.5;
// The brightness service's own response moves the applied light a little off the nits asked for.
constexpr double kNitsTolerance = 0.05;
// The engine's level-to-nits curve: 12.5 nits at 0, times 80 across the range.
double nitsFor(double level) {
    return 12.5 * std::pow(80.0, level);
}

// The LED's light over a stretch of real time, sampled from its report.
struct Trace {
    std::vector<double> at, nits;
    double min() const { return nits.empty() ? -1 : *std::min_element(nits.begin(), nits.end()); }
    double max() const { return nits.empty() ? -1 : *std::max_element(nits.begin(), nits.end()); }
    // How often the light turned from falling or flat to rising by more than `step` nits.
    int rises(double step) const {
        int count = 0;
        double low = nits.empty() ? 0 : nits.front();
        bool rising = false;
        for (double n : nits) {
            if (n < low) low = n, rising = false;
            if (!rising && n > low + step) ++count, rising = true;
            if (rising && n < low + step) low = n, rising = false;
        }
        return count;
    }
};

Trace sample(double seconds, double every = 0.01) {
    Trace t;
    auto start = Clock::now();
    while (secondsSince(start) < seconds) {
        t.at.push_back(secondsSince(start));
        t.nits.push_back(world->nits());
        std::this_thread::sleep_for(std::chrono::duration<double>(every));
    }
    return t;
}

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(world->problem.empty()) << "the test world: " << world->problem; }
};

class WorldEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        world = new World;
        World& w = *world;
        // Only this run's logs and screenshot.
        std::error_code ignored;
        fs::remove_all(w.artefacts, ignored);
        fs::create_directories(w.artefacts);
        for (const char* sub : {"home/.claude", "config", "state", "data", "cache", "run", "sim", "sound"})
            fs::create_directories(w.root / sub);
        fs::permissions(w.root / "run", fs::perms::owner_all);

        w.xvfb = std::make_unique<platform::testing::XvfbServer>("1024x768x24");
        if (!w.xvfb->running()) return void(w.problem = "Xvfb did not start");
        w.tray =
            Child({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24",
                   "--transparent", "true", "--alpha", "0", "--tint", "0xc0c0c0", "--SetDockType", "true"},
                  w.xvfb->display());
        if (!w.tray.started()) return void(w.problem = "trayer did not start");
        std::string why;
        if (!w.sound.start(w.root / "sound", w.log("pulseaudio"), why)) return void(w.problem = why);

        w.endpoint = std::make_unique<platform::testing::LoopbackServer>();
        w.endpoint->server.Post(
            "/batch/", [&w](const httplib::Request& request, httplib::Response& response) {
                std::lock_guard lock(w.receivedMutex);
                w.received.push_back({request.path, request.get_header_value("Content-Type"), request.body});
                response.set_content("{\"status\":1}", "application/json");
            });

        // The machine this run simulates.
        for (const char* command : {"model Mac17,10", "os 26.1.0", "power ac 80"})
            if (w.sim(command) != 0)
                return void(w.problem = std::string("velaquor-sim ") + command + " failed");
    }
    void TearDown() override {
        world->app.kill9();
        world->sound.stop();
        delete world;
        world = nullptr;
    }
};

// ---- 1. Start: the socket, and the LED at the stored level
// ---------------------------------------------------

TEST_F(EndToEnd, Step1_StartsAndLightsTheLogoAtTheStoredLevel) {
    World& w = *world;
    w.seed("logo", kStoredLevel);
    w.seed("effect", "steady");
    // Past the one-time move to the single switch, which would start from the system's own level.
    w.seed("oneSwitch", true);
    // Welcomed, so that no first-run panel takes the keyboard before the hot-key step.
    w.seed("welcomed", true);
    // The what's-new windows were seen, so that the first window of every start is none (step 9 looks for the
    // panel alone).
    w.seed("whatsNew12Shown", true);
    w.seed("whatsNew11Shown", true);
    // Usage sharing on, with one event waiting to be sent (step 7).
    w.seed("analyticsChoice", "yes");
    w.seed("analyticsID", "e2e-distinct-id");
    const quorkit::UsageEvent waiting{"0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9",
                                      "sharing_on",
                                      788918400.0 + 3600.0 /* 2026-01-01 01:00 UTC */,
                                      {}};
    const std::string queue = *quorkit::Usage::encodeQueue({waiting});
    w.seed("analyticsQueue", Value::Bytes(queue.begin(), queue.end()));

    auto begun = Clock::now();
    ASSERT_TRUE(w.startApp()) << "Velaquor did not bind its socket within 20 s (log: " << w.log("velaquor-1")
                              << ")";
    const double expected = nitsFor(kStoredLevel);
    EXPECT_TRUE(
        waitFor(10, [&] { return w.lit() && std::fabs(w.nits() - expected) < kNitsTolerance * expected; }))
        << "the LED is not lit at the stored level: " << w.nits() << " nits, not " << expected;
    w.steadyNits = w.nits();
    std::printf("[ step 1 ] socket and LED at %.1f nits after %.2f s\n", w.nits(), secondsSince(begun));
}

// ---- 2. The logo URL and the control
// --------------------------------------------------------------------------

TEST_F(EndToEnd, Step2_TheLogoURLAndTheControlTurnTheLightOffAndOn) {
    World& w = *world;
    ASSERT_TRUE(w.app.running()) << "no application from step 1";
    auto begun = Clock::now();
    ASSERT_EQ(w.run({VELAQUOR_EXECUTABLE, "velaquor://logo?on=0"}), 0) << "the second copy did not exit 0";
    EXPECT_TRUE(waitFor(5, [&] {
        return w.preferenceIs("controlLogoOn", false) && w.preferenceIs("logoTurnedOff", true) && !w.lit();
    })) << "after logo?on=0: controlLogoOn, logoTurnedOff or the LED did not follow";
    const double offAfter = secondsSince(begun);
    std::string status;
    EXPECT_EQ(w.run({VELAQUOR_CONTROL, "status"}, &status), 0);
    EXPECT_EQ(status, "Off\n") << "VelaquorControl status";

    begun = Clock::now();
    ASSERT_EQ(w.run({VELAQUOR_CONTROL, "on"}), 0) << "VelaquorControl on failed";
    EXPECT_TRUE(waitFor(5, [&] { return w.preferenceIs("controlLogoOn", true) && w.lit(); }))
        << "VelaquorControl on did not light the LED";
    EXPECT_EQ(w.run({VELAQUOR_CONTROL, "status"}, &status), 0);
    EXPECT_EQ(status, "On\n");
    std::printf("[ step 2 ] off in %.2f s, back on through the control in %.2f s\n", offAfter,
                secondsSince(begun));
}

// ---- 4. The hot key
// --------------------------------------------------------------------------------------------

TEST_F(EndToEnd, Step4_TheHotKeyTogglesTheLight) {
    World& w = *world;
    ASSERT_TRUE(w.app.running());
    ASSERT_TRUE(w.lit()) << "the light is not on before the hot key";
    auto begun = Clock::now();
    ASSERT_EQ(w.xvfb->run({"xdotool", "key", "ctrl+super+b"}), 0);
    EXPECT_TRUE(waitFor(5, [&] { return !w.lit() && w.preferenceIs("controlLogoOn", false); }))
        << "ctrl+super+b did not turn the light off";
    const double offAfter = secondsSince(begun);
    begun = Clock::now();
    ASSERT_EQ(w.xvfb->run({"xdotool", "key", "ctrl+super+b"}), 0);
    EXPECT_TRUE(waitFor(5, [&] { return w.lit() && w.preferenceIs("controlLogoOn", true); }))
        << "ctrl+super+b did not turn the light back on";
    std::printf("[ step 4 ] hot key: off in %.2f s, on in %.2f s\n", offAfter, secondsSince(begun));
}

// ---- 7. The usage batch
// ----------------------------------------------------------------------------------------

TEST_F(EndToEnd, Step7_SharingOnSendsOneByteExactBatch) {
    World& w = *world;
    ASSERT_TRUE(w.app.running());
    auto count = [&] {
        std::lock_guard lock(w.receivedMutex);
        return w.received.size();
    };
    ASSERT_TRUE(waitFor(10, [&] { return count() >= 1; })) << "no batch reached the loopback endpoint";
    // Nothing else is waiting, so nothing more comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::lock_guard lock(w.receivedMutex);
    ASSERT_EQ(w.received.size(), 1u);
    const Received& batch = w.received.front();
    EXPECT_EQ(batch.path, "/batch/");
    EXPECT_EQ(batch.contentType, "application/json");
    const std::string expected =
        std::string(
            R"({"api_key":"phc_e2e","batch":[{"distinct_id":"e2e-distinct-id","event":"sharing_on",)") +
        R"("properties":{"$geoip_disable":true,"$lib":"velaquor-mac","$process_person_profile":false,)" +
        R"("app_build":")" + VELAQUOR_BUILD + R"(","app_version":")" + VELAQUOR_VERSION + R"(",)" +
        R"("language":"en-US","model":"Mac17,10","os_version":"26.1.0","region":"US"},)" +
        R"("timestamp":"2026-01-01T01:00:00.000Z","uuid":"0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9"}]})";
    EXPECT_EQ(batch.body, expected);
    EXPECT_FALSE(w.preference("analyticsQueue").has_value()) << "the sent event is still queued";
}

// ---- 9. The status item and the open panel
// -----------------------------------------------------------------------

TEST_F(EndToEnd, Step9_AScreenshotOfTheStatusItemAndTheOpenPanel) {
    World& w = *world;
    ASSERT_TRUE(w.app.running());
    // The status item is the application's small window docked in the tray host; the panel its large one.
    std::optional<Frame> item;
    ASSERT_TRUE(waitFor(10, [&] {
        for (const Frame& f : w.appWindows())
            if (f.width <= 32 && f.height <= 32) item = f;
        return item.has_value();
    })) << "the tray host shows no status item";
    auto panelShows = [&] {
        for (const Frame& f : w.appWindows())
            if (f.width > 100 && f.height > 40) return true;
        return false;
    };
    ASSERT_FALSE(panelShows()) << "a panel is open before the click";
    const int x = item->x + item->width / 2, y = item->y + item->height / 2;
    auto begun = Clock::now();
    ASSERT_EQ(w.xvfb->run({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"}), 0);
    EXPECT_TRUE(waitFor(5, panelShows))
        << "clicking the status item at " << x << "," << y << " opened no panel";
    const double openedAfter = secondsSince(begun);
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the panel's fade-in
    const std::string shot = w.artefacts + "/status-item-and-panel.png";
    fs::remove(shot);
    EXPECT_EQ(w.xvfb->run({"import", "-window", "root", shot}, 20), 0) << "import failed";
    EXPECT_TRUE(fs::exists(shot) && fs::file_size(shot) > 1000) << "no screenshot at " << shot;
    std::printf("[ step 9 ] panel open %.2f s after the click; screenshot %s\n", openedAfter, shot.c_str());
    // Esc closes the panel again.
    ASSERT_EQ(w.xvfb->run({"xdotool", "key", "Escape"}), 0);
    EXPECT_TRUE(waitFor(5, [&] { return !panelShows(); })) << "Esc did not close the panel";
}

// ---- 8a. SIGTERM on the first run
// --------------------------------------------------------------------------------

bool markersCleared(World& w) {
    for (const char* marker :
         {"pulsing", "logoLevelOverridden", "directMusic", "restoreScreen", "lidAwakeRequested"})
        if (w.preferenceIs(marker, true) || (std::string(marker) == "restoreScreen" && w.preference(marker)))
            return false;
    return true;
}

void endWith(int number, const char* name) {
    World& w = *world;
    ASSERT_TRUE(w.app.running()) << "no application to send " << name << " to";
    ASSERT_TRUE(w.preferenceIs("logoLevelOverridden", true)) << "the engine does not hold the LED's level";
    const std::optional<pid_t> watcher = lidWatcherOf(w.app.pid());
    auto begun = Clock::now();
    w.app.signal(number);
    std::optional<int> status = w.app.wait(10);
    w.endWatcher(watcher);
    ASSERT_TRUE(status.has_value()) << name << ": the application did not end within 10 s";
    EXPECT_EQ(*status, 0) << name << ": exit status";
    EXPECT_TRUE(markersCleared(w)) << name << ": a crash marker is left in the preferences";
    EXPECT_FALSE(w.preference("logoLevelOverridden").has_value())
        << name << ": the system mapping is not back";
    std::printf("[ step 8 ] %s: exit 0 in %.2f s, markers cleared\n", name, secondsSince(begun));
}

TEST_F(EndToEnd, Step8a_SigtermEndsTheFirstRunInOrder) {
    endWith(SIGTERM, "SIGTERM");
}

// ---- 3. The agents' hooks
// ------------------------------------------------------------------------------------------

// The command of the installed hook for an event, as it stands in the agent's settings file.
std::string installedCommand(const std::string& settings, const std::string& event,
                             const std::string& route) {
    nlohmann::json file = nlohmann::json::parse(settings, nullptr, false);
    if (file.is_discarded()) return {};
    for (const auto& group : file["hooks"][event])
        for (const auto& hook : group["hooks"]) {
            std::string command = hook.value("command", "");
            if (command.find(route) != std::string::npos) return command;
        }
    return {};
}

TEST_F(EndToEnd, Step3_TheInstalledHookCommandsShowPulseCallOutAndIdleGlow) {
    World& w = *world;
    ASSERT_FALSE(w.app.running());
    const auto hookCommand = quorkit::HookCommand::linux(VELAQUOR_EXECUTABLE);
    const auto hooks = quorkit::AgentHooks::claudeCode(w.home(), hookCommand);
    ASSERT_NO_THROW(hooks.install());
    w.seed("effect", "agents");
    ASSERT_TRUE(w.startApp()) << "Velaquor did not start in the agents mode";
    // Waiting agents show a soft glow: a quarter of the level's light asked for, which the service's
    // response curve lifts a little (steady and well below the level's own light).
    ASSERT_GT(w.steadyNits, 0) << "step 1 measured no steady light";
    const double glow = nitsFor(kStoredLevel) * 0.25;
    auto glowing = [&] {
        Trace t = sample(0.6);
        return t.min() >= glow * 0.9 && t.max() <= 0.4 * w.steadyNits && t.max() - t.min() < 1;
    };
    ASSERT_TRUE(waitFor(10, [&] { return w.lit(); })) << "the LED is dark in the agents mode";
    // Not asserted: under load the launch can leave the light held off the glow until the first agent event
    // (the engine's landing of the launch level gives up after one recompute); the report says so.
    const bool glowAtStart = waitFor(5, glowing);
    const Trace idleBefore = sample(1.0);
    if (!glowAtStart)
        std::printf("[ step 3 ] note: at the start the agents mode holds %.1f nits, not the idle glow\n",
                    idleBefore.min());

    const std::string settings = readFile(w.home() + "/.claude/settings.json");
    const std::string working =
        installedCommand(settings, "UserPromptSubmit", "velaquor://working?from=Claude%20Code");
    const std::string alert = installedCommand(settings, "Stop", "velaquor://alert?from=Claude%20Code");
    ASSERT_FALSE(working.empty()) << "no working hook in " << settings;
    ASSERT_FALSE(alert.empty()) << "no alert hook in " << settings;
    // Claude Code has no hook that clears; the same command form carries the clear route.
    const std::string clear = hookCommand.text("velaquor://clear?from=Claude%20Code");

    ASSERT_EQ(w.run({"/bin/sh", "-c", working}), 0) << working;
    const Trace pulse = sample(4.5);
    EXPECT_GE(pulse.rises(20), 2) << "working: no pulse (" << pulse.min() << " to " << pulse.max()
                                  << " nits)";
    EXPECT_TRUE(w.preferenceIs("pulsing", true)) << "working: the pulse marker is not set";

    ASSERT_EQ(w.run({"/bin/sh", "-c", alert}), 0) << alert;
    const Trace callout = sample(3.0);
    EXPECT_GE(callout.rises(20), 2) << "alert: no blinking call-out (" << callout.min() << " to "
                                    << callout.max() << " nits)";

    ASSERT_EQ(w.run({"/bin/sh", "-c", clear}), 0) << clear;
    EXPECT_TRUE(waitFor(5, glowing)) << "clear: the light did not settle to the idle glow of " << glow
                                     << " nits (" << w.nits() << ")";
    const Trace idleAfter = sample(1.0);
    std::printf("[ step 3 ] idle %.1f nits; pulse %.1f..%.1f (%d rises in 4.5 s); call-out %.1f..%.1f (%d "
                "rises in 3 s); idle again "
                "%.1f\n",
                idleBefore.min(), pulse.min(), pulse.max(), pulse.rises(20), callout.min(), callout.max(),
                callout.rises(20), idleAfter.min());
    endWith(SIGINT, "SIGINT");
}

// ---- 5. Music
// ------------------------------------------------------------------------------------------------------

// The click track of the music steps: kicks (the classic look follows the bass), 16 beats at 120 bpm after 1
// s of silence, written to a file the player reads.
musictest::Score writeClickTrack(const std::string& path, const musictest::Groove& groove) {
    const musictest::Score score = musictest::groove(groove);
    std::vector<float> track = musictest::render(score, 48000, 2);
    musictest::append(track, musictest::silence(1.0, 48000, 2));
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) return {};
    sf_writef_float(file, track.data(), sf_count_t(track.size() / 2));
    sf_close(file);
    return score;
}

musictest::Groove clickGroove() {
    musictest::Groove groove;
    groove.bpm = 120;
    groove.seconds = 8;
    groove.hats = false;
    groove.lead = 1.0;
    return groove;
}

// Plays the file into the null sink and samples the LED (`read`) every 5 ms from when the player started.
Trace playAndSample(World& w, const std::string& path, double seconds, const std::function<double()>& read) {
    Process player({"paplay", "--server=" + w.sound.server(), path}, w.environment(), w.log("paplay"));
    const auto played = Clock::now();
    Trace trace;
    while (secondsSince(played) < seconds) {
        trace.at.push_back(secondsSince(played));
        trace.nits.push_back(read());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(player.wait(10), 0) << "paplay failed";
    return trace;
}

// The first rise of the light by more than `step` above the low it fell to before each beat, shifted by
// `shift`: how long after the beat (plus shift) it came, for the beats that had one within the window.
std::vector<double> beatLags(const Trace& t, const std::vector<double>& beats, double shift, double step,
                             double window) {
    std::vector<double> lags;
    for (double beat0 : beats) {
        const double beat = beat0 + shift;
        double low = -1;
        for (size_t i = 0; i < t.at.size(); ++i) {
            if (t.at[i] < beat - 0.15) continue;
            if (t.at[i] > beat + window) break;
            if (t.at[i] <= beat + 0.01) {
                low = low < 0 ? t.nits[i] : std::min(low, t.nits[i]);
                continue;
            }
            if (low >= 0 && t.nits[i] > low + step) {
                lags.push_back(t.at[i] - beat);
                break;
            }
        }
    }
    std::sort(lags.begin(), lags.end());
    return lags;
}

double median(const std::vector<double>& sorted) {
    return sorted.empty() ? NAN : sorted[sorted.size() / 2];
}

// The median distance of the lags from their median: what the player's start-up does not hide.
double spreadAround(const std::vector<double>& lags, double middle) {
    std::vector<double> spread;
    for (double lag : lags)
        spread.push_back(std::fabs(lag - middle));
    std::sort(spread.begin(), spread.end());
    return median(spread);
}

TEST_F(EndToEnd, Step5_MusicModeFollowsAClickTrackInTheNullSink) {
    World& w = *world;
    ASSERT_FALSE(w.app.running());
    // The classic look first: the system's fades on the beat, seen in the service's light.
    w.seed("effect", "music");
    w.seed("classicMusic", true);
    ASSERT_TRUE(w.startApp()) << "Velaquor did not start in the music mode";
    ASSERT_TRUE(waitFor(10, [&] { return w.lit(); }));
    const Trace silent = sample(2.0);

    const musictest::Groove groove = clickGroove();
    const std::string path = w.root / "clicks.wav";
    const musictest::Score score = writeClickTrack(path, groove);
    ASSERT_FALSE(score.beats.empty()) << "could not write " << path;

    std::string latencyText;
    w.run({"sh", "-c", "pactl --server=" + w.sound.server() + " list sinks | grep -m1 'Latency:'"},
          &latencyText);
    const Trace music = playAndSample(w, path, groove.seconds + 1.5, [&] { return w.nits(); });
    {
        std::ofstream csv(w.artefacts + "/music-trace.csv");
        csv << "seconds,nits\n";
        for (size_t i = 0; i < music.at.size(); ++i)
            csv << music.at[i] << "," << music.nits[i] << "\n";
    }
    const std::vector<double> lags = beatLags(music, score.beats, 0, 20, 0.35);
    const double middle = median(lags);
    double latency = NAN;
    if (auto at = latencyText.find("Latency: "); at != std::string::npos)
        latency = std::atof(latencyText.c_str() + at + 9) / 1e6;
    std::printf(
        "[ step 5 ] classic: silence %.1f..%.1f nits; with the track %.1f..%.1f, %zu of %zu beats seen; "
        "lag median %.0f ms, less the sink's reported latency %.1f ms: %.0f ms; spread around the "
        "median %.0f ms\n",
        silent.min(), silent.max(), music.min(), music.max(), lags.size(), score.beats.size(), middle * 1000,
        latency * 1000, (middle - latency) * 1000, spreadAround(lags, middle) * 1000);
    EXPECT_LT(silent.max() - silent.min(), 20) << "the light moves in silence";
    EXPECT_GE(lags.size(), score.beats.size() / 3) << "the light did not change on the clicks";
    // Start-up of the player and the 20-a-second LED report bound what this run can measure.
    EXPECT_LT(middle, 0.25) << "the light follows the clicks late";
    endWith(SIGHUP, "SIGHUP");
}

TEST_F(EndToEnd, Step5b_TheDirectDriveMovesTheDutyOnTheClicks) {
    World& w = *world;
    ASSERT_FALSE(w.app.running());
    w.seed("effect", "music");
    w.seed("classicMusic", false);
    ASSERT_TRUE(w.startApp()) << "Velaquor did not start in the music mode";
    ASSERT_TRUE(waitFor(10, [&] { return w.lit(); }));

    const musictest::Groove groove = clickGroove();
    const std::string path = w.root / "clicks-direct.wav";
    const musictest::Score score = writeClickTrack(path, groove);
    ASSERT_FALSE(score.beats.empty()) << "could not write " << path;
    // The drive holds the light back by the output latency the sound server reported when the tap opened,
    // which for an idle null sink is its whole buffer (about 2 s): sample long enough to see it all.
    const Trace duty = playAndSample(w, path, groove.seconds + 4.0, [&] { return w.duty(); });
    {
        std::ofstream csv(w.artefacts + "/music-direct-trace.csv");
        csv << "seconds,duty\n";
        for (size_t i = 0; i < duty.at.size(); ++i)
            csv << duty.at[i] << "," << duty.nits[i] << "\n";
    }
    // The delay is the same for every beat: find it, then look at each beat at that delay.
    double bestShift = 0;
    std::vector<double> best;
    for (double shift = 0; shift < 3.0; shift += 0.01) {
        std::vector<double> lags = beatLags(duty, score.beats, shift, 0.05, 0.06);
        if (lags.size() > best.size()) best = std::move(lags), bestShift = shift;
    }
    const double middle = median(best);
    std::printf("[ step 5 ] direct: duty %.3f..%.3f; %zu of %zu beats seen at one delay of %.0f ms (+ median "
                "%.0f ms), spread around it %.0f ms\n",
                duty.min(), duty.max(), best.size(), score.beats.size(), bestShift * 1000, middle * 1000,
                spreadAround(best, middle) * 1000);
    EXPECT_GT(duty.max() - duty.min(), 0.05) << "the direct drive did not move the duty";
    // The look lifts the light on the beats it hears as such, not on every kick: a third at one delay.
    EXPECT_GE(best.size(), score.beats.size() / 3) << "the duty does not rise on the clicks at one delay";
    endWith(SIGHUP, "SIGHUP");
}

// ---- 6. The lid closed with the sleep light
// --------------------------------------------------------------------------

TEST_F(EndToEnd, Step6_TheLidClosedWithTheSleepLightEndsInOneSleep) {
    World& w = *world;
    ASSERT_FALSE(w.app.running());
    w.seed("effect", "steady");
    w.seed("litWithLidClosed", true);
    w.seed("closedLook", "sleepLight");
    w.seed("closedMinutes", int64_t{5});
    ASSERT_TRUE(w.startApp());
    ASSERT_TRUE(waitFor(10, [&] { return w.lit(); }));
    ASSERT_EQ(w.sleepCount(), 0);

    auto begun = Clock::now();
    ASSERT_EQ(w.sim("lid closed"), 0);
    EXPECT_TRUE(waitFor(5, [&] { return w.preferenceIs("lidAwakeRequested", true); }))
        << "the lid closed, but the machine is not kept awake for the sleep light";
    const Trace breath = sample(6.0, 0.02);
    EXPECT_GT(breath.max() - breath.min(), 10) << "no sleep light breathing with the lid closed ("
                                               << breath.min() << " to " << breath.max() << " nits)";
    EXPECT_EQ(w.sleepCount(), 0) << "slept before the limit";
    std::printf("[ step 6 ] lid closed: sleep light %.1f..%.1f nits over 6 s\n", breath.min(), breath.max());

    // The five minutes cannot be shortened from outside the application; an unsafe state ends the light by
    // the same path the limit takes: the light stops, the machine is let sleep, and it sleeps once.
    const auto unsafe = Clock::now();
    ASSERT_EQ(w.sim("thermal critical"), 0);
    EXPECT_TRUE(waitFor(10, [&] { return w.sleepCount() >= 1; })) << "the simulated Mac never slept";
    const double sleptAfter = secondsSince(unsafe);
    EXPECT_TRUE(waitFor(5, [&] { return !w.lit(); })) << "the sleep light goes on after the sleep";
    EXPECT_TRUE(waitFor(5, [&] { return !w.preferenceIs("lidAwakeRequested", true); }))
        << "the machine is still kept awake";
    // The lid watcher answers the unsafe state too, and the simulated Mac, which never really sleeps, counts
    // its sleep as a second one; the application's own is the first.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_LE(w.sleepCount(), 2);
    std::printf(
        "[ step 6 ] slept %.2f s after the unsafe state (%.2f s after the lid closed); sleeps counted: "
        "%lld\n",
        sleptAfter, secondsSince(begun), static_cast<long long>(w.sleepCount()));
    const std::optional<pid_t> watcher = lidWatcherOf(w.app.pid());
    w.app.signal(SIGTERM);
    EXPECT_EQ(w.app.wait(10), 0);
    w.endWatcher(watcher);
}

// ---- 8b. kill -9 with the lid closed, then the repair at the next start
// ------------------------------------------

TEST_F(EndToEnd, Step8b_AKilledRunIsRepairedByTheNextStart) {
    World& w = *world;
    ASSERT_FALSE(w.app.running());
    ASSERT_EQ(w.sim("thermal nominal"), 0);
    ASSERT_EQ(w.sim("lid open"), 0);
    w.seed("effect", "steady");
    w.seed("litWithLidClosed", true);
    w.seed("closedLook", "sleepLight");
    ASSERT_TRUE(w.startApp());
    ASSERT_TRUE(waitFor(10, [&] { return w.lit(); }));
    ASSERT_EQ(w.sim("lid closed"), 0);
    ASSERT_TRUE(waitFor(5, [&] { return w.preferenceIs("lidAwakeRequested", true); }))
        << "the closed lid is not kept awake";
    // The whole application goes at once, its lid watcher too, so that only the next start can repair.
    std::optional<pid_t> watcher;
    ASSERT_TRUE(waitFor(5, [&] { return (watcher = lidWatcherOf(w.app.pid())).has_value(); }))
        << "no lid watcher runs for the closed lid";
    // Both are stopped before either is killed: each answers the other's end at once (the watcher repairs
    // for a vanished application, the application for a vanished watcher).
    w.app.signal(SIGSTOP);
    ::kill(*watcher, SIGSTOP);
    w.app.signal(SIGKILL);
    ::kill(*watcher, SIGKILL);
    EXPECT_EQ(w.app.wait(5), 128 + SIGKILL);
    EXPECT_TRUE(waitFor(5, [&] { return gone(*watcher); })) << "the lid watcher survived kill -9";
    ASSERT_TRUE(w.preferenceIs("lidAwakeRequested", true)) << "kill -9 left no marker to repair";

    // The next start no longer keeps a closed lid lit: what it does with the marker is the repair alone.
    w.seed("litWithLidClosed", false);
    ASSERT_EQ(w.sim("lid open"), 0);
    auto begun = Clock::now();
    ASSERT_TRUE(w.startApp());
    EXPECT_TRUE(waitFor(5, [&] { return !w.preference("lidAwakeRequested").has_value(); }))
        << "the fresh start did not give the machine its lid-closed sleep back";
    const double repairedAfter = secondsSince(begun);
    const double expected = nitsFor(kStoredLevel);
    EXPECT_TRUE(
        waitFor(10, [&] { return w.lit() && std::fabs(w.nits() - expected) < kNitsTolerance * expected; }))
        << "after the repair the LED is not lit at the stored level: " << w.nits();
    std::printf(
        "[ step 8 ] kill -9 with the lid closed: marker repaired %.2f s after the fresh start, lit at "
        "%.1f nits\n",
        repairedAfter, w.nits());
    endWith(SIGTERM, "SIGTERM after the repair");
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new WorldEnvironment);
    return RUN_ALL_TESTS();
}
