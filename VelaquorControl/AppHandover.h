#pragma once

#include <string>

namespace velaquorcontrol {

// Hands a URL to the running Velaquor through its per-user socket, or starts Velaquor with the URL when none
// runs. The started copy runs in the background in a session of its own (a closing terminal does not end
// it), with standard input and output on /dev/null and its log on this process's standard error.
struct Handover {
    enum class Outcome { forwarded, started, failed };
    Outcome outcome = Outcome::failed;
    std::string error; // failed: why, for the user
};

// socketPath: the running application's socket. velaquor: the executable to start when nothing answers
// there. A started copy counts once it exits 0 (it found another copy and forwarded the URL itself) or
// while it runs and the socket answers (it is the application and holds the URL until its launch is over);
// it fails when it exits otherwise or neither happens within `startSeconds`.
Handover handOver(const std::string& url, const std::string& socketPath, const std::string& velaquor,
                  double startSeconds = 15);

// The application's socket in the URL intake's folder ($XDG_RUNTIME_DIR/velaquor, made when missing);
// empty, with the reason in error, when that folder cannot be used.
std::string applicationSocket(std::string& error);

// The Velaquor executable beside this one: installed, both are in one bin folder; in a build tree, the
// application's folder is Quor beside VelaquorControl's. Empty when neither is there.
std::string velaquorBeside(const std::string& controlExecutable);

// This process's executable, resolved.
std::string ownExecutable();

} // namespace velaquorcontrol
