#pragma once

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

// Creates a folder and any missing parents with the given mode; true when the folder exists afterwards.
bool makeFolders(const std::string& path, mode_t mode = 0700);

// The errno text, thread-safe.
std::string errnoText(int error);

} // namespace platform
