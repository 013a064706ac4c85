/*
 * Checks the file-writing functions against a real file system: each test builds a small scene in
 * a temporary folder, calls the function, then inspects what is on disk. The helpers read back
 * contents, permission bits, inode and entry count. That count is how leftovers show up, because a
 * forgotten temporary file is one entry too many. Later tests go beyond whole replacement to its
 * separate steps: writing a temporary, moving it into place and clearing out stale ones.
 */
#include "Platform/Core/AtomicFile.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using platform::replaceFile;
using platform::testing::TempFolder;

namespace {

// A path that cannot be opened gives an empty string, the same as an empty file. The whole read
// goes through one open stream, so a rename over the path midway does not switch it to the new
// file.
std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The mask drops the file type bits and keeps permissions plus setuid, setgid and sticky. stat
// follows links, so a link reports its target's mode; a path that cannot be read gives 0 from the
// zeroed struct.
mode_t modeOf(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

ino_t inodeOf(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_ino;
}

// Counts direct children only, without descending. Names starting with a dot are included, so
// hidden temporaries are counted too.
size_t entriesIn(const std::string& folder) {
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
        ++n;
    return n;
}

} // namespace

TEST(AtomicFile, CreatesANewFileWithTheGivenMode) {
    TempFolder dir;
    auto result = replaceFile(dir / "a.json", "{}");
    ASSERT_TRUE(result) << result.error;
    EXPECT_TRUE(result.error.empty());
    EXPECT_EQ(contents(dir / "a.json"), "{}");
    // No mode was passed, so this pins the default.
    EXPECT_EQ(modeOf(dir / "a.json"), 0600u);

    ASSERT_TRUE(replaceFile(dir / "b.command", "#!/bin/sh\n", 0755));
    EXPECT_EQ(modeOf(dir / "b.command"), 0755u);
    EXPECT_EQ(entriesIn(dir.path()), 2u); // no temporary left behind
}

TEST(AtomicFile, ReplacesWithANewInodeAndKeepsTheMode) {
    TempFolder dir;
    const std::string path = dir / "settings.json";
    ASSERT_TRUE(replaceFile(path, "old"));
    // 0644 differs from the mode the file was created with and from the 0600 requested below, so
    // finding it afterwards proves it was carried over from the existing file.
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    ino_t before = inodeOf(path);

    ASSERT_TRUE(replaceFile(path, "new contents", 0600));
    EXPECT_EQ(contents(path), "new contents");
    EXPECT_EQ(modeOf(path), 0644u);
    // A rewrite in place would keep the inode. The old and new files exist side by side until the
    // swap, so their numbers cannot coincide.
    EXPECT_NE(inodeOf(path), before);
    EXPECT_EQ(entriesIn(dir.path()), 1u);
}

TEST(AtomicFile, ThroughASymlinkReplacesItsTarget) {
    TempFolder dir;
    std::filesystem::create_directory(dir / "dotfiles");
    const std::string target = dir / "dotfiles/settings.json";
    ASSERT_TRUE(replaceFile(target, "old"));
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);

    struct Case {
        const char* what;
        std::string linkText;
    };
    // The relative text resolves against the link's own folder, not the working directory of the
    // test. Each pass writes its own label, so the second cannot succeed on bytes left by the
    // first.
    for (const Case& c : {Case{"absolute link", target}, Case{"relative link", "dotfiles/settings.json"}}) {
        SCOPED_TRACE(c.what);
        const std::string link = dir / "settings.json";
        // Removes the link itself, not its target. On the first pass there is nothing to remove,
        // which is not an error.
        std::filesystem::remove(link);
        ASSERT_EQ(symlink(c.linkText.c_str(), link.c_str()), 0);

        auto result = replaceFile(link, c.what);
        ASSERT_TRUE(result) << result.error;
        EXPECT_TRUE(std::filesystem::is_symlink(link));
        EXPECT_EQ(contents(target), c.what);
        EXPECT_EQ(modeOf(target), 0640u);
        EXPECT_EQ(entriesIn(dir / "dotfiles"), 1u);
    }
}

