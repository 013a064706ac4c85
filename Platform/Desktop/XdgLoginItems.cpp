/*
 * Registers a program to start at login by writing a small desktop entry, and reads that entry
 * back to tell whether it is in force. Nothing is cached: the file on disk is the only state, so a
 * change made by the session or the user shows at the next status call. Registering builds the
 * text first, then makes the folder, then writes and renames, so a path that cannot be expressed
 * leaves the disk untouched. Failures come back as text, and an empty optional means success.
 */
#include "Platform/Desktop/XdgLoginItems.h"

#include "Platform/Desktop/QtApplication.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <limits.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Reads errno, so it must run before any other call that could change it.
std::string systemError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// Makes folder and its missing parents (0700 for the new ones, as the base-directory rules ask).
bool makeFolders(const std::string& folder) {
    if (folder.empty()) return false;
    // Each prefix that ends at a slash or at the end is made in turn: "/a/b" gives "/a", then
    // "/a/b". Starting at 1 skips the leading slash, which would give an empty part.
    for (size_t at = 1; at <= folder.size(); ++at) {
        if (at != folder.size() && folder[at] != '/') continue;
        std::string part = folder.substr(0, at);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    // mkdir also reports EEXIST for a plain file, so the result is checked to be a folder.
    struct stat st {};
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string trimmed(const std::string& text) {
    size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return {};
    size_t end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

} // namespace

XdgLoginItems::XdgLoginItems(std::string folder, std::string executable)
    : folder_(std::move(folder)), executable_(std::move(executable)) {}

std::string XdgLoginItems::defaultFolder() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/') return std::string(config) + "/autostart";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::string(home) + "/.config/autostart";
    return {};
}

std::string XdgLoginItems::currentExecutable() {
    char path[PATH_MAX];
    // readlink adds no terminating NUL, so the string is built from the returned length.
    ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return {};
    return std::string(path, size_t(length));
}

std::string XdgLoginItems::entryPath() const {
    return folder_ + "/" + kEntryName;
}

std::optional<std::string> XdgLoginItems::entryText(const std::string& executable) {
    if (executable.empty() || executable[0] != '/') return std::nullopt;
    // The Exec value: the path quoted, with the characters that are special inside quotes escaped, then the
    // backslashes doubled once more for the entry's own string escapes; a percent sign is a field code
    // unless doubled. Control characters have no way in.
    std::string quoted = "\"";
    for (char c : executable) {
        // Without the cast, bytes of UTF-8 names would be negative where char is signed, and would
        // be refused as control characters.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
        // Each branch adds only the prefix, and the character itself follows below. A "$" becomes
        // two backslashes and "$": the entry's string rules reduce that to one backslash and "$",
        // and the quoting rules to "$". A backslash becomes four in the same way.
        if (c == '"' || c == '`' || c == '$')
            quoted += "\\\\";
        else if (c == '\\')
            quoted += "\\\\\\";
        else if (c == '%') {
            quoted += "%%";
            continue;
        }
        quoted += c;
    }
    quoted += "\"";
    std::ostringstream text;
    text << "[Desktop Entry]\n"
         << "Type=Application\n"
         << "Version=1.5\n"
         << "Name=Velaquor\n"
         << "Comment=Lights the logo on the lid\n"
         << "Exec=" << quoted << " " << QtApplication::kLoginArgument << "\n"
         << "Terminal=false\n"
         << "NoDisplay=true\n"
         << "X-GNOME-Autostart-enabled=true\n";
    return text.str();
}

LoginItems::Status XdgLoginItems::status() {
    if (executable_.empty()) return Status::notFound;
    std::ifstream in(entryPath());
    if (!in) return Status::notRegistered;
    // An entry the user switched off in the session's settings stays on disk, marked so.
    bool inMainGroup = false;
    // Only keys in the main group count, so the same key under another group, such as an action's,
    // changes nothing. The first key that switches the entry off decides.
    for (std::string line; std::getline(in, line);) {
        line = trimmed(line);
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup) continue;
        size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        std::string key = trimmed(line.substr(0, equals)), value = trimmed(line.substr(equals + 1));
        if ((key == "Hidden" && value == "true") || (key == "X-GNOME-Autostart-enabled" && value == "false"))
            return Status::notRegistered;
    }
    return Status::enabled;
}

std::optional<std::string> XdgLoginItems::registerMain() {
    if (executable_.empty()) return std::string("the application's executable is not known");
    std::optional<std::string> text = entryText(executable_);
    if (!text) return "cannot write \"" + executable_ + "\" into an autostart entry";
    if (!makeFolders(folder_)) return systemError("cannot make " + folder_);
    // The temporary file sits in the same folder because rename replaces a file in one step only
    // within a file system. mkstemp fills in the X's and creates the file for its owner alone,
    // hence the wider mode set afterwards.
    std::string temporary = entryPath() + ".XXXXXX";
    int fd = ::mkstemp(temporary.data());
    if (fd < 0) return systemError("cannot write in " + folder_);
    ::fchmod(fd, 0644);
    size_t written = 0;
    // write may take only part of the text, so the loop goes on from what was written and retries
    // after a signal.
    while (written < text->size()) {
        ssize_t n = ::write(fd, text->data() + written, text->size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += size_t(n);
    }
    // The data is flushed before the rename, so that a crash does not leave the entry's name on an
    // empty file.
    bool ok = written == text->size() && ::fsync(fd) == 0;
    // close stands first so that it runs even when an earlier step failed.
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temporary.c_str(), entryPath().c_str()) != 0) {
        // The message is built before unlink, which could overwrite errno.
        std::string error = systemError("cannot write " + entryPath());
        ::unlink(temporary.c_str());
        return error;
    }
    return std::nullopt;
}

std::optional<std::string> XdgLoginItems::unregisterMain() {
    if (::unlink(entryPath().c_str()) != 0 && errno != ENOENT)
        return systemError("cannot remove " + entryPath());
    return std::nullopt;
}

} // namespace platform
