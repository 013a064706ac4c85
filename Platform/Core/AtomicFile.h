#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>

namespace platform {

struct FileReplaceResult {
    bool ok = false;
    std::string error; // what failed and why, for a log line; empty on success
    // moveIntoPlace with IfExists::keep only: something was already at the target, which was left alone.
    bool existed = false;
    explicit operator bool() const { return ok; }
};

struct ReplaceOptions {
    // The mode of a file that does not exist yet, or of every file when keepMode is false.
    mode_t mode = 0600;
    // An existing file keeps its own mode.
    bool keepMode = true;
    // Through a symbolic link the link's target is replaced and the link stays; when false the link itself is
    // replaced by the new file and whatever it names is never touched (for files a link must not redirect).
    bool followLinks = true;
};

// Replaces a file's contents so that a reader sees either the old file or the new one, never a part: the
// bytes go to a temporary file in the same folder (created 0600, then given its mode), which is synced and
// renamed over the target, and the folder is synced after. On failure the temporary file is removed and the
// target is untouched.
FileReplaceResult replaceFile(const std::string& path, std::string_view bytes, const ReplaceOptions& options);
// The same with the defaults: links followed, an existing file's mode kept, a new one given newFileMode.
FileReplaceResult replaceFile(const std::string& path, std::string_view bytes, mode_t newFileMode = 0600);

// The building blocks of replaceFile, for writers that must check the target before the rename (the agents'
// settings files). writeTemporaryFile writes bytes to a new file beside `name` in folder (created 0600, then
// given mode), synced and closed; it returns the file's path, or nothing with error set and nothing left
// behind. Its name is ".<name>.tmp-<pid>-XXXXXX", so a later writer can tell a leftover of a dead writer from
// a live one.
std::optional<std::string> writeTemporaryFile(const std::string& folder, const std::string& name,
                                              std::string_view bytes, mode_t mode, std::string& error);
enum class IfExists { replace, keep };
// Renames a file from writeTemporaryFile to target (which must be in the same folder) and makes the rename
// durable. With IfExists::keep, anything already at target (a file, a link, even a dangling one) stays and
// the result says `existed`. On any failure the temporary file is removed.
FileReplaceResult moveIntoPlace(const std::string& temporary, const std::string& target,
                                IfExists ifExists = IfExists::replace);
// Removes the temporary files of `name` in folder that writers killed mid-write left behind: only names of
// writeTemporaryFile's pattern (and of its older pattern without a pid), and only those whose writer is gone
// or that are older than maxAgeSeconds; a live writer's fresh file is never touched. Returns how many went.
int removeStaleTemporaryFiles(const std::string& folder, const std::string& name,
                              double maxAgeSeconds = 3600);
// Makes a rename in the folder durable. Some file systems cannot sync a folder; that is not a failure.
void syncFolder(const std::string& folder);
// The folder and the last component of a path ("." for a bare name).
std::string folderOf(const std::string& path);
std::string nameOf(const std::string& path);
// Follows symbolic links to the path a write really goes to; a dangling link resolves to the path it names.
// False with error set when a link cannot be read or the chain is too long.
bool resolveLinks(const std::string& path, std::string& resolved, std::string& error);

// Reads a whole file of at most maxBytes. The file is opened without blocking and checked before it is read,
// so a named pipe, device or socket at the path never hangs the caller: anything but a regular file fails.
struct FileReadResult {
    enum class Status { ok, missing, failed };
    Status status = Status::missing;
    std::string bytes;
    struct stat info {}; // of the file read (ok), or of what was refused when it could be inspected
    std::string error;   // failed: why, for a log line
    int errorNumber = 0; // failed or missing: the errno, 0 when the file was refused for what it is
};
FileReadResult readRegularFile(const std::string& path, size_t maxBytes);

// Creates a folder and any missing parents with the given mode; true when the folder exists afterwards.
bool makeFolders(const std::string& path, mode_t mode = 0700);

// The errno text, thread-safe.
std::string errnoText(int error);

} // namespace platform
