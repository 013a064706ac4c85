// A process that sets up the termination signals as the application does, with a thread started after the
// block, and prints "ready" once it waits; its handler prints "handled". Used by the signal tests.
#include "Platform/Core/PosixMainLoop.h"
#include "Platform/Desktop/TerminationSignals.h"

#include <csignal>
#include <cstdio>
#include <thread>
#include <unistd.h>

int main() {
    platform::blockTerminationSignals();
    // A thread that would take a signal left unblocked in it, ending the process by the default disposition.
    std::thread idle([] {
        for (;;)
            pause();
    });
    idle.detach();
    platform::PosixMainLoop loop;
    platform::TerminationSignals signals([&](int fd, auto fn) { return loop.watchFd(fd, std::move(fn)); });
    if (!signals.onTermination({SIGTERM, SIGINT, SIGHUP}, [] {
            std::printf("handled\n");
            // A second signal while shutting down changes nothing.
            raise(SIGTERM);
        }))
        return 2;
    // Writing to a pipe nobody reads must not end the process.
    int fds[2];
    if (pipe(fds) != 0) return 3;
    close(fds[0]);
    if (write(fds[1], "x", 1) != -1) return 4;
    std::printf("ready\n");
    std::fflush(stdout);
    auto guard = loop.after(10.0, [&] { loop.quit(); });
    loop.run();
    return 5;
}
