/*
 * Replaces files so that a reader of the path finds either the old contents or the complete new
 * ones. The new bytes go to a hidden temporary file in the target's own folder, are synced, and
 * are then renamed over the target, after which the folder is synced too. Errors travel as text,
 * either in an out parameter or in the result. A process that dies before the rename leaves its
 * temporary file behind, and a separate sweep recognises such files by the name pattern and writer
 * pid used when they were created. Bounded reading of regular files and folder creation are here
 * as well.
 */
#include "Platform/Core/AtomicFile.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

// A write may accept only part of the bytes, so the view shrinks by what was taken until it is
// empty. On failure errno is left for the caller to report.
bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

} // namespace

std::string errnoText(int error) {
    char buffer[128];
    // GNU strerror_r returns the text, which may or may not be in buffer.
    return strerror_r(error, buffer, sizeof buffer);
}

// Purely textual: "a.txt" gives ".", "/a" gives "/", "/a/b" gives "/a", and "/a/b/" gives "/a/b".
std::string folderOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Recurses up to the first existing ancestor, then creates folders on the way back down. An
// existing path counts as success only if it is a folder.
bool makeFolders(const std::string& path, mode_t mode) {
    if (path.empty()) return false;
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    std::string parent = folderOf(path);
    // The parent's result can be ignored because the mkdir below fails if the parent is still
    // absent.
    if (parent != path && parent != "." && parent != "/") makeFolders(parent, mode);
    if (::mkdir(path.c_str(), mode) == 0) return true;
    // EEXIST is success when the folder appeared after the first stat, through another process or
    // a trailing slash: for "a/b/" the parent step has already made "a/b".
    return errno == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// On success the caller owns the returned path and must rename or unlink it. For name "conf" and
// pid 1234 the file is ".conf.tmp-1234-" plus six characters that mkostemp fills in place.
std::optional<std::string> writeTemporaryFile(const std::string& folder, const std::string& name,
                                              std::string_view bytes, mode_t mode, std::string& error) {
    std::string temporary = folder + "/." + name + ".tmp-" + std::to_string(::getpid()) + "-XXXXXX";
    int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        error = "cannot create a temporary file in " + folder + ": " + errnoText(errno);
        return std::nullopt;
    }
    auto fail = [&](const char* step) {
        // close and unlink can overwrite errno, so the original cause is kept first.
        int saved = errno;
        if (fd >= 0) ::close(fd);
        ::unlink(temporary.c_str());
        error = std::string(step) + " " + temporary + ": " + errnoText(saved);
        return std::nullopt;
    };
    // mkostemp creates the file with mode 0600; fchmod sets the wanted bits exactly, unaffected by
    // the umask.
    if (fchmod(fd, mode & 07777) != 0) return fail("cannot set the mode of");
    if (!writeAll(fd, bytes)) return fail("cannot write");
    // The data must reach the disk before the rename, or a crash could leave the new name on
    // incomplete contents.
    if (fsync(fd) != 0) return fail("cannot sync");
    // Linux releases the descriptor even when close reports an error, so fd is cleared first to
    // keep the failure path from closing it twice.
    int closing = fd;
    fd = -1;
    if (::close(closing) != 0) return fail("cannot close");
    return temporary;
}

void syncFolder(const std::string& folder) {
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        ::close(dir);
    }
}

// Follows links only in the last path component. A link to nothing succeeds with the path it
// names, so a file can be created there; a loop ends after 40 hops.
bool resolveLinks(const std::string& path, std::string& resolved, std::string& error) {
    resolved = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (lstat(resolved.c_str(), &st) != 0) {
            if (errno == ENOENT) return true;
            error = "cannot inspect " + resolved + ": " + errnoText(errno);
            return false;
        }
        if (!S_ISLNK(st.st_mode)) return true;
        // The extra byte reveals truncation: a completely filled buffer means the link is longer
        // than lstat said.
        std::vector<char> target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
        ssize_t n = readlink(resolved.c_str(), target.data(), target.size());
        if (n < 0 || static_cast<size_t>(n) >= target.size()) {
            error = "cannot read link " + resolved + ": " + errnoText(n < 0 ? errno : ENAMETOOLONG);
            return false;
        }
        std::string next(target.data(), static_cast<size_t>(n));
        // A relative target counts from the link's own folder: "/a/b" pointing to "../c" becomes
        // "/a/../c".
        resolved = next.starts_with('/') ? next : folderOf(resolved) + "/" + next;
    }
    error = "too many links at " + path;
    return false;
}

// Consumes the temporary file: it is renamed on success and unlinked on failure. With keep, the
// kernel checks for an existing target and renames in one step, so no file created in between is
// overwritten.
FileReplaceResult moveIntoPlace(const std::string& temporary, const std::string& target, IfExists ifExists) {
    FileReplaceResult result;
    const int moved = ifExists == IfExists::keep
                          ? renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE)
                          : ::rename(temporary.c_str(), target.c_str());
    if (moved != 0) {
        const int saved = errno;
        ::unlink(temporary.c_str());
        result.existed = ifExists == IfExists::keep && saved == EEXIST;
        result.error = (result.existed ? "something is already at " : "cannot rename over ") + target +
                       (result.existed ? "" : ": " + errnoText(saved));
        return result;
    }
    // Makes the rename itself durable; a failure here is not reported.
    syncFolder(folderOf(target));
    result.ok = true;
    return result;
}

