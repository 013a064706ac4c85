/*
 * Keeps one preference domain in a property list file that other processes may also change. Reads
 * come from a cached dictionary, reused while the file's stamp still matches. Writes take a lock
 * on a separate file, load the list afresh, merge the changes into it, replace the file and drop
 * the cache. A file that does not parse is renamed aside and the domain starts empty. The first
 * watcher starts a thread that turns inotify events into notifications. The file lock may be taken
 * while the cache mutex is held, but not the other way round.
 */
#include "Platform/Preferences/PlistFileStore.h"

#include "Platform/Core/AtomicFile.h"
#include "Platform/Core/Log.h"
#include "Platform/Preferences/PlistCoding.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// A preferences file is a few kilobytes; anything near this is not one, and is not read into memory.
constexpr off_t kMaxFileBytes = 16 * 1024 * 1024;
// Coarser than any file system's time-stamp tick (ext4 and tmpfs use the kernel's coarse clock).
constexpr int64_t kStampGranularityNs = 50'000'000;

using Stamp = PlistFileStore::FileStamp;

// The time is folded into nanoseconds: 2 s and 5 ns become 2'000'000'005. Device and inode tell a
// file renamed into place from the old one when size and time agree.
Stamp stampOf(const struct stat& st) {
    return Stamp{true, st.st_dev, st.st_ino, st.st_size,
                 static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

Stamp statStamp(const std::string& path) {
    struct stat st {};
    // A missing file gets the default stamp, as it does in load(), so its absence can be cached
    // too.
    if (stat(path.c_str(), &st) != 0) return Stamp{};
    return stampOf(st);
}

// Within this window a second change could leave the same time stamp. With a 50 ms limit, a file
// changed 30 ms ago is recent and one changed 100 ms ago is not. The lower bound keeps a time far
// in the future from counting as recent for ever.
bool recentlyChanged(const Stamp& stamp) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    int64_t age = static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec - stamp.mtimeNs;
    return age < kStampGranularityNs && age > -kStampGranularityNs;
}

// An exclusive flock on the lock file for the lifetime of the object.
class FileLock {
public:
    // Blocks until the lock is free. An flock belongs to the open file, so two of these objects
    // exclude each other even within one process, and taking a second on the same path in one
    // thread would hang. A separate lock file is used because the preferences file can be renamed,
    // and a lock on it would go with the old inode.
    explicit FileLock(const std::string& path) {
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            error_ = errno;
            return;
        }
        while (flock(fd_, LOCK_EX) != 0) {
            if (errno == EINTR) continue;
            // Saved before close, which may overwrite errno.
            error_ = errno;
            ::close(fd_);
            fd_ = -1;
            return;
        }
    }
    ~FileLock() {
        if (fd_ >= 0) ::close(fd_); // closing releases the lock
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool held() const { return fd_ >= 0; }
    int error() const { return error_; }

private:
    int fd_ = -1;
    int error_ = 0;
};

} // namespace

// The outcome of one read; the status decides which of the other fields are filled.
struct PlistFileStore::Loaded {
    enum class Status { Missing, Parsed, Unreadable, Corrupt };
    Status status = Status::Missing;
    plistcoding::Node root; // a dictionary when Parsed
    FileStamp stamp;
    std::string error;
};

// Domain "app" in folder "/p" gives /p/app.plist and the lock file /p/app.plist.lock.
PlistFileStore::PlistFileStore(std::string folder, const std::string& domain)
    : folder_(std::move(folder)), fileName_(domain + ".plist"), path_(folder_ + "/" + fileName_),
      lockPath_(path_ + ".lock"), cached_(std::make_shared<const Value::Dictionary>()) {
    makeFolders(folder_, 0700);
}

PlistFileStore::~PlistFileStore() {
    // The thread uses this object, so it must end before the members go.
    stopWatching();
}

// Takes no lock itself; write() calls it with the file lock held, snapshot() without.
PlistFileStore::Loaded PlistFileStore::load() const {
    Loaded loaded;
    FileReadResult file = readRegularFile(path_, static_cast<size_t>(kMaxFileBytes));
    switch (file.status) {
    case FileReadResult::Status::missing:
        return loaded;
    case FileReadResult::Status::failed:
        loaded.status = Loaded::Status::Unreadable;
        loaded.error = file.error;
        // The stamp is kept for a failed read too, so snapshot() does not retry and log again
        // until the file changes. A zero inode means the read got no file information, so the path
        // is asked instead.
        loaded.stamp = file.info.st_ino != 0 ? stampOf(file.info) : statStamp(path_);
        return loaded;
    case FileReadResult::Status::ok:
        break;
    }
    loaded.stamp = stampOf(file.info);

    // An empty file holds nothing to keep; it is an empty domain.
    loaded.root = file.bytes.empty() ? plistcoding::Node(plist_new_dict()) : plistcoding::parse(file.bytes);
    // A list that parses but has, say, an array at its root counts as corrupt too, since a domain
    // maps keys to values.
    if (!loaded.root || plist_get_node_type(loaded.root.get()) != PLIST_DICT) {
        loaded.root.reset();
        loaded.status = Loaded::Status::Corrupt;
        return loaded;
    }
    loaded.status = Loaded::Status::Parsed;
    return loaded;
}