TEST(AtomicFile, FailureLeavesTheTargetAndNoTemporary) {
    TempFolder dir;
    struct Case {
        const char* what;
        std::string path;
        std::string folder; // where a temporary would have been made
    };
    std::filesystem::create_directory(dir / "taken");
    std::filesystem::create_directory(dir / "taken/child"); // a non-empty folder cannot be renamed over
    const Case cases[] = {
        {"missing folder", dir / "absent/file", dir.path()},
        {"target is a folder", dir / "taken", dir.path()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Compared with the count after the failed call, so the folders already made for the cases
        // do not matter.
        size_t before = entriesIn(c.folder);
        auto result = replaceFile(c.path, "bytes");
        EXPECT_FALSE(result);
        EXPECT_FALSE(result.error.empty());
        EXPECT_EQ(entriesIn(c.folder), before);
    }
    EXPECT_TRUE(std::filesystem::is_directory(dir / "taken/child"));
}

TEST(AtomicFile, AReaderSeesTheOldFileOrTheNewOneNeverAPart) {
    TempFolder dir;
    const std::string path = dir / "big";
    // The two contents differ in both letter and length, so a mixture or a truncated read equals
    // neither.
    const std::string a(256 * 1024, 'a');
    const std::string b(128 * 1024, 'b');
    ASSERT_TRUE(replaceFile(path, a));

    std::atomic<bool> done{false};
    std::atomic<int> torn{0}, reads{0};
    std::thread reader([&] {
        while (!done.load()) {
            std::string s = contents(path);
            if (s != a && s != b) ++torn;
            ++reads;
        }
    });
    // The file starts as a, so i = 0 writes b, i = 1 writes a, and every pass really changes the
    // contents.
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(replaceFile(path, i % 2 ? a : b));
    // Must come before the join, since the reader loops until it sees the flag.
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    // Without at least one read, zero torn reads would prove nothing.
    EXPECT_GT(reads.load(), 0);
}

TEST(AtomicFile, MakesFolders) {
    TempFolder dir;
    EXPECT_TRUE(platform::makeFolders(dir / "a/b/c", 0700));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "a/b/c"));
    EXPECT_EQ(modeOf(dir / "a/b/c"), 0700u);
    // A folder that already exists counts as success; a plain file in the way, below, does not.
    EXPECT_TRUE(platform::makeFolders(dir / "a/b/c", 0700));
    ASSERT_TRUE(replaceFile(dir / "file", "x"));
    EXPECT_FALSE(platform::makeFolders(dir / "file", 0700));
}

