/*
 * Runs a separate probe process per signal and checks how it ends. The probe's standard output
 * comes back through a pipe, whose text both times the signal and, with the wait status, forms the
 * result the test compares.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

struct ProbeRun {
    // As a wait status, -1 reads as neither exited nor signalled, so it marks a probe not yet
    // reaped.
    int status = -1;
    std::string output;
};

// Starts the probe, sends the signal once it is ready, and waits up to 5 s for it to end (killed by pid
// after).
ProbeRun signalProbe(int signal) {
    ProbeRun run;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicate on descriptor 1 loses close-on-exec, so only it survives into the probe.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    char path[] = SIGNAL_PROBE;
    char* argv[] = {path, nullptr};
    pid_t pid = -1;
    posix_spawn(&pid, path, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // While this copy of the write end stayed open, the read loop would never see end of file.
    close(fds[1]);
    bool signalled = false;
    for (;;) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0) break;
        char buffer[256];
        ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        run.output.append(buffer, static_cast<size_t>(n));
        // Searches the accumulated text, since "ready\n" may arrive split across reads.
        if (!signalled && run.output.find("ready\n") != std::string::npos) {
            kill(pid, signal);
            signalled = true;
        }
    }
    close(fds[0]);
    for (int i = 0; i < 500 && waitpid(pid, &run.status, WNOHANG) != pid; ++i)
        usleep(10'000);
    if (!WIFEXITED(run.status) && !WIFSIGNALED(run.status)) {
        kill(pid, SIGKILL);
        waitpid(pid, &run.status, 0);
    }
    return run;
}

} // namespace

// Real processes: about 20 ms each, bounded by 5 s.
TEST(TerminationSignals, EachSignalRunsTheHandlerOnceThenExitsZero) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        ProbeRun run = signalProbe(signal);
        EXPECT_EQ(run.output, "ready\nhandled\n");
        ASSERT_TRUE(WIFEXITED(run.status)) << "ended by signal " << WTERMSIG(run.status);
        EXPECT_EQ(WEXITSTATUS(run.status), 0);
    }
}
