#include "Platform/Preferences/PlistFileStore.h"
#include "Platform/Preferences/Preferences.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestPlatform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using platform::Connection;
using platform::PlistFileStore;
using platform::Preferences;
using platform::Value;
using platform::testing::TempFolder;
using platform::testing::TestPlatform;

namespace {

constexpr const char* kDomain = "co.ketterfold.velaquor.test";
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeRaw(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

mode_t modeOf(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

const std::string kHeader = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";

// Waits for a child made with fork; true when it exited with status 0.
bool childSucceeded(pid_t child) {
    int status = 0;
    if (waitpid(child, &status, 0) != child) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

TEST(PlistFileStore, RoundTripsEveryKindInOrder) {
    TempFolder dir;
    const Value::Dictionary written{
        {"on", true},
        {"off", false},
        {"one", 1},
        {"zero", 0},
        {"negative", -42},
        {"min", std::numeric_limits<int64_t>::min()},
        {"max", std::numeric_limits<int64_t>::max()},
        {"real", 0.1},
        {"wholeReal", 3.0},
        {"denormal", 5e-324},
        {"negativeReal", -1e300},
        {"string", "a<b>&c \"q\" \xc3\xa9\ttab\nline"},
        {"empty", ""},
        {"data", Value(Value::Bytes{0, 1, 0x7f, 0xff})},
        {"noData", Value(Value::Bytes{})},
        {"date", Value::date(788918400)},
        {"before2001", Value::date(-86400)},
        {"array", Value(Value::Array{1, "two", Value(Value::Array{3.5, Value(Value::Array{})}),
                                     Value(Value::Dictionary{{"z", 1}, {"a", 2}})})},
        {"dictionary",
         Value(Value::Dictionary{{"zeta", true}, {"alpha", Value(Value::Dictionary{{"y", 1}, {"b", 0.5}})}})},
    };
    PlistFileStore writer(dir.path(), kDomain);
    for (const auto& [key, value] : written)
        ASSERT_TRUE(writer.write(key, value)) << key;

    PlistFileStore reader(dir.path(), kDomain);
    auto read = reader.snapshot();
    EXPECT_EQ(*read, written);
    EXPECT_EQ(read->keys(), written.keys());
    EXPECT_EQ(read->find("dictionary")->asDictionary()->keys(), (std::vector<std::string>{"zeta", "alpha"}));
    EXPECT_EQ(read->find("on")->kind(), Value::Kind::Bool);
    EXPECT_EQ(read->find("one")->kind(), Value::Kind::Int);
    EXPECT_EQ(read->find("wholeReal")->kind(), Value::Kind::Double);

    // Bool and integer are different elements in the file.
    const std::string xml = contents(writer.path());
    EXPECT_NE(xml.find("<key>on</key>\n\t<true/>"), std::string::npos);
    EXPECT_NE(xml.find("<key>one</key>\n\t<integer>1</integer>"), std::string::npos);
    EXPECT_NE(xml.find("<integer>-42</integer>"), std::string::npos);

    // A key written again keeps its place.
    ASSERT_TRUE(writer.write("on", 5));
    EXPECT_EQ(reader.snapshot()->keys(), written.keys());
    EXPECT_EQ(reader.read("on"), Value(5));
}

TEST(PlistFileStore, StoresDatesInWholeSeconds) {
    TempFolder dir;
    PlistFileStore store(dir.path(), kDomain);
    const std::pair<double, double> cases[] = {{100.75, 100}, {-0.5, -1}, {788918400.999, 788918400}};
    for (const auto& [written, read] : cases) {
        SCOPED_TRACE(written);
        ASSERT_TRUE(store.write("when", Value::date(written)));
        EXPECT_EQ(PlistFileStore(dir.path(), kDomain).read("when"), Value::date(read));
    }
}

TEST(PlistFileStore, RefusesWhatAPropertyListCannotHold) {
    TestPlatform p;
    TempFolder dir;
    PlistFileStore store(dir.path(), kDomain);
    ASSERT_TRUE(store.write("kept", 1));
    const std::string before = contents(store.path());
    struct Case {
        const char* what;
        std::string key;
        Value value;
    };
    const Case cases[] = {
        {"control character in a string", "k", "a\x01z"},
        {"control character in a key", "k\x02", 1},
        {"nul in a string", "k", std::string("a\0z", 3)},
        {"date past the format's range", "k", Value::date(1e10)},
        {"non-finite real inside an array", "k", Value(Value::Array{1, kNaN})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(store.write(c.key, c.value));
        EXPECT_EQ(contents(store.path()), before);
    }
    EXPECT_TRUE(p.log.contains("Velaquor: cannot store \"k\" in " + store.path() +
                               ": a property list cannot hold it"));
}

TEST(PlistFileStore, NonFiniteRealsInTheFileReadAsMissingAndSurviveOtherWrites) {
    TestPlatform p;
    TempFolder dir;
    auto store = std::make_shared<PlistFileStore>(dir.path(), kDomain);
    writeRaw(store->path(), kHeader +
                                "<dict><key>nan</key><real>nan</real><key>inf</key><real>+infinity</real>"
                                "<key>ninf</key><real>-infinity</real><key>level</key><real>0.5</real></dict>"
                                "</plist>\n");
    Preferences prefs(kDomain, store, p.loop);
    for (const char* key : {"nan", "inf", "ninf"}) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(prefs.object(key));
        EXPECT_EQ(prefs.doubleFor(key), 0.0);
        EXPECT_EQ(prefs.integerFor(key), 0);
    }
    EXPECT_EQ(prefs.doubleFor("level"), 0.5);

    // Another key's write changes only that key; what this process cannot read stays in the file.
    ASSERT_TRUE(prefs.set("other", 1));
    const std::string xml = contents(store->path());
    EXPECT_NE(xml.find("<real>nan</real>"), std::string::npos);
    EXPECT_NE(xml.find("<real>+infinity</real>"), std::string::npos);
    EXPECT_NE(xml.find("<real>-infinity</real>"), std::string::npos);
}

TEST(PlistFileStore, AFileThatDoesNotParseIsKeptAsideAndTheDomainStartsEmpty) {
    const std::string valid = kHeader +
                              "<dict>\n\t<key>mode</key>\n\t<string>breathe</string>\n\t<key>level</key>\n"
                              "\t<real>0.5</real>\n</dict>\n</plist>\n";
    struct Case {
        const char* what;
        std::string bytes;
        bool readFirst; // found by a read, or by a write before any read
    };
    const Case cases[] = {
        {"garbage", "this is not a property list\n", true},
        {"torn in the middle", valid.substr(0, valid.size() / 2), true},
        {"root is not a dictionary", kHeader + "<array><true/></array></plist>\n", true},
        {"nul bytes", std::string(64, '\0'), true},
        {"torn, found by a write", valid.substr(0, valid.size() / 2), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestPlatform p;
        TempFolder dir;
        PlistFileStore store(dir.path(), kDomain);
        writeRaw(store.path(), c.bytes);

        if (c.readFirst) {
            EXPECT_TRUE(store.snapshot()->empty());
            EXPECT_TRUE(store.snapshot()->empty());
        }
        ASSERT_TRUE(store.write("fresh", 1));

        std::vector<std::string> names = namesIn(dir.path());
        ASSERT_EQ(names.size(), 3u); // the plist, the aside copy, the lock file
        const std::string aside = dir / names[1];
        EXPECT_TRUE(names[1].starts_with(std::string(kDomain) + ".plist.corrupt-")) << names[1];
        EXPECT_EQ(contents(aside), c.bytes);
        EXPECT_EQ(p.log.lines(), (std::vector<std::string>{"Velaquor: preferences file " + store.path() +
                                                           " does not parse; moved it to " + aside +
                                                           " and started the domain empty"}));
        EXPECT_EQ(*PlistFileStore(dir.path(), kDomain).snapshot(), (Value::Dictionary{{"fresh", 1}}));
    }
}

TEST(PlistFileStore, AnEmptyFileIsAnEmptyDomain) {
    TestPlatform p;
    TempFolder dir;
    PlistFileStore store(dir.path(), kDomain);
    writeRaw(store.path(), "");
    EXPECT_TRUE(store.snapshot()->empty());
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{std::string(kDomain) + ".plist"}));
    EXPECT_TRUE(p.log.lines().empty());
}

TEST(PlistFileStore, KeepsTheFilesModeAndWritesThroughASymlink) {
    TempFolder dir;
    {
        PlistFileStore store(dir.path(), kDomain);
        ASSERT_TRUE(store.write("a", 1));
        EXPECT_EQ(modeOf(store.path()), 0600u);
        ASSERT_EQ(chmod(store.path().c_str(), 0640), 0);
        ASSERT_TRUE(store.write("b", 2));
        EXPECT_EQ(modeOf(store.path()), 0640u);
    }

    TempFolder linked;
    const std::string target = dir / (std::string(kDomain) + ".plist");
    const std::string link = linked / (std::string(kDomain) + ".plist");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    PlistFileStore throughLink(linked.path(), kDomain);
    EXPECT_EQ(throughLink.read("a"), Value(1));
    ASSERT_TRUE(throughLink.write("c", 3));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(modeOf(target), 0640u);
    EXPECT_EQ(*PlistFileStore(dir.path(), kDomain).snapshot(),
              (Value::Dictionary{{"a", 1}, {"b", 2}, {"c", 3}}));
}

TEST(PlistFileStore, ReadsSeeAnotherWritersChangeAtOnce) {
    TempFolder dir;
    PlistFileStore reader(dir.path(), kDomain);
    PlistFileStore writer(dir.path(), kDomain);
    EXPECT_TRUE(reader.snapshot()->empty());
    // Quick same-size rewrites: the cache must not take a new version for the one it holds.
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(writer.write("n", i % 10));
        ASSERT_EQ(reader.read("n"), Value(i % 10)) << i;
    }
    ASSERT_TRUE(writer.write("n", std::nullopt));
    EXPECT_FALSE(reader.read("n"));
}

namespace {

// Each process writes its own ten keys in turn, 1,000 writes in all, and after every write reads all ten back
// through a second store (its stat-checked cache included): a write of the other process made from a stale
// copy of the file would show as one of them missing or going back.
bool writeAndCheck(const std::string& folder, const std::string& prefix, int writes) {
    PlistFileStore store(folder, kDomain);
    PlistFileStore reader(folder, kDomain);
    constexpr int kKeys = 10;
    for (int i = 0; i < writes; ++i) {
        if (!store.write(prefix + std::to_string(i % kKeys), i)) return false;
        auto now = reader.snapshot();
        for (int k = 0; k < kKeys && k <= i; ++k) {
            int last = i - (i - k) % kKeys; // the latest write of key k so far
            const Value* value = now->find(prefix + std::to_string(k));
            if (!value || *value != Value(last)) {
                std::fprintf(stderr, "%s%d is %s after write %d, not %d\n", prefix.c_str(), k,
                             value ? value->describe().c_str() : "missing", i, last);
                return false;
            }
        }
    }
    return true;
}

} // namespace

TEST(PlistFileStore, TwoProcessesWritingDifferentKeysLoseNothing) {
    TempFolder dir;
    constexpr int kWrites = 1000;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    auto started = std::chrono::steady_clock::now();

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child never returns into the test framework.
        bool signalled = ::write(ready[1], "r", 1) == 1;
        _exit(signalled && writeAndCheck(dir.path(), "child-", kWrites) ? 0 : 1);
    }
    char byte = 0;
    EXPECT_EQ(::read(ready[0], &byte, 1), 1); // both write at the same time
    EXPECT_TRUE(writeAndCheck(dir.path(), "parent-", kWrites));
    EXPECT_TRUE(childSucceeded(child));
    close(ready[0]);
    close(ready[1]);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("two processes, %d writes each: %.2f s\n", kWrites, seconds);
    RecordProperty("seconds", std::to_string(seconds));

    Value::Dictionary expected;
    for (int k = 0; k < 10; ++k) {
        expected.set("parent-" + std::to_string(k), 990 + k);
        expected.set("child-" + std::to_string(k), 990 + k);
    }
    EXPECT_EQ(*PlistFileStore(dir.path(), kDomain).snapshot(), expected);
    // No torn file was ever seen (nothing kept aside) and no temporary is left.
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{std::string(kDomain) + ".plist",
                                                             std::string(kDomain) + ".plist.lock"}));
}