// True means that reading again is worthwhile; false means that the bad file is still there.
bool PlistFileStore::keepAside(const FileStamp& bad) const {
    // Someone may have replaced the file since it was read; only the version that did not parse is moved.
    if (statStamp(path_) != bad) return true;
    std::string base = path_ + ".corrupt-" + std::to_string(static_cast<long long>(time(nullptr)));
    // rename would silently overwrite an earlier copy, so a second one in the same second gets
    // "-1", the next "-2". lstat also counts a dangling link as a taken name.
    std::string aside = base;
    struct stat st {};
    for (int n = 1; lstat(aside.c_str(), &st) == 0; ++n)
        aside = base + "-" + std::to_string(n);
    if (::rename(path_.c_str(), aside.c_str()) != 0) {
        log("Velaquor: preferences file %s does not parse and could not be moved aside: %s", path_.c_str(),
            errnoText(errno).c_str());
        return false;
    }
    log("Velaquor: preferences file %s does not parse; moved it to %s and started the domain empty",
        path_.c_str(), aside.c_str());
    return true;
}

PreferenceStore::Snapshot PlistFileStore::snapshot() {
    // Held through the whole load, so concurrent callers wait for one read and share its result.
    std::lock_guard lock(cacheMutex_);
    if (cacheValid_ && cacheTrusted_ && statStamp(path_) == cachedStamp_) return cached_;

    // Start from an empty domain, so that each early return below gives that and not stale values.
    cached_ = std::make_shared<const Value::Dictionary>();
    cachedStamp_ = FileStamp{};
    cacheTrusted_ = true;
    cacheValid_ = true;
    // A file moved aside is read again: by then it is gone, or a writer has put a good one in its place.
    for (int attempt = 0; attempt < 3; ++attempt) {
        Loaded loaded = load();
        cachedStamp_ = loaded.stamp;
        switch (loaded.status) {
        case Loaded::Status::Missing:
            return cached_;
        case Loaded::Status::Unreadable:
            log("Velaquor: cannot read preferences file %s: %s", path_.c_str(), loaded.error.c_str());
            return cached_;
        case Loaded::Status::Corrupt: {
            bool moved;
            {
                FileLock fileLock(lockPath_);
                moved = keepAside(loaded.stamp);
            }
            // Another read would meet the same bytes. The empty domain stays cached under the bad
            // file's stamp.
            if (!moved) return cached_;
            continue;
        }
        case Loaded::Status::Parsed:
            cached_ =
                std::make_shared<const Value::Dictionary>(plistcoding::decodeDictionary(loaded.root.get()));
            // A file that has just changed may change again under the same stamp, so the next call
            // reads it once more.
            cacheTrusted_ = !recentlyChanged(loaded.stamp);
            return cached_;
        }
    }
    return cached_;
}

bool PlistFileStore::write(const std::string& key, const std::optional<Value>& value) {
    return write(Changes{{key, value}});
}

