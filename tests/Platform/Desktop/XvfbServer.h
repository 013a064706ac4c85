#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace platform::testing {

// A program started in the background, killed by its pid (SIGTERM, then SIGKILL after 2 s) and reaped when
// dropped.
class Child {
public:
    Child() = default;
    // Starts argv[0] (looked up in PATH) with DISPLAY set to display; stdout and stderr go to /dev/null.
    Child(const std::vector<std::string>& argv, const std::string& display);
    ~Child();
    Child(Child&& other) noexcept;
    // Kills the program it held before.
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;

    // Takes over a program started otherwise.
    static Child adopt(pid_t pid);

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // Waits up to seconds for the program to end; its wait status, or -1 (then it is killed).
    int wait(double seconds);

private:
    void stop();
    pid_t pid_ = -1;
};

// An Xvfb of the test's own: Xvfb picks a free display number itself (-displayfd), listens on no TCP port,
// does not reset when its last client leaves (a reset refuses connections for a moment), and is ready when
// the constructor returns (bounded by 10 s).
class XvfbServer {
public:
    explicit XvfbServer(const std::string& screen = "1024x768x24");
    ~XvfbServer() = default;

    bool running() const { return !display_.empty(); }
    const std::string& display() const { return display_; }

    // Runs a program on this display and waits for it (bounded); its exit status, or -1.
    int run(const std::vector<std::string>& argv, double seconds = 10) const;

private:
    Child server_;
    std::string display_;
};

} // namespace platform::testing