TEST(PlistFileStore, AnotherProcesssChangeReachesObserversThroughTheFileWatch) {
    TestPlatform p;
    TempFolder dir;
    Preferences prefs(kDomain, std::make_shared<PlistFileStore>(dir.path(), kDomain), p.loop);
    int calls = 0;
    Connection c = prefs.observe("fromOther", [&] { ++calls; });

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        PlistFileStore other(dir.path(), kDomain);
        _exit(other.write("fromOther", 7) ? 0 : 1);
    }
    ASSERT_TRUE(childSucceeded(child));
    EXPECT_TRUE(p.loop.waitFor([&] { return calls > 0; }, 5.0));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(prefs.integerFor("fromOther"), 7);
}

TEST(PlistFileStore, OwnWriteDoesNotHideAnotherWritersChangeToAnotherKey) {
    TestPlatform p;
    TempFolder dir;
    Preferences prefs(kDomain, std::make_shared<PlistFileStore>(dir.path(), kDomain), p.loop);
    PlistFileStore other(dir.path(), kDomain);
    int a = 0, b = 0, any = 0;
    Connection ca = prefs.observe("a", [&] { ++a; });
    Connection cb = prefs.observe("b", [&] { ++b; });
    Connection cany = prefs.observeAny([&] { ++any; });

    ASSERT_TRUE(other.write("b", 2));
    // The write re-reads the file, which already holds b. The file keeps the date in whole seconds, which
    // must not be taken for another change when the watch reports this write.
    ASSERT_TRUE(prefs.set("a", Value::date(100.75)));
    EXPECT_EQ(a, 1);
    EXPECT_TRUE(p.loop.waitFor([&] { return b == 1; }, 5.0));

    ASSERT_TRUE(other.write("b", std::nullopt));
    EXPECT_TRUE(p.loop.waitFor([&] { return b == 2; }, 5.0));
    // Let the watch's reports of both writers settle: the own write is never reported a second time.
    p.loop.waitFor([] { return false; }, 0.3);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(any, 3);
    EXPECT_FALSE(prefs.hasObject("b"));
}