FileReplaceResult replaceFile(const std::string& path, std::string_view bytes,
                              const ReplaceOptions& options) {
    FileReplaceResult result;
    std::string target = path;
    if (options.followLinks && !resolveLinks(path, target, result.error)) return result;

    mode_t mode = options.mode & 07777;
    struct stat st {};
    if (lstat(target.c_str(), &st) == 0) {
        // Unfollowed, a link's own mode says nothing; the new file gets the given one.
        if (options.keepMode && !S_ISLNK(st.st_mode)) mode = st.st_mode & 07777;
    } else if (errno != ENOENT) {
        result.error = "cannot inspect " + target + ": " + errnoText(errno);
        return result;
    }

    // The temporary file sits beside the resolved target because rename cannot cross file systems.
    auto temporary = writeTemporaryFile(folderOf(target), nameOf(target), bytes, mode, result.error);
    if (!temporary) return result;
    return moveIntoPlace(*temporary, target);
}

FileReplaceResult replaceFile(const std::string& path, std::string_view bytes, mode_t newFileMode) {
    return replaceFile(path, bytes, ReplaceOptions{.mode = newFileMode});
}

namespace {

bool allDigits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// The writer's pid in a temporary file's name ("<pid>-XXXXXX"); 0 for the older form without one ("XXXXXX");
// nothing for a name that is not a temporary file's.
std::optional<long> temporaryWriter(std::string_view suffix) {
    constexpr size_t kRandom = 6; // mkostemp's XXXXXX
    if (suffix.size() == kRandom) return 0;
    const size_t dash = suffix.find('-');
    // For "1234-abcdef" the dash is at 4 and 11 - 4 - 1 = 6 characters follow. At most ten digits
    // keeps stol within a 64-bit long.
    if (dash == std::string_view::npos || suffix.size() - dash - 1 != kRandom || dash > 10 ||
        !allDigits(suffix.substr(0, dash)))
        return std::nullopt;
    return std::stol(std::string(suffix.substr(0, dash)));
}

// Signal 0 only probes. Just ESRCH proves absence; EPERM means the process exists. Pid 0, from the
// older names, is never reported gone, so those files go by age alone.
bool processGone(long pid) {
    if (pid <= 0 || pid > INT32_MAX) return false;
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

} // namespace

int removeStaleTemporaryFiles(const std::string& folder, const std::string& name, double maxAgeSeconds) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return 0;
    const std::string prefix = "." + name + ".tmp-";
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    int removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view entryName = entry->d_name;
        if (!entryName.starts_with(prefix)) continue;
        const auto writer = temporaryWriter(entryName.substr(prefix.size()));
        if (!writer) continue;
        const std::string path = folder + "/" + std::string(entryName);
        struct stat st {};
        // lstat does not follow links, so a link with a matching name is skipped.
        if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        const double age = static_cast<double>(now.tv_sec - st.st_mtim.tv_sec) +
                           static_cast<double>(now.tv_nsec - st.st_mtim.tv_nsec) * 1e-9;
        // This process may still be writing its own files on another thread, so they are removed
        // by age only.
        const bool own = *writer == static_cast<long>(::getpid());
        if (age > maxAgeSeconds || (!own && processGone(*writer))) {
            if (::unlink(path.c_str()) == 0) ++removed;
        }
    }
    ::closedir(dir);
    return removed;
}

// A missing file returns early with ENOENT in errorNumber and the status left at its initial
// value. Other failures set failed and drop partial bytes; errorNumber is 0 when the file was
// refused rather than a call failing.
FileReadResult readRegularFile(const std::string& path, size_t maxBytes) {
    FileReadResult result;
    // Without O_NONBLOCK, opening a named pipe waits for a writer that may never come.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        result.errorNumber = errno;
        if (errno == ENOENT) return result;
        result.status = FileReadResult::Status::failed;
        result.error = errnoText(errno);
        return result;
    }
    auto fail = [&](std::string error, int number) {
        ::close(fd);
        result.status = FileReadResult::Status::failed;
        result.error = std::move(error);
        result.errorNumber = number;
        result.bytes.clear();
        return std::move(result);
    };
    // Inspecting the open descriptor, not the path, ensures the file checked is the one read.
    if (fstat(fd, &result.info) != 0) return fail(errnoText(errno), errno);
    if (S_ISDIR(result.info.st_mode)) return fail("it is a folder", 0);
    if (S_ISFIFO(result.info.st_mode)) return fail("it is a named pipe, not a regular file", 0);
    if (!S_ISREG(result.info.st_mode)) return fail("it is not a regular file", 0);
    const std::string tooLarge = "larger than " + std::to_string(maxBytes) + " bytes";
    if (static_cast<unsigned long long>(result.info.st_size) > maxBytes) return fail(tooLarge, 0);
    // O_NONBLOCK means nothing to a regular file's reads.
    result.bytes.reserve(static_cast<size_t>(result.info.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(errnoText(errno), errno);
        if (n == 0) break;
        result.bytes.append(buffer, static_cast<size_t>(n));
        // The file can grow after fstat, so the limit is checked again per chunk; exactly maxBytes
        // is still accepted.
        if (result.bytes.size() > maxBytes) return fail(tooLarge, 0);
    }
    ::close(fd);
    result.status = FileReadResult::Status::ok;
    return result;
}

} // namespace platform
