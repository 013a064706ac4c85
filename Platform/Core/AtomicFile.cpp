#include "Platform/Core/AtomicFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

// Follows symbolic links to the file that is really replaced; a dangling link resolves to the path it names.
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
        std::vector<char> target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
        ssize_t n = readlink(resolved.c_str(), target.data(), target.size());
        if (n < 0 || static_cast<size_t>(n) >= target.size()) {
            error = "cannot read link " + resolved + ": " + errnoText(n < 0 ? errno : ENAMETOOLONG);
            return false;
        }
        std::string next(target.data(), static_cast<size_t>(n));
        resolved = next.starts_with('/') ? next : folderOf(resolved) + "/" + next;
    }
    error = "too many links at " + path;
    return false;
}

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

bool makeFolders(const std::string& path, mode_t mode) {
    if (path.empty()) return false;
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    std::string parent = folderOf(path);
    if (parent != path && parent != "." && parent != "/") makeFolders(parent, mode);
    if (::mkdir(path.c_str(), mode) == 0) return true;
    return errno == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::string> writeTemporaryFile(const std::string& folder, const std::string& name,
                                              std::string_view bytes, mode_t mode, std::string& error) {
    std::string temporary = folder + "/." + name + ".tmp-XXXXXX";
    int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        error = "cannot create a temporary file in " + folder + ": " + errnoText(errno);
        return std::nullopt;
    }
    auto fail = [&](const char* step) {
        int saved = errno;
        if (fd >= 0) ::close(fd);
        ::unlink(temporary.c_str());
        error = std::string(step) + " " + temporary + ": " + errnoText(saved);
        return std::nullopt;
    };
    if (fchmod(fd, mode & 07777) != 0) return fail("cannot set the mode of");
    if (!writeAll(fd, bytes)) return fail("cannot write");
    if (fsync(fd) != 0) return fail("cannot sync");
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

FileReplaceResult replaceFile(const std::string& path, std::string_view bytes, mode_t newFileMode) {
    FileReplaceResult result;
    std::string target;
    if (!resolveLinks(path, target, result.error)) return result;

    mode_t mode = newFileMode & 07777;
    struct stat st {};
    if (stat(target.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else if (errno != ENOENT) {
        result.error = "cannot inspect " + target + ": " + errnoText(errno);
        return result;
    }

    const std::string folder = folderOf(target);
    auto temporary = writeTemporaryFile(folder, nameOf(target), bytes, mode, result.error);
    if (!temporary) return result;
    if (::rename(temporary->c_str(), target.c_str()) != 0) {
        result.error = "cannot rename over " + target + ": " + errnoText(errno);
        ::unlink(temporary->c_str());
        return result;
    }
    syncFolder(folder);
    result.ok = true;
    return result;
}

} // namespace platform
