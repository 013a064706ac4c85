#include "Platform/Core/AtomicFile.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using platform::replaceFile;
using platform::testing::TempFolder;

namespace {

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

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
    EXPECT_EQ(modeOf(dir / "a.json"), 0600u);

    ASSERT_TRUE(replaceFile(dir / "b.command", "#!/bin/sh\n", 0755));
    EXPECT_EQ(modeOf(dir / "b.command"), 0755u);
    EXPECT_EQ(entriesIn(dir.path()), 2u); // no temporary left behind
}

TEST(AtomicFile, ReplacesWithANewInodeAndKeepsTheMode) {
    TempFolder dir;
    const std::string path = dir / "settings.json";
    ASSERT_TRUE(replaceFile(path, "old"));
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    ino_t before = inodeOf(path);

    ASSERT_TRUE(replaceFile(path, "new contents", 0600));
    EXPECT_EQ(contents(path), "new contents");
    EXPECT_EQ(modeOf(path), 0644u);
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
    for (const Case& c : {Case{"absolute link", target}, Case{"relative link", "dotfiles/settings.json"}}) {
        SCOPED_TRACE(c.what);
        const std::string link = dir / "settings.json";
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
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(replaceFile(path, i % 2 ? a : b));
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GT(reads.load(), 0);
}

TEST(AtomicFile, MakesFolders) {
    TempFolder dir;
    EXPECT_TRUE(platform::makeFolders(dir / "a/b/c", 0700));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "a/b/c"));
    EXPECT_EQ(modeOf(dir / "a/b/c"), 0700u);
    EXPECT_TRUE(platform::makeFolders(dir / "a/b/c", 0700));
    ASSERT_TRUE(replaceFile(dir / "file", "x"));
    EXPECT_FALSE(platform::makeFolders(dir / "file", 0700));
}