// All or nothing: every change is encoded before the file is touched, so one value that cannot be
// stored refuses the whole batch.
bool PlistFileStore::write(const Changes& changes) {
    std::vector<std::pair<std::string, plistcoding::Node>> encoded;
    for (const auto& [key, value] : changes) {
        plistcoding::Node node;
        if (value) node = plistcoding::encode(*value);
        if (!plistcoding::isStorableKey(key) || (value && !node)) {
            log("Velaquor: cannot store \"%s\" in %s: a property list cannot hold it", key.c_str(),
                path_.c_str());
            return false;
        }
        // From here on a null node means removal; values that failed to encode were refused above.
        encoded.emplace_back(key, std::move(node));
    }
    if (encoded.empty()) return true;

    bool written = false;
    {
        // The folder may have gone since construction, and the lock file needs it.
        makeFolders(folder_, 0700);
        FileLock fileLock(lockPath_);
        if (!fileLock.held()) {
            log("Velaquor: cannot lock preferences file %s: %s", lockPath_.c_str(),
                errnoText(fileLock.error()).c_str());
            return false;
        }
        // Always the file as it is now, never the cache: another process may have written since.
        Loaded loaded;
        for (int attempt = 0; attempt < 3; ++attempt) {
            loaded = load();
            if (loaded.status != Loaded::Status::Corrupt) break;
            if (!keepAside(loaded.stamp)) return false;
        }
        // Changes are merged into the parsed tree, not into decoded Values, so entries that a
        // Value cannot represent survive the rewrite.
        plistcoding::Node root;
        switch (loaded.status) {
        case Loaded::Status::Parsed:
            root = std::move(loaded.root);
            break;
        case Loaded::Status::Missing:
            root = plistcoding::Node(plist_new_dict());
            break;
        case Loaded::Status::Unreadable:
            log("Velaquor: cannot read preferences file %s: %s", path_.c_str(), loaded.error.c_str());
            return false;
        case Loaded::Status::Corrupt:
            return false;
        }

        // Setting a key counts as a change even when the value is equal; removing one counts only
        // if it was there.
        bool changed = false;
        for (auto& [key, node] : encoded) {
            if (node) {
                // The dictionary takes ownership of the node, hence the release.
                plist_dict_set_item(root.get(), key.c_str(), node.release());
                changed = true;
            } else if (plist_dict_get_item(root.get(), key.c_str())) {
                plist_dict_remove_item(root.get(), key.c_str());
                changed = true;
            }
        }
        if (!changed) return true; // only removals of keys that were not there
        // Leftovers of a writer killed mid-write would pile up beside the file for ever.
        std::string target, linkError;
        if (resolveLinks(path_, target, linkError))
            removeStaleTemporaryFiles(folderOf(target), nameOf(target));
        FileReplaceResult result = replaceFile(path_, plistcoding::serialised(root.get()), 0600);
        if (!result)
            log("Velaquor: cannot write preferences file %s: %s", path_.c_str(), result.error.c_str());
        written = result.ok;
    }
    // After the file lock is released: a reader holds the cache lock while it takes the file lock.
    std::lock_guard lock(cacheMutex_);
    // Dropped after a failed replacement too, which costs no more than one extra read.
    cacheValid_ = false;
    return written;
}

Connection PlistFileStore::watchExternalChanges(std::function<void()> fn) {
    {
        std::lock_guard lock(watchMutex_);
        if (!watchTried_) {
            // Set before the attempt, so a failure is logged once and not retried for each
            // watcher.
            watchTried_ = true;
            makeFolders(folder_, 0700);
            inotifyFd_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
            stopFd_ = eventfd(0, EFD_CLOEXEC);
            // The folder is watched, not the file, because a watch on the file would stay with the
            // old inode after a rename. Moves cover files renamed in or out, IN_CLOSE_WRITE those
            // written in place.
            constexpr uint32_t kEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE |
                                         IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
            if (inotifyFd_ < 0 || stopFd_ < 0 ||
                inotify_add_watch(inotifyFd_, folder_.c_str(), kEvents) < 0) {
                // Changes by other processes go unseen; everything else works.
                log("Velaquor: cannot watch preferences folder %s: %s", folder_.c_str(),
                    errnoText(errno).c_str());
            } else {
                watchThread_ = std::thread([this] { watchLoop(); });
            }
        }
    }
    return StoreWatchers::add(watchers_, std::move(fn));
}

void PlistFileStore::watchLoop() {
    pollfd fds[2] = {{inotifyFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    // Events are read in place through a cast, so the buffer needs their alignment.
    alignas(inotify_event) char buffer[8192];
    for (;;) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Checked first, so a stop wins over changes still waiting.
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        bool changed = false;
        // Reads until the non-blocking descriptor is empty, so a burst such as create, write and
        // rename usually ends in one notification.
        for (;;) {
            ssize_t length = ::read(inotifyFd_, buffer, sizeof buffer);
            if (length <= 0) break;
            for (char* at = buffer; at < buffer + length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                // An overflow or a moved or deleted folder may hide a change to the file.
                if (event->mask & (IN_Q_OVERFLOW | IN_DELETE_SELF | IN_MOVE_SELF))
                    changed = true;
                else if (event->len > 0 && fileName_ == event->name)
                    changed = true;
                // Records vary in length: len counts the name with its padding, so a 16-byte
                // header with a len of 16 puts the next record 32 bytes on.
                at += sizeof(inotify_event) + event->len;
            }
        }
        if (changed) watchers_->notify();
    }
}

// Must not run on the watch thread, which cannot join itself.
void PlistFileStore::stopWatching() {
    if (watchThread_.joinable()) {
        uint64_t one = 1;
        // Wakes the poll, which has no timeout. The descriptors are closed only after the join,
        // since the thread might otherwise poll a number already reused for something else.
        ssize_t ignored = ::write(stopFd_, &one, sizeof one);
        (void)ignored;
        watchThread_.join();
    }
    if (inotifyFd_ >= 0) ::close(inotifyFd_);
    if (stopFd_ >= 0) ::close(stopFd_);
    inotifyFd_ = stopFd_ = -1;
}

} // namespace platform
