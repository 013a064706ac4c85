#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quorkit {

// The shell command a hook runs to hand one agent URL to the running application. On macOS it is the system's
// own opener; on Linux the Velaquor executable forwards the URL to the running instance.
class HookCommand {
public:
    // "pgrep -xq Velaquor && open -g '<URL>' || true"
    static HookCommand macOS();
    // "pgrep -x Velaquor >/dev/null && '<executable>' '<URL>' >/dev/null 2>&1 || true"
    static HookCommand linux(std::string executablePath);
    // The form for the platform this is built for; on Linux around the given executable (the caller's own).
    static HookCommand current(std::string executablePath);

    // The command around a URL. Both the URL and the executable path sit inside single quotes, so a quote in
    // either is encoded (%27 in the URL, '\'' in the path) and never reaches the shell as is.
    std::string text(std::string_view link) const;

private:
    std::optional<std::string> executable_; // none: macOS
};

// The application's hooks in one coding agent's settings file. The file belongs to the agent and the user:
// everything that is not the application's stays, the application knows its own handlers by a marker in
// their command, and the file is backed up before every write. Building one touches no file.
class AgentHooks {
public:
    struct Hook {
        std::string event;
        std::optional<std::string> matcher;
        std::string command;
        bool async = false;

        Hook(std::string event, std::optional<std::string> matcher, std::string_view link, bool async,
             const HookCommand& command);

        // The group object of this hook as it is written into the file (JSON text of an object).
        std::string entry() const;

        bool operator==(const Hook&) const = default;
    };

    // What went wrong; what() is the description the callers log.
    class Error : public std::runtime_error {
    public:
        enum class Kind { corruptFile, read, parse, write, changedMeanwhile };
        Error(Kind kind, const std::string& description) : std::runtime_error(description), kind(kind) {}
        Kind kind;
    };

    AgentHooks(std::string fileURL, std::vector<Hook> hooks);

    static AgentHooks claudeCode(const std::string& home, const HookCommand& command);
    static AgentHooks codex(const std::string& home, const HookCommand& command);

    const std::string& fileURL() const { return fileURL_; }
    const std::vector<Hook>& hooks() const { return hooks_; }
    // The file beside the settings file that holds it as it was before the latest write.
    std::string backupURL() const { return fileURL_ + ".quor-backup"; }

    // The folder that holds the settings file exists (the agent is installed for this user). Never fails.
    bool folderExists() const;
    // The file holds exactly the application's current hooks under every event it uses. Never fails.
    bool isInstalled() const;
    // Not installed, but some handler anywhere carries the marker: an older install to rewrite. Never fails.
    bool needsUpdate() const;
    // Writes the current hooks, keeping every foreign entry; true when the file was written. Throws Error.
    // A linked file is written at its target, and a dangling link's target is created (a link into a folder
    // that does not exist is reported as a broken link). Anything but a regular file is a read error, never
    // a wait.
    bool install() const;
    // Removes the application's hooks, keeping every foreign entry; a missing file (or a missing folder, or a
    // plain file where the folder should be) is no error. Throws Error.
    void remove() const;

    // Called after the new bytes are ready and just before the file is checked and replaced; lets a test
    // change the file in that window, as an agent writing it at the same moment would.
    std::function<void()> beforeReplace;

    static constexpr const char* kMarker = "quor://";

private:
    struct Snapshot;

    // Throws on a read or parse failure and on a top level that is not an object.
    Snapshot read() const;
    std::vector<std::string> events() const;
    bool installOnce(bool& changedMeanwhile) const;
    void removeOnce(bool& changedMeanwhile) const;
    bool write(const std::string& json, const Snapshot& before) const;

    std::string fileURL_;
    std::vector<Hook> hooks_;
};

} // namespace quorkit
