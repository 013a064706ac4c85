/*
 * Adds, checks and removes the program's own hook handlers in another tool's JSON settings file
 * and keeps the foreign ones. A handler counts as ours when its command contains kMarker. Every
 * operation begins with read, which yields a Snapshot; install and remove edit a copy of its
 * "hooks" section and pass the new text to write, which replaces the file only while it still
 * holds the snapshot's bytes. When it does not, they start over once from a fresh read, then
 * throw. The queries isInstalled and needsUpdate write nothing and turn an Error into false.
 */
#include "QuorKit/AgentHooks.h"

#include "Platform/Core/AtomicFile.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorkit {

using Json = nlohmann::json;

namespace {

// Settings files are small; anything far larger is not one and is not read into memory.
constexpr size_t kMaxFileBytes = 16 * 1024 * 1024;
// The parser recurses per nesting level; a hostile file must not exhaust the stack.
constexpr int kMaxNesting = 512;

using platform::folderOf;
using platform::nameOf;

using Kind = AgentHooks::Error::Kind;

// For valid JSON of the wrong shape, such as a "hooks" value that is not an object; text that does
// not parse gets Kind::parse in read.
AgentHooks::Error corruptFile(const std::string& path) {
    return {Kind::corruptFile,
            "The file \u201c" + nameOf(path) +
                "\u201d couldn\u2019t be opened because it isn\u2019t in the correct format."};
}

AgentHooks::Error failure(Kind kind, const std::string& path, const std::string& what) {
    const char* verb = kind == Kind::read ? "couldn\u2019t be read" : "couldn\u2019t be saved";
    return {kind, "The file \u201c" + nameOf(path) + "\u201d " + verb + ": " + what};
}

AgentHooks::Error keptChanging(const std::string& path) {
    return {Kind::changedMeanwhile,
            "The file \u201c" + nameOf(path) +
                "\u201d kept changing while it was being updated; nothing was written."};
}

// The settings file's new text; a value the writer cannot encode is a write failure, not a crash.
std::string serialised(const Json& root, const std::string& path) {
    try {
        // dump throws on a string that is not valid UTF-8. Parsed text cannot hold one, but an
        // executable path inside a hook command can. Json keeps object keys sorted, so the file's
        // own key order and spacing are not preserved.
        return root.dump(2);
    } catch (const Json::exception& e) {
        throw failure(Kind::write, path, e.what());
    }
}

// Scans the raw bytes, so it can run before the recursive parser does. It checks depth and nothing
// else: with limit 2, "[[{" reaches 3 and fails, while mismatched or stray closers pass and are
// left for Json::parse to reject.
bool nestingWithin(const std::string& text, int limit) {
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // Skips the escaped character, so that in "a\"[" the inner quote does not end the
            // string and the bracket is not counted.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            if (++depth > limit) return false;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return true;
}

// An empty array passes. Code that edits or compares groups relies on this check, because setting
// a key on an element that is not an object would throw.
bool isListOfObjects(const Json& value) {
    if (!value.is_array()) return false;
    for (const auto& element : value)
        if (!element.is_object()) return false;
    return true;
}

// A group's handlers when "hooks" is a list of objects; otherwise none.
const Json& handlersOf(const Json& group) {
    // Static because the function returns a reference, which a local array would leave dangling.
    static const Json empty = Json::array();
    auto it = group.find("hooks");
    if (it != group.end() && isListOfObjects(*it)) return *it;
    return empty;
}

// A substring test on the command alone, so a handler written with an earlier link, path or
// matcher is still recognised and can be replaced or removed.
bool isOurs(const Json& handler) {
    auto it = handler.find("command");
    return it != handler.end() && it->is_string() &&
           it->get_ref<const std::string&>().find(AgentHooks::kMarker) != std::string::npos;
}

// A value of an unexpected shape holds none of ours, so install and remove leave it alone under
// events they do not use.
bool holdsOurs(const Json& groups) {
    if (!isListOfObjects(groups)) return false;
    for (const auto& group : groups)
        for (const auto& handler : handlersOf(group))
            if (isOurs(handler)) return true;
    return false;
}

// The group without our handlers, or nothing when ours were its only ones. With handlers [foreign,
// ours] the result is the same group, matcher and other keys included, with [foreign].
std::optional<Json> withoutOurs(const Json& group) {
    const Json& handlers = handlersOf(group);
    bool any = false;
    for (const auto& handler : handlers)
        any = any || isOurs(handler);
    // Returned before the emptiness test below, so a foreign group whose handler list is empty or
    // malformed is kept as it is and not dropped.
    if (!any) return group;
    Json kept = Json::array();
    for (const auto& handler : handlers)
        if (!isOurs(handler)) kept.push_back(handler);
    if (kept.empty()) return std::nullopt;
    Json changed = group;
    changed["hooks"] = std::move(kept);
    return changed;
}

Json filteredGroups(const Json& groups) {
    Json out = Json::array();
    for (const auto& group : groups)
        if (auto kept = withoutOurs(group)) out.push_back(std::move(*kept));
    return out;
}

// A missing, empty or non-string matcher all read as none, so each of them equals a Hook without a
// matcher in isCurrent.
std::optional<std::string> matcherOf(const Json& group) {
    auto it = group.find("matcher");
    if (it != group.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
        return it->get<std::string>();
    return std::nullopt;
}

// Absent means false, which mirrors entryOf: it writes the key only for an asynchronous hook.
bool asyncOf(const Json& handler) {
    auto it = handler.find("async");
    return it != handler.end() && it->is_boolean() && it->get<bool>();
}

// Each hook gets a group of its own, for example {"hooks":[{"type":"command","command":"..."}]}.
// What is written here must read back as equal in isCurrent, or install would rewrite the file on
// every call.
Json entryOf(const AgentHooks::Hook& hook) {
    Json handler = {{"type", "command"}, {"command", hook.command}};
    if (hook.async) handler["async"] = true;
    Json group = {{"hooks", Json::array({handler})}};
    if (hook.matcher) group["matcher"] = *hook.matcher;
    return group;
}

// Exactly one matching handler per wanted hook, foreign handlers anywhere, and no stray marked handler.
bool isCurrent(const std::string& event, const Json& groups, const std::vector<AgentHooks::Hook>& hooks) {
    std::vector<const AgentHooks::Hook*> wanted;
    for (const auto& hook : hooks)
        if (hook.event == event) wanted.push_back(&hook);
    std::vector<const AgentHooks::Hook*> collected;
    for (const auto& group : groups) {
        const auto matcher = matcherOf(group);
        for (const auto& handler : handlersOf(group)) {
            if (!isOurs(handler)) continue;
            // Indexing a const Json needs the key to exist; isOurs has just shown that "command"
            // is there and is a string.
            const auto& command = handler["command"].get_ref<const std::string&>();
            const bool async = asyncOf(handler);
            const AgentHooks::Hook* match = nullptr;
            for (const auto* hook : wanted) {
                if (hook->matcher == matcher && hook->command == command && hook->async == async) {
                    match = hook;
                    break;
                }
            }
            // A marked handler that equals no wanted hook is a stale one, so the event needs
            // rewriting.
            if (!match) return false;
            collected.push_back(match);
        }
    }
    // The count and the search below are both needed. For wanted A and B, a file with A, B, B
    // fails here with 3 against 2, while A, A has the right count and fails below because B is
    // missing.
    if (collected.size() != wanted.size()) return false;
    for (const auto* hook : wanted)
        if (std::find(collected.begin(), collected.end(), hook) == collected.end()) return false;
    return true;
}

// A malformed value reads as no groups. For an event that has wanted hooks, isCurrent then answers
// false instead of throwing.
const Json& groupsOrEmpty(const Json& hooks, const std::string& event) {
    static const Json empty = Json::array();
    auto it = hooks.find(event);
    if (it != hooks.end() && isListOfObjects(*it)) return *it;
    return empty;
}

// The link is placed between single quotes in a shell command, where a quote would end the string.
// %27 is the same character in a URL, so the receiver can decode it.
std::string percentEncodedQuotes(std::string_view link) {
    std::string out;
    for (char c : link) {
        if (c == '\'')
            out += "%27";
        else
            out.push_back(c);
    }
    return out;
}

// A path cannot be percent-encoded, so each quote closes the string, adds an escaped quote and
// opens it again: /opt/it's/v becomes '/opt/it'\''s/v'.
std::string shellQuotedPath(std::string_view path) {
    std::string out = "'";
    for (char c : path) {
        if (c == '\'')
            out += "'\\''";
        else
            out.push_back(c);
    }
    return out + "'";
}

// Missing is kept apart from failed because install creates a missing file, while a file that
// exists but cannot be read must raise an error and not be replaced.
enum class ReadResult { ok, missing, failed };

// Opened without blocking and checked before it is read: a named pipe at the path must not hang the engine,
// which asks at start-up. A path through a plain file where a folder should be (~/.claude a file) is missing.
ReadResult readWhole(const std::string& path, std::string& bytes, std::string& error) {
    platform::FileReadResult read = platform::readRegularFile(path, kMaxFileBytes);
    switch (read.status) {
    case platform::FileReadResult::Status::missing:
        return ReadResult::missing;
    case platform::FileReadResult::Status::failed:
        if (read.errorNumber == ENOTDIR) return ReadResult::missing;
        error = read.error;
        return ReadResult::failed;
    case platform::FileReadResult::Status::ok:
        break;
    }
    bytes = std::move(read.bytes);
    return ReadResult::ok;
}

} // namespace

// MARK: - Hook commands

HookCommand HookCommand::macOS() {
    // Leaves executable_ unset, which is what makes text choose the "open" form.
    return HookCommand{};
}

HookCommand HookCommand::linux(std::string executablePath) {
    HookCommand command;
    command.executable_ = std::move(executablePath);
    return command;
}

HookCommand HookCommand::current([[maybe_unused]] std::string executablePath) {
#if defined(__APPLE__)
    return macOS();
#else
    return linux(std::move(executablePath));
#endif
}

// The link is sent only while a process named Velaquor runs, so a hook does not start the
// application. The final "|| true" covers both steps and makes the command succeed either way.
// kMarker must stay in the text, or isOurs would miss the handler and each install would add
// another. Any other change makes installed files out of date.
std::string HookCommand::text(std::string_view link) const {
    const std::string url = percentEncodedQuotes(link);
    if (!executable_) return "pgrep -xq Velaquor && open -g '" + url + "' || true";
    return "pgrep -x Velaquor >/dev/null && " + shellQuotedPath(*executable_) + " '" + url +
           "' >/dev/null 2>&1 || true";
}

// MARK: - Hooks

AgentHooks::Hook::Hook(std::string event, std::optional<std::string> matcher, std::string_view link,
                       bool async, const HookCommand& command)
    : event(std::move(event)), matcher(std::move(matcher)), command(command.text(link)), async(async) {}

std::string AgentHooks::Hook::entry() const {
    return entryOf(*this).dump();
}

AgentHooks::AgentHooks(std::string fileURL, std::vector<Hook> hooks)
    : fileURL_(std::move(fileURL)), hooks_(std::move(hooks)) {}

namespace {
std::string under(const std::string& home, const char* relative) {
    if (!home.empty() && home.back() == '/') return home + relative;
    return home + "/" + relative;
}
} // namespace

// Asks about the folder alone, whether or not the settings file exists in it. Links are followed,
// and a plain file at that path answers false.
bool AgentHooks::folderExists() const {
    auto slash = fileURL_.rfind('/');
    std::string folder = slash == std::string::npos ? std::string(".") : fileURL_.substr(0, slash);
    struct stat info {};
    return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Notification appears twice with different matchers, so that event gets two groups. The strings
// are compared exactly with the file, so an edit to a link or matcher here makes existing
// installations report needsUpdate.
AgentHooks AgentHooks::claudeCode(const std::string& home, const HookCommand& command) {
    const std::optional<std::string> none;
    return AgentHooks(
        under(home, ".claude/settings.json"),
        {
            Hook("UserPromptSubmit", none, "velaquor://working?from=Claude%20Code", false, command),
            Hook("Notification", "permission_prompt|elicitation_dialog|agent_needs_input",
                 "velaquor://alert?from=Claude%20Code&working=1", false, command),
            Hook("Notification", "idle_prompt", "velaquor://alert?from=Claude%20Code", false, command),
            Hook("Stop", none, "velaquor://alert?from=Claude%20Code", false, command),
            Hook("PostToolUse", none, "velaquor://active?from=Claude%20Code", true, command),
        });
}

// Five different events and no matchers, so each event gets one group, written without a "matcher"
// key.
AgentHooks AgentHooks::codex(const std::string& home, const HookCommand& command) {
    const std::optional<std::string> none;
    return AgentHooks(
        under(home, ".codex/hooks.json"),
        {
            Hook("UserPromptSubmit", none, "velaquor://working?from=Codex", false, command),
            Hook("PermissionRequest", none, "velaquor://alert?from=Codex&working=1", false, command),
            Hook("Stop", none, "velaquor://alert?from=Codex", false, command),
            Hook("Interrupt", none, "velaquor://clear?from=Codex", false, command),
            Hook("PostToolUse", none, "velaquor://active?from=Codex", true, command),
        });
}

// Names in order of first appearance, without repeats: the five hooks of claudeCode give four
// events, and Notification is then handled once with both its hooks.
std::vector<std::string> AgentHooks::events() const {
    std::vector<std::string> names;
    for (const auto& hook : hooks_)
        if (std::find(names.begin(), names.end(), hook.event) == names.end()) names.push_back(hook.event);
    return names;
}

// What a read found: the bytes as they were (to notice a change before replacing) and the parsed top level.
struct AgentHooks::Snapshot {
    bool exists = false;
    std::string bytes;
    // An object even when there is no file, so installOnce can look up and add "hooks" in the same
    // way in both cases.
    Json root = Json::object();
    mode_t mode = 0600;
};

// A missing file is a normal result with exists false; anything else that prevents a usable object
// throws. An empty file exists and does not parse, so it is an error and not a missing file.
AgentHooks::Snapshot AgentHooks::read() const {
    const std::string& path = fileURL_;
    Snapshot snapshot;
    std::string error;
    switch (readWhole(path, snapshot.bytes, error)) {
    case ReadResult::missing:
        return snapshot;
    case ReadResult::failed:
        throw failure(Kind::read, path, error);
    case ReadResult::ok:
        break;
    }
    snapshot.exists = true;
    struct stat st {};
    // Keeps the permission bits without the file type, for the backup and the replacement. If stat
    // fails, the owner-only default stays.
    if (stat(path.c_str(), &st) == 0) snapshot.mode = st.st_mode & 07777;
    if (!nestingWithin(snapshot.bytes, kMaxNesting))
        throw Error(Kind::parse, "The data couldn\u2019t be read because it is nested too deeply.");
    try {
        snapshot.root = Json::parse(snapshot.bytes);
    } catch (const Json::exception&) {
        throw Error(Kind::parse,
                    "The data couldn\u2019t be read because it isn\u2019t in the correct format.");
    }
    if (!snapshot.root.is_object()) throw corruptFile(path);
    return snapshot;
}

namespace {

// Returns a copy, so the root is unchanged until the edits are complete. A value of another type
// throws, since replacing it would lose the user's data.
Json hooksSection(const Json& root, const std::string& path) {
    auto it = root.find("hooks");
    if (it == root.end()) return Json::object();
    if (!it->is_object()) throw corruptFile(path);
    return *it;
}

} // namespace

bool AgentHooks::isInstalled() const {
    try {
        const Snapshot snapshot = read();
        if (!snapshot.exists) return false;
        auto it = snapshot.root.find("hooks");
        if (it == snapshot.root.end() || !it->is_object()) return false;
        // Looks only at the events in use; a marked handler left under another event does not
        // change the answer.
        for (const auto& event : events())
            if (!isCurrent(event, groupsOrEmpty(*it, event), hooks_)) return false;
        return true;
    } catch (const Error&) {
        return false;
    }
}

// True only when the file holds a handler of ours and the set is not current. A file with none of
// ours answers false, so "never installed" and "out of date" stay distinct.
bool AgentHooks::needsUpdate() const {
    try {
        const Snapshot snapshot = read();
        if (!snapshot.exists) return false;
        auto it = snapshot.root.find("hooks");
        if (it == snapshot.root.end() || !it->is_object()) return false;
        // Current hooks must be ruled out first, because the loop below finds marked handlers
        // whether they are current or stale.
        if (isInstalled()) return false;
        for (const auto& [key, groups] : it->items())
            if (holdsOurs(groups)) return true;
        return false;
    } catch (const Error&) {
        return false;
    }
}

// True when the file was written, false when it was already current. A second conflict in a row
// throws.
bool AgentHooks::install() const {
    bool changedMeanwhile = false;
    bool wrote = installOnce(changedMeanwhile);
    if (!changedMeanwhile) return wrote;
    // Another writer got in between; start over from what is there now, once.
    wrote = installOnce(changedMeanwhile);
    if (changedMeanwhile) throw keptChanging(fileURL_);
    return wrote;
}

bool AgentHooks::installOnce(bool& changedMeanwhile) const {
    changedMeanwhile = false;
    Snapshot snapshot = read();
    Json hooks = hooksSection(snapshot.root, fileURL_);
    // A missing file counts as a change, so it is created even when hooks_ is empty.
    bool changed = !snapshot.exists;

    // Every event in use is checked before the edits, because isCurrent and filteredGroups take
    // the groups for objects. A value of another shape stops the install and is not overwritten.
    const auto used = events();
    for (const auto& event : used) {
        auto it = hooks.find(event);
        if (it != hooks.end() && !isListOfObjects(*it)) throw corruptFile(fileURL_);
    }
    for (const auto& event : used) {
        // The contains test matters: indexing a non-const Json with an absent key would insert a
        // null there.
        const Json old = hooks.contains(event) ? hooks[event] : Json::array();
        if (isCurrent(event, old, hooks_)) continue;
        // All our handlers go and the wanted ones are appended after the foreign ones, so
        // [foreign, old ours] becomes [foreign, new ours] and repeats disappear.
        Json list = filteredGroups(old);
        for (const auto& hook : hooks_)
            if (hook.event == event) list.push_back(entryOf(hook));
        hooks[event] = std::move(list);
        changed = true;
    }
    // Clears our handlers from events no longer in use. The keys are collected first, since
    // erasing during the iteration would invalidate it.
    std::vector<std::string> emptied;
    for (auto& [key, groups] : hooks.items()) {
        // Events in use must be skipped: their fresh handlers carry the marker too and would be
        // filtered out again.
        if (std::find(used.begin(), used.end(), key) != used.end() || !holdsOurs(groups)) continue;
        groups = filteredGroups(groups);
        if (groups.empty()) emptied.push_back(key);
        changed = true;
    }
    for (const auto& key : emptied)
        hooks.erase(key);

    // Leaving here means no backup and no reformatting of a file that is already right.
    if (!changed) return false;
    snapshot.root["hooks"] = std::move(hooks);
    changedMeanwhile = !write(serialised(snapshot.root, fileURL_), snapshot);
    return !changedMeanwhile;
}

void AgentHooks::remove() const {
    bool changedMeanwhile = false;
    removeOnce(changedMeanwhile);
    if (!changedMeanwhile) return;
    removeOnce(changedMeanwhile);
    if (changedMeanwhile) throw keptChanging(fileURL_);
}

// Unlike installOnce, it filters every event, those in use included, and a missing file is left
// missing.
void AgentHooks::removeOnce(bool& changedMeanwhile) const {
    changedMeanwhile = false;
    Snapshot snapshot = read();
    if (!snapshot.exists) return;
    Json hooks = hooksSection(snapshot.root, fileURL_);
    for (const auto& event : events()) {
        auto it = hooks.find(event);
        if (it != hooks.end() && !isListOfObjects(*it)) throw corruptFile(fileURL_);
    }
    bool changed = false;
    std::vector<std::string> emptied;
    for (auto& [key, groups] : hooks.items()) {
        if (!holdsOurs(groups)) continue;
        groups = filteredGroups(groups);
        if (groups.empty()) emptied.push_back(key);
        changed = true;
    }
    if (!changed) return;
    for (const auto& key : emptied)
        hooks.erase(key);
    // The section itself stays, as an empty object if its last event was erased.
    snapshot.root["hooks"] = std::move(hooks);
    changedMeanwhile = !write(serialised(snapshot.root, fileURL_), snapshot);
}

// Backs the old file up, then replaces the file whole. False (nothing written but perhaps the backup) when
// the file no longer holds what was read: another writer got there first.
bool AgentHooks::write(const std::string& json, const Snapshot& before) const {
    std::string error;
    // Through a symbolic link the file it names is written, and the link stays; a dangling link names the
    // file to create.
    std::string target;
    if (!platform::resolveLinks(fileURL_, target, error)) throw failure(Kind::write, fileURL_, error);
    if (before.exists) {
        // The backup gets the file's own mode, so an owner-only file stays owner-only in its copy too; a link
        // planted at its name is replaced, never followed.
        const std::string backup = backupURL();
        auto saved = platform::replaceFile(backup, before.bytes,
                                           {.mode = before.mode, .keepMode = false, .followLinks = false});
        if (!saved) throw failure(Kind::write, backup, saved.error);
    } else {
        if (!platform::makeFolders(folderOf(fileURL_), 0777))
            throw failure(Kind::write, fileURL_, "cannot create its folder: " + platform::errnoText(errno));
        // Only the folder of fileURL_ is created above. A dangling link may point into another
        // folder, and that one is reported, not created.
        struct stat st {};
        if (target != fileURL_ && stat(folderOf(target).c_str(), &st) != 0)
            throw failure(Kind::write, fileURL_,
                          "it is a broken symbolic link to \u201c" + target +
                              "\u201d, whose folder does not exist");
    }

    // The temporary file is placed beside the target, not beside the link, so both are on one file
    // system, as a rename needs.
    const std::string folder = folderOf(target);
    auto temporary =
        platform::writeTemporaryFile(folder, nameOf(target), json, before.exists ? before.mode : 0600, error);
    if (!temporary) throw failure(Kind::write, fileURL_, error);
    // Runs between the preparation and the comparison, so a change made to the file in this
    // callback is noticed below.
    if (beforeReplace) beforeReplace();

    // Compares whole contents, not times. A file that vanished or cannot be read now also counts
    // as changed, and the temporary file is removed before the caller starts over.
    if (before.exists) {
        std::string now;
        if (readWhole(target, now, error) != ReadResult::ok || now != before.bytes) {
            ::unlink(temporary->c_str());
            return false;
        }
    }
    // A file that appeared meanwhile is never overwritten.
    auto moved = platform::moveIntoPlace(
        *temporary, target, before.exists ? platform::IfExists::replace : platform::IfExists::keep);
    // Tested before the general failure, so a file that appeared since the read leads to a new
    // attempt that merges with it, not to an error.
    if (moved.existed) return false;
    if (!moved) throw failure(Kind::write, fileURL_, moved.error);
    return true;
}

} // namespace quorkit
