#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace platform {

struct FileReplaceResult {
    bool ok = false;
    std::string error; // what failed and why, for a log line; empty on success
    explicit operator bool() const { return ok; }
};

// Replaces a file's contents so that a reader sees either the old file or the new one, never a part: the
// bytes go to a temporary file in the same folder (created 0600, then given the original's mode), which is
// synced and renamed over the target, and the folder is synced after. Through a symbolic link the link's
// target is replaced and the link stays. A file that does not exist yet is created with newFileMode. On
// failure the temporary file is removed and the target is untouched.
FileReplaceResult replaceFile(const std::string& path, std::string_view bytes, mode_t newFileMode = 0600);

// The building blocks of replaceFile, for writers that must check the target before the rename (the agents'
// settings files). writeTemporaryFile writes bytes to a new file beside `name` in folder (created 0600, then given
// mode), synced and closed; it returns the file's path, or nothing with error set and nothing left behind.
std::optional<std::string> writeTemporaryFile(const std::string& folder, const std::string& name,
                                              std::string_view bytes, mode_t mode, std::string& error);
// Makes a rename in the folder durable. Some file systems cannot sync a folder; that is not a failure.
void syncFolder(const std::string& folder);
// The folder and the last component of a path ("." for a bare name).
std::string folderOf(const std::string& path);
std::string nameOf(const std::string& path);

// Creates a folder and any missing parents with the given mode; true when the folder exists afterwards.
bool makeFolders(const std::string& path, mode_t mode = 0700);

// The errno text, thread-safe.
std::string errnoText(int error);

} // namespace platform
