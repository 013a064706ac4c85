#pragma once

// A PulseAudio daemon of a test's own, for the tests and benchmarks that play sound through a real server:
// its own runtime, state and home folders, a float null sink at 48 kHz as the default sink, anonymous access
// on a socket in its folder; started and waited for with bounds, stopped by its pid.

#include "tests/support/TempFolder.h"

#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace platform::testing {

inline std::string findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t at = 0;
    while (at <= dirs.size()) {
        const size_t end = std::min(dirs.find(':', at), dirs.size());
        const std::string candidate = dirs.substr(at, end - at) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        at = end + 1;
    }
    return {};
}

// Starts a program with its output thrown away; returns its pid or -1.
inline pid_t spawnQuiet(const std::string& program, const std::vector<std::string>& args,
                        const std::vector<std::string>& extraEnvironment = {}) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);
    std::vector<std::string> env(extraEnvironment);
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e); // earlier entries win
    std::vector<char*> cenv;
    for (auto& e : env)
        cenv.push_back(e.data());
    cenv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, cargv.data(), cenv.data());
    posix_spawn_file_actions_destroy(&actions);
    return failed ? -1 : pid;
}

// Waits for a child at most `seconds` of real time; its exit status, or -1 (then it is killed).
inline int waitBounded(pid_t pid, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}

// A PulseAudio daemon of the test's own: its own runtime, state and home folders, a float null sink at
// 48 kHz, anonymous access on a socket in its folder. Runs as root too (CI), which the daemon only warns
// about.
class PrivateSoundServer {
public:
    PrivateSoundServer() : program_(findProgram("pulseaudio")) {}
    ~PrivateSoundServer() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGCONT);
        ::kill(pid_, SIGTERM);
        waitBounded(pid_, 3);
    }

    bool available() const { return !program_.empty(); }

    // Starts the daemon and waits, at most 10 s, until it answers.
    bool start(std::string& why) {
        for (const char* sub : {"run", "home", "state", "config"})
            std::filesystem::create_directories(folder_ / sub);
        const std::string socket = folder_ / "run/native";
        pid_ = spawnQuiet(
            program_,
            {"-n", "--daemonize=no", "--system=false", "--exit-idle-time=-1", "--use-pid-file=false",
             "--realtime=false", "--high-priority=false", "--log-target=stderr", "--log-level=error", "-L",
             "module-null-sink sink_name=velaquor_test format=float32le rate=48000 channels=2", "-L",
             "module-native-protocol-unix auth-anonymous=1 socket=" + socket},
            {"HOME=" + (folder_ / "home"), "XDG_RUNTIME_DIR=" + (folder_ / "run"),
             "PULSE_RUNTIME_PATH=" + (folder_ / "run"), "PULSE_STATE_PATH=" + (folder_ / "state"),
             "XDG_CONFIG_HOME=" + (folder_ / "config")});
        if (pid_ <= 0) return (why = "could not start pulseaudio"), false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return (why = "pulseaudio exited at start"), false;
            }
            if (std::filesystem::exists(socket) && pactl({"info"}) == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return (why = "pulseaudio did not answer within 10 s"), false;
    }

    std::string server() const { return "unix:" + (folder_ / "run/native"); }
    const TempFolder& folder() const { return folder_; }

    int pactl(const std::vector<std::string>& args) const {
        std::vector<std::string> all{"--server=" + server()};
        all.insert(all.end(), args.begin(), args.end());
        const pid_t pid = spawnQuiet(findProgram("pactl"), all);
        return pid > 0 ? waitBounded(pid, 10) : -1;
    }

    // The server stops answering (and answers again).
    void freeze() { ::kill(pid_, SIGSTOP); }
    void thaw() { ::kill(pid_, SIGCONT); }

private:
    std::string program_;
    TempFolder folder_;
    pid_t pid_ = -1;
};

// Writes float samples as a WAV file; false when the file cannot be made.
inline bool writeWav(const std::string& path, const std::vector<float>& interleaved, int rate, int channels) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) return false;
    sf_writef_float(file, interleaved.data(), sf_count_t(interleaved.size() / size_t(channels)));
    return sf_close(file) == 0;
}

} // namespace platform::testing
