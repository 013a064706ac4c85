#pragma once

#include "Platform/Preferences/PreferenceStore.h"

#include <cstdint>
#include <sys/types.h>
#include <thread>

namespace platform {

// One domain as an XML property list, <folder>/<domain>.plist, shared with other processes.
//
// A write takes an flock on <domain>.plist.lock (a separate file: the rename below replaces the plist's
// inode), re-reads the file, changes that one key and replaces the file atomically, so processes writing
// different keys never lose each other's and a reader never sees a part of a file. Reads go through a cache
// that one stat re-validates, cheap enough for the drive tick. A file that does not parse, or is nested or
// expands beyond what the parser can take (plistcoding's limits), is moved aside as
// <domain>.plist.corrupt-<unix seconds>, logged, and the domain starts empty. Anything but a regular file at
// the path (a named pipe, a device, a folder) is refused unread and never blocks: the domain reads empty and
// writes fail. Values of kinds a preference cannot be (binary files' archive references) read as missing and
// stay in the file as they were when other keys are written; such a file is then written in binary form.
// A write removes stale temporary files that killed writers left beside the file.
class PlistFileStore final : public PreferenceStore {
public:
    PlistFileStore(std::string folder, const std::string& domain);
    ~PlistFileStore() override;
    PlistFileStore(const PlistFileStore&) = delete;
    PlistFileStore& operator=(const PlistFileStore&) = delete;

    const std::string& path() const { return path_; }

    Snapshot snapshot() override;
    bool write(const std::string& key, const std::optional<Value>& value) override;
    // Several keys set (a value) or removed (nullopt) in one replacement of the file, so no reader ever sees
    // part of the change; nothing is written when one of them cannot be stored.
    using Changes = std::vector<std::pair<std::string, std::optional<Value>>>;
    bool write(const Changes& changes);
    // The first watcher starts an inotify thread on the folder that reports changes to this file.
    Connection watchExternalChanges(std::function<void()> fn) override;

    // What identifies one version of the file; a rename over it gives a new inode.
    struct FileStamp {
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        int64_t mtimeNs = 0;
        bool operator==(const FileStamp&) const = default;
    };

private:
    struct Loaded;
    Loaded load() const;
    // With the lock held: moves a file that did not parse aside, if it is still the one that was read.
    bool keepAside(const FileStamp& bad) const;
    void watchLoop();
    void stopWatching();

    const std::string folder_;
    const std::string fileName_;
    const std::string path_;
    const std::string lockPath_;

    std::mutex cacheMutex_;
    Snapshot cached_;
    FileStamp cachedStamp_;
    bool cacheValid_ = false;
    // A file changed within the file system's time-stamp granularity could change again with the same stamp,
    // so such a version is read again rather than trusted.
    bool cacheTrusted_ = false;

    std::mutex watchMutex_;
    std::shared_ptr<StoreWatchers> watchers_ = std::make_shared<StoreWatchers>();
    bool watchTried_ = false;
    std::thread watchThread_;
    int inotifyFd_ = -1;
    int stopFd_ = -1;
};

} // namespace platform
