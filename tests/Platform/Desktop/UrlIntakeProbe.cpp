// A process that starts URL intake as the application does: forwards and exits 0 when another instance runs,
// else serves for a while and prints what it is handed. Used by the URL intake tests.
//   url-intake-probe FOLDER READY_AFTER_MS RUN_MS [ARGUMENT]
#include "Platform/Core/PosixMainLoop.h"
#include "Platform/Desktop/UrlIntake.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc < 4) return 64;
    platform::PosixMainLoop loop;
    auto start = platform::UrlIntake::start(argv[1], argc > 4 ? argv[4] : "", loop,
                                            [&](int fd, auto fn) { return loop.watchFd(fd, std::move(fn)); });
    if (start.outcome == platform::UrlIntake::Outcome::forwarded) return 0;
    if (start.outcome == platform::UrlIntake::Outcome::failed) {
        std::fprintf(stderr, "url-intake-probe: %s\n", start.error.c_str());
        return 2;
    }
    auto& intake = *start.intake;
    intake.onURL([](const std::string& url) {
        std::printf("url %s\n", url.c_str());
        std::fflush(stdout);
    });
    intake.onReopen([] {
        std::printf("reopen\n");
        std::fflush(stdout);
    });
    std::printf("primary\n");
    std::fflush(stdout);
    auto ready = loop.after(std::atoi(argv[2]) / 1000.0, [&] { intake.setReady(); });
    auto stop = loop.after(std::atoi(argv[3]) / 1000.0, [&] { loop.quit(); });
    loop.run();
    return 0;
}