TEST(AtomicFile, ReadsOnlyRegularFilesAndNeverBlocks) {
    TempFolder dir;
    ASSERT_TRUE(replaceFile(dir / "plain", "bytes"));
    // Nothing ever opens the writing end, so an ordinary blocking open for reading would hang
    // here.
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
    std::filesystem::create_directory(dir / "folder");
    using Status = platform::FileReadResult::Status;
    struct Case {
        const char* what;
        std::string path;
        size_t maxBytes;
        Status status;
        std::string error;
        int errorNumber;
    };
    // errorNumber is set where the system reported an error, and stays 0 where the file was
    // refused for its kind or size. In the last case the file holds 5 bytes against a limit of 4;
    // no partial bytes are returned.
    const Case cases[] = {
        {"regular file", dir / "plain", 64, Status::ok, "", 0},
        {"missing", dir / "absent", 64, Status::missing, "", ENOENT},
        {"under a plain file", dir / "plain/child", 64, Status::failed, "Not a directory", ENOTDIR},
        {"named pipe", dir / "pipe", 64, Status::failed, "it is a named pipe, not a regular file", 0},
        {"folder", dir / "folder", 64, Status::failed, "it is a folder", 0},
        {"device", "/dev/zero", 64, Status::failed, "it is not a regular file", 0},
        {"too large", dir / "plain", 4, Status::failed, "larger than 4 bytes", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto read = platform::readRegularFile(c.path, c.maxBytes);
        EXPECT_EQ(read.status, c.status);
        EXPECT_EQ(read.error, c.error);
        EXPECT_EQ(read.errorNumber, c.errorNumber);
        EXPECT_EQ(read.bytes, c.status == Status::ok ? "bytes" : "");
    }
}

TEST(AtomicFile, UnfollowedALinkIsReplacedAndWhatItNamesStays) {
    TempFolder dir;
    const std::string elsewhere = dir / "elsewhere";
    ASSERT_TRUE(replaceFile(elsewhere, "theirs", 0644));
    const std::string link = dir / "backup";
    ASSERT_EQ(symlink(elsewhere.c_str(), link.c_str()), 0);

    auto result = replaceFile(link, "ours", {.mode = 0640, .keepMode = false, .followLinks = false});
    ASSERT_TRUE(result) << result.error;
    EXPECT_FALSE(std::filesystem::is_symlink(link));
    EXPECT_EQ(contents(link), "ours");
    // modeOf follows links, but the path is now a regular file, so this is its own mode.
    EXPECT_EQ(modeOf(link), 0640u);
    EXPECT_EQ(contents(elsewhere), "theirs");
    EXPECT_EQ(modeOf(elsewhere), 0644u);

    // Without keepMode an existing file is given the mode too.
    ASSERT_TRUE(replaceFile(link, "again", {.mode = 0600, .keepMode = false, .followLinks = false}));
    EXPECT_EQ(modeOf(link), 0600u);
    EXPECT_EQ(entriesIn(dir.path()), 2u);
}

TEST(AtomicFile, MovingIntoPlaceCanKeepWhatIsThere) {
    TempFolder dir;
    std::string error;
    struct Case {
        const char* what;
        std::function<void(const std::string&)> put; // what is at the target before
        bool existed;
    };
    const Case cases[] = {
        {"nothing", [](const std::string&) {}, false},
        {"a file", [](const std::string& at) { replaceFile(at, "theirs"); }, true},
        {"a dangling link", [](const std::string& at) { ASSERT_EQ(symlink("nowhere", at.c_str()), 0); },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh folder for each case, so the entry count below sees only that case's files.
        TempFolder folder;
        const std::string target = folder / "file";
        c.put(target);
        auto temporary = platform::writeTemporaryFile(folder.path(), "file", "ours", 0600, error);
        ASSERT_TRUE(temporary) << error;
        auto result = platform::moveIntoPlace(*temporary, target, platform::IfExists::keep);
        EXPECT_EQ(result.ok, !c.existed);
        EXPECT_EQ(result.existed, c.existed);
        // The temporary is gone whether the move took place or was declined.
        EXPECT_FALSE(std::filesystem::exists(*temporary));
        // Counts directory entries, so the dangling link is seen even though exists() would report
        // false for it.
        EXPECT_EQ(entriesIn(folder.path()), 1u);
        if (!c.existed) {
            EXPECT_EQ(contents(target), "ours");
        }
    }
}

TEST(AtomicFile, RemovesOnlyStaleTemporaryFilesOfTheName) {
    TempFolder dir;
    // No process has a pid this large; the parent of this test is alive.
    const std::string dead = std::to_string(std::numeric_limits<int32_t>::max());
    const std::string live = std::to_string(getppid());
    const std::string own = std::to_string(getpid());
    struct Case {
        std::string name;
        bool old; // last changed two days ago
        bool removed;
    };
    // Removal needs an exact name match plus either a dead pid or old age. A fresh file of a live
    // pid stays, but the same pattern two days old goes. The last four rows are old yet stay,
    // because another base name, a trailing "-x", a three-character suffix or no temporary pattern
    // at all rules them out.
    const Case cases[] = {
        {".a.plist.tmp-" + dead + "-Ab12Cd", false, true},
        {".a.plist.tmp-" + live + "-Ab12Cd", false, false},
        {".a.plist.tmp-" + live + "-Ef34Gh", true, true},
        {".a.plist.tmp-" + own + "-Ab12Cd", false, false},
        {".a.plist.tmp-Xy56Zw", false, false}, // the form without a pid: only its age tells
        {".a.plist.tmp-Xy56Zq", true, true},
        {".b.plist.tmp-" + dead + "-Ab12Cd", true, false}, // another file's
        {".a.plist.tmp-" + dead + "-Ab12Cd-x", true, false},
        {".a.plist.tmp-" + dead + "-Ab1", true, false},
        {"a.plist", true, false},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(replaceFile(dir / c.name, "x"));
        if (c.old) {
            // The pair is access time, then modification time, both 172800 seconds back.
            const timespec twoDaysAgo[2] = {{time(nullptr) - 2 * 86400, 0}, {time(nullptr) - 2 * 86400, 0}};
            ASSERT_EQ(utimensat(AT_FDCWD, (dir / c.name).c_str(), twoDaysAgo, 0), 0);
        }
    }
    // Each true adds 1, so this table gives 3, which must equal the count the function returns.
    int expected = 0;
    for (const auto& c : cases)
        expected += c.removed;
    EXPECT_EQ(platform::removeStaleTemporaryFiles(dir.path(), "a.plist"), expected);
    for (const auto& c : cases)
        EXPECT_EQ(std::filesystem::exists(dir / c.name), !c.removed) << c.name;

    // A writer's own temporary file names its pid, so a later writer can tell.
    std::string error;
    // Made after the removal, so it does not affect the count checked above.
    auto temporary = platform::writeTemporaryFile(dir.path(), "a.plist", "x", 0600, error);
    ASSERT_TRUE(temporary) << error;
    EXPECT_TRUE(platform::nameOf(*temporary).starts_with(".a.plist.tmp-" + own + "-")) << *temporary;
}
