/*
 * Checks an address against a short list of schemes and hands it to an external opener program.
 * The program is looked up on PATH once, at construction, so one installed later goes unnoticed
 * until a new object is made. Each open goes through the scheme check first, then the
 * missing-program check, and only then starts a process.
 */
#include "Platform/Desktop/UrlOpener.h"

#include "Platform/Core/Log.h"
#include "Platform/Machine/Tools.h"

#include <cstdlib>
#include <string_view>
#include <unistd.h>

namespace platform {

namespace {

std::string findOnPath(const char* name) {
    const char* path = std::getenv("PATH");
    // An unset or empty PATH falls back to three usual folders.
    std::string_view rest = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (!rest.empty()) {
        size_t colon = rest.find(':');
        std::string_view dir = rest.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
        if (dir.empty() || dir.front() != '/')
            continue; // a relative entry would depend on the current folder
        std::string candidate = std::string(dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

} // namespace

bool UrlOpener::opens(const std::string& url) {
    for (std::string_view scheme : {"https://", "http://", "mailto:"})
        if (url.size() > scheme.size() && url.compare(0, scheme.size(), scheme) == 0) {
            for (unsigned char c : url)
                if (c < 0x20 || c == 0x7f) return false;
            return true;
        }
    return false;
}

XdgUrlOpener::XdgUrlOpener(Tools& tools) : tools_(tools), executable_(findOnPath("xdg-open")) {}

bool XdgUrlOpener::open(const std::string& url) {
    if (!opens(url)) return false;
    if (executable_.empty()) {
        if (!told_) log("Velaquor: no xdg-open, so links and mail drafts cannot be opened");
        told_ = true;
        return false;
    }
    SpawnResult result = tools_.spawn(executable_, {url});
    // True therefore means that a process was started, not that a page appeared.
    if (!result.process) {
        log("Velaquor: could not open a link: %s", result.error.c_str());
        return false;
    }
    return true;
}

} // namespace platform
