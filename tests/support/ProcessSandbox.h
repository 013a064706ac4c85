#pragma once

// Real processes of the product in folders of the test's own: the environment that points them there, a start
// with stdout and stderr into files, the exit status with a time limit, and the small readers the checks use.
// Every process started is the caller's to kill by its pid.
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace proctest {

inline std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The text without white space, so that property-list keys and values read as neighbours.
inline std::string squeezed(std::string text) {
    std::erase_if(text, [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
    return text;
}

// Polls until the condition holds or the seconds run out.
template <class F> bool waitFor(double seconds, F condition) {
    using Clock = std::chrono::steady_clock;
    auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

// This process's environment with the runtime, home, configuration and simulation folders under root (its
// "run", "home", "config" and "sim"), Qt's offscreen platform and no display; `extra` entries are added last.
inline std::vector<std::string> sandboxEnvironment(const std::string& root,
                                                   std::initializer_list<std::string> extra = {}) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        bool replaced = false;
        for (const char* name : {"XDG_RUNTIME_DIR=", "HOME=", "XDG_CONFIG_HOME=", "VELAQUOR_SIM_DIR=",
                                 "QT_QPA_PLATFORM=", "XDG_STATE_HOME=", "DISPLAY=", "WAYLAND_DISPLAY="})
            if (entry.rfind(name, 0) == 0) replaced = true;
        for (const std::string& added : extra)
            if (entry.rfind(added.substr(0, added.find('=') + 1), 0) == 0) replaced = true;
        if (!replaced) env.push_back(entry);
    }
    env.push_back("XDG_RUNTIME_DIR=" + root + "/run");
    env.push_back("HOME=" + root + "/home");
    env.push_back("XDG_CONFIG_HOME=" + root + "/config");
    env.push_back("VELAQUOR_SIM_DIR=" + root + "/sim");
    env.push_back("QT_QPA_PLATFORM=offscreen");
    for (const std::string& added : extra)
        env.push_back(added);
    return env;
}

// Starts the program with the arguments (not counting argv[0]) in the environment; with an output stem, its
// stdout and stderr go to stem + ".out" and ".err". -1 when it could not be started.
inline pid_t spawn(const std::string& program, std::vector<std::string> arguments,
                   std::vector<std::string> env, const std::string& outputStem = {}) {
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    arguments.insert(arguments.begin(), program);
    std::vector<char*> argv;
    for (auto& a : arguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!outputStem.empty()) {
        posix_spawn_file_actions_addopen(&actions, 1, (outputStem + ".out").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, (outputStem + ".err").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    pid_t pid = 0;
    int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return failed ? -1 : pid;
}

// The exit status of a child, -1000 - signal when a signal ended it, or nothing when it did not end within
// the seconds. A child that ended is reaped.
inline std::optional<int> exitStatus(pid_t pid, double seconds) {
    int status = 0;
    bool ended = waitFor(seconds, [&] { return waitpid(pid, &status, WNOHANG) == pid; });
    if (!ended) return std::nullopt;
    if (!WIFEXITED(status)) return -1000 - (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    return WEXITSTATUS(status);
}

} // namespace proctest
