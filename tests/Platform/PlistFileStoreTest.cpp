/*
 * Checks a preference store that keeps one domain in a property list file, using real files in
 * temporary folders. Input reaches the file through a store's own writes, through raw bytes put at
 * its path, or through a forked second process. The result is often read back through a fresh
 * store object, so that the file itself is tested and not what the writing object remembers. Log
 * lines and the names left in the folder show which way the store went: a normal write, a file
 * moved aside or a refusal. Small builders make XML and binary lists that are torn, cyclic or
 * nested very deep.
 */
#include "Platform/Preferences/PlistFileStore.h"
#include "Platform/Core/AtomicFile.h"
#include "Platform/Preferences/PlistCoding.h"
#include "Platform/Preferences/Preferences.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestPlatform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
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
namespace plistcoding = platform::plistcoding;
using platform::testing::TempFolder;
using platform::testing::TestPlatform;

namespace {

// The file name is this plus ".plist", and the lock file adds ".lock" to that; the folder listings
// below rely on both.
constexpr const char* kDomain = "co.ketterfold.velaquor.test";
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Binary mode keeps comparisons byte for byte. A file that cannot be opened gives an empty string,
// so a missing file and an empty one look alike here.
std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Goes round the store: it truncates and writes in place, with no lock, temporary file or rename.
// A failed write is not reported and shows up only in the test's later checks.
void writeRaw(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Sorted because directory order is unspecified, while callers compare whole lists or pick a name
// by index.
std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Uses stat, so a symlink gives the mode of its target. The mask drops the file type and keeps the
// permission, set-id and sticky bits. If stat fails, the zeroed struct makes the result 0.
mode_t modeOf(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// Leaves the plist element open, so whoever appends a body must add the closing tag too.
const std::string kHeader = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";

// Waits for a child made with fork; true when it exited with status 0.
bool childSucceeded(pid_t child) {
    int status = 0;
    if (waitpid(child, &status, 0) != child) return false;
    // A child killed by a signal did not exit in this sense, so it counts as failed whatever its
    // status bits hold.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

TEST(PlistFileStore, RoundTripsEveryKindInOrder) {
    TempFolder dir;
    // The values sit at the edges of what the text form must carry: both int64 limits, 0.1, which
    // has no exact binary form, the smallest denormal double, a whole real that must not turn into
    // an integer, characters that XML has to escape, and empty strings, data and arrays.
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
    // One write per key, so each write has to carry over what the earlier ones stored, in the same
    // order.
    for (const auto& [key, value] : written)
        ASSERT_TRUE(writer.write(key, value)) << key;

    PlistFileStore reader(dir.path(), kDomain);
    auto read = reader.snapshot();
    EXPECT_EQ(*read, written);
    // Order gets a check of its own. In the nested dictionary "zeta" before "alpha" shows that
    // keys keep the order of insertion and are not sorted.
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
    // This reader took its snapshot before the rewrite, so getting 5 means it noticed the new
    // file.
    EXPECT_EQ(reader.read("on"), Value(5));
}

TEST(PlistFileStore, StoresDatesInWholeSeconds) {
    TempFolder dir;
    PlistFileStore store(dir.path(), kDomain);
    // Fractions are floored, not cut towards zero: 100.75 gives 100, but -0.5 gives -1. The .999
    // case rules out rounding to the nearest second.
    const std::pair<double, double> cases[] = {{100.75, 100}, {-0.5, -1}, {788918400.999, 788918400}};
    for (const auto& [written, read] : cases) {
        SCOPED_TRACE(written);
        ASSERT_TRUE(store.write("when", Value::date(written)));
        // A new store is made for the read, so the value comes from the file and not from anything
        // the writer still holds.
        EXPECT_EQ(PlistFileStore(dir.path(), kDomain).read("when"), Value::date(read));
    }
}

TEST(PlistFileStore, RefusesWhatAPropertyListCannotHold) {
    TestPlatform p;
    TempFolder dir;
    PlistFileStore store(dir.path(), kDomain);
    // One good write first gives the file known bytes, against which each refused write is
    // compared.
    ASSERT_TRUE(store.write("kept", 1));
    const std::string before = contents(store.path());
    struct Case {
        const char* what;
        std::string key;
        Value value;
    };
    // XML 1.0 has no way to hold U+0001, U+0002 or NUL, not even as a character reference. The NUL
    // string is built with an explicit length of 3, as a plain literal would end after "a". In
    // "\x01z" the escape stops at z because that is no hex digit.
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
    // Checked once after the loop, so it shows that at least one refusal under "k" was logged with
    // this text, not that every case was.
    EXPECT_TRUE(p.log.contains("Velaquor: cannot store \"k\" in " + store.path() +
                               ": a property list cannot hold it"));
}

TEST(PlistFileStore, NonFiniteRealsInTheFileReadAsMissingAndSurviveOtherWrites) {
    TestPlatform p;
    TempFolder dir;
    auto store = std::make_shared<PlistFileStore>(dir.path(), kDomain);
    // The file is made by hand because Preferences refuses to store non-finite numbers.
    writeRaw(store->path(), kHeader +
                                "<dict><key>nan</key><real>nan</real><key>inf</key><real>+infinity</real>"
                                "<key>ninf</key><real>-infinity</real><key>level</key><real>0.5</real></dict>"
                                "</plist>\n");
    Preferences prefs(kDomain, store, p.loop);
    for (const char* key : {"nan", "inf", "ninf"}) {
        SCOPED_TRACE(key);
        // The key counts as missing, so the typed reads below fall back to their defaults of 0.0
        // and 0.
        EXPECT_FALSE(prefs.object(key));
        EXPECT_EQ(prefs.doubleFor(key), 0.0);
        EXPECT_EQ(prefs.integerFor(key), 0);
    }
    EXPECT_EQ(prefs.doubleFor("level"), 0.5);

    // Another key's write changes only that key; what this process cannot read stays in the file.
    ASSERT_TRUE(prefs.set("other", 1));
    const std::string xml = contents(store->path());
    // The search is for the exact spelling, plus sign included, so turning these into another form
    // or into a number would fail as well.
    EXPECT_NE(xml.find("<real>nan</real>"), std::string::npos);
    EXPECT_NE(xml.find("<real>+infinity</real>"), std::string::npos);
    EXPECT_NE(xml.find("<real>-infinity</real>"), std::string::npos);
}

TEST(PlistFileStore, AFileThatDoesNotParseIsKeptAsideAndTheDomainStartsEmpty) {
    // This text is 164 bytes long, so its first half, 82 bytes, breaks off inside the closing tag
    // of the first key. The torn cases use that half.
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
            // The second read finds the file already gone from its path. It must not move or log
            // anything again, which the check for exactly one log line below confirms.
            EXPECT_TRUE(store.snapshot()->empty());
        }
        ASSERT_TRUE(store.write("fresh", 1));

        std::vector<std::string> names = namesIn(dir.path());
        ASSERT_EQ(names.size(), 3u); // the plist, the aside copy, the lock file
        // In sorted order ".plist" comes first, then ".plist.corrupt-...", then ".plist.lock", so
        // the aside copy has index 1. The size is asserted beforehand because a shorter list would
        // make this index invalid.
        const std::string aside = dir / names[1];
        EXPECT_TRUE(names[1].starts_with(std::string(kDomain) + ".plist.corrupt-")) << names[1];
        EXPECT_EQ(contents(aside), c.bytes);
        EXPECT_EQ(p.log.lines(), (std::vector<std::string>{"Velaquor: preferences file " + store.path() +
                                                           " does not parse; moved it to " + aside +
                                                           " and started the domain empty"}));
        // Nothing is salvaged from the old bytes: the new file holds just the key written since.
        EXPECT_EQ(*PlistFileStore(dir.path(), kDomain).snapshot(), (Value::Dictionary{{"fresh", 1}}));
    }
}

TEST(PlistFileStore, AnEmptyFileIsAnEmptyDomain) {
    TestPlatform p;
    TempFolder dir;
    PlistFileStore store(dir.path(), kDomain);
    // Zero bytes are treated apart from bytes that do not parse: the file stays where it is and
    // nothing is logged.
    writeRaw(store.path(), "");
    EXPECT_TRUE(store.snapshot()->empty());
    // The plist stands alone in the folder, which also shows that a plain read makes no lock file.
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{std::string(kDomain) + ".plist"}));
    EXPECT_TRUE(p.log.lines().empty());
}

TEST(PlistFileStore, KeepsTheFilesModeAndWritesThroughASymlink) {
    TempFolder dir;
    {
        PlistFileStore store(dir.path(), kDomain);
        ASSERT_TRUE(store.write("a", 1));
        // A new file is open to its owner alone. A write replaces the file by renaming a temporary
        // one over it, so without copying the old mode the 0640 set below would be lost at the
        // next write.
        EXPECT_EQ(modeOf(store.path()), 0600u);
        ASSERT_EQ(chmod(store.path().c_str(), 0640), 0);
        ASSERT_TRUE(store.write("b", 2));
        EXPECT_EQ(modeOf(store.path()), 0640u);
    }

    TempFolder linked;
    const std::string target = dir / (std::string(kDomain) + ".plist");
    const std::string link = linked / (std::string(kDomain) + ".plist");
    // The link has the name the second store will look for and points to the real file in the
    // first folder.
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    PlistFileStore throughLink(linked.path(), kDomain);
    EXPECT_EQ(throughLink.read("a"), Value(1));
    ASSERT_TRUE(throughLink.write("c", 3));
    // Renaming onto the link's own path would turn it into a plain file and leave the target
    // without "c". The write has to resolve the link first and replace the file behind it.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(modeOf(target), 0640u);
    EXPECT_EQ(*PlistFileStore(dir.path(), kDomain).snapshot(),
              (Value::Dictionary{{"a", 1}, {"b", 2}, {"c", 3}}));
}

TEST(PlistFileStore, ReadsSeeAnotherWritersChangeAtOnce) {
    TempFolder dir;
    PlistFileStore reader(dir.path(), kDomain);
    PlistFileStore writer(dir.path(), kDomain);
    // Read before the first write, so that the reader already holds an empty state that can go
    // stale.
    EXPECT_TRUE(reader.snapshot()->empty());
    // Quick same-size rewrites: the cache must not take a new version for the one it holds.
    for (int i = 0; i < 50; ++i) {
        // The remainder keeps the value at one digit, so the file's length stays the same and a
        // comparison of sizes cannot reveal the change.
        ASSERT_TRUE(writer.write("n", i % 10));
        ASSERT_EQ(reader.read("n"), Value(i % 10)) << i;
    }
    // An empty optional removes the key.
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
        // The stored value is the loop index, so key k receives k, k + 10, k + 20 and so on.
        // Values only grow, which makes a step back to older content visible.
        if (!store.write(prefix + std::to_string(i % kKeys), i)) return false;
        auto now = reader.snapshot();
        // The second condition skips keys not yet written in the first round; it also keeps i - k
        // from going negative in the remainder below.
        for (int k = 0; k < kKeys && k <= i; ++k) {
            // With i = 23, key 3 gives 23 - 20 % 10 = 23, the write just made, and key 5 gives 23
            // - 18 % 10 = 15, its latest turn.
            int last = i - (i - k) % kKeys; // the latest write of key k so far
            const Value* value = now->find(prefix + std::to_string(k));
            if (!value || *value != Value(last)) {
                // This also runs in the forked child, whose gtest failures would not reach the
                // parent's report. The detail therefore goes to stderr and the outcome into the
                // return value.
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
    // Carries one byte from child to parent as a starting signal.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    auto started = std::chrono::steady_clock::now();

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child never returns into the test framework.
        bool signalled = ::write(ready[1], "r", 1) == 1;
        // _exit runs no destructors or exit handlers and flushes no stdio, so the child ends
        // without destroying its copy of dir or printing output the parent had buffered before the
        // fork.
        _exit(signalled && writeAndCheck(dir.path(), "child-", kWrites) ? 0 : 1);
    }
    char byte = 0;
    // Blocks until the child has signalled, which it does just before its first write. Otherwise
    // the parent could be far into its writes before the child is scheduled.
    EXPECT_EQ(::read(ready[0], &byte, 1), 1); // both write at the same time
    // An expectation rather than an assertion, so that a failure here still goes on to wait for
    // the child and close the pipe.
    EXPECT_TRUE(writeAndCheck(dir.path(), "parent-", kWrites));
    EXPECT_TRUE(childSucceeded(child));
    close(ready[0]);
    close(ready[1]);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("two processes, %d writes each: %.2f s\n", kWrites, seconds);
    RecordProperty("seconds", std::to_string(seconds));

    Value::Dictionary expected;
    for (int k = 0; k < 10; ++k) {
        // The writes run from 0 to 999, so the last one to key k is 990 + k; key 3, for instance,
        // ends at 993. The 10 in the loop has to match kKeys in writeAndCheck.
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

    // Only the calling thread survives a fork in the child, so the child builds a store of its own
    // and leaves prefs alone.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        PlistFileStore other(dir.path(), kDomain);
        _exit(other.write("fromOther", 7) ? 0 : 1);
    }
    ASSERT_TRUE(childSucceeded(child));
    // The 5.0 is an upper limit; the wait ends as soon as the callback has run.
    EXPECT_TRUE(p.loop.waitFor([&] { return calls > 0; }, 5.0));
    // One changed value means one call, however many file events the write caused.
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

    // The loop has not run since this write, so b's observer is still to be told when prefs makes
    // its own write.
    ASSERT_TRUE(other.write("b", 2));
    // The write re-reads the file, which already holds b. The file keeps the date in whole seconds, which
    // must not be taken for another change when the watch reports this write.
    ASSERT_TRUE(prefs.set("a", Value::date(100.75)));
    // The own write is reported before set returns, while b's change has to wait for the loop.
    EXPECT_EQ(a, 1);
    EXPECT_TRUE(p.loop.waitFor([&] { return b == 1; }, 5.0));

    ASSERT_TRUE(other.write("b", std::nullopt));
    EXPECT_TRUE(p.loop.waitFor([&] { return b == 2; }, 5.0));
    // Let the watch's reports of both writers settle: the own write is never reported a second time.
    p.loop.waitFor([] { return false; }, 0.3);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    // One call for a and two for b, which appears and is then removed: 1 + 2 = 3.
    EXPECT_EQ(any, 3);
    EXPECT_FALSE(prefs.hasObject("b"));
}

namespace {

// A binary property list built object by object, so a test can give it any shape: shared references, chains,
// cycles. Object 0 is the top.
struct BinaryPlist {
    // An object's index is the number by which others refer to it, so entries may be replaced but
    // not moved or removed once something refers to them.
    std::vector<std::string> objects;

    // Fills the string from its last byte backwards, taking the low eight bits each time: 0x0102
    // in four bytes becomes 00 00 01 02. Bits that do not fit in size bytes are dropped without
    // notice.
    static std::string bigEndian(uint64_t value, size_t size) {
        std::string out(size, '\0');
        for (size_t i = size; i-- > 0; value >>= 8)
            out[i] = static_cast<char>(value & 0xFF);
        return out;
    }
    // The type goes into the high four bits and a count up to 14 into the low four. A low half of
    // 0xF says that the count follows as an integer object, here 0x13 for eight bytes. An array of
    // 2 gives A2; an array of 20 gives AF 13 and eight bytes ending in 14.
    static std::string marker(unsigned type, size_t count) {
        if (count < 15) return std::string(1, static_cast<char>(type << 4 | count));
        return std::string(1, static_cast<char>(type << 4 | 0xF)) + "\x13" + bigEndian(count, 8);
    }
    // Four bytes per reference, which must agree with the reference size that bytes() puts in the
    // trailer.
    static std::string refs(const std::vector<uint32_t>& list) {
        std::string out;
        for (uint32_t r : list)
            out += bigEndian(r, 4);
        return out;
    }
    // An empty string may be added to reserve an index and be filled later by setArray or setDict.
    // That is how an object can refer to a later one or to itself.
    uint32_t add(std::string object) {
        objects.push_back(std::move(object));
        return static_cast<uint32_t>(objects.size() - 1);
    }
    uint32_t ascii(const std::string& text) { return add(marker(0x5, text.size()) + text); }
    uint32_t array(const std::vector<uint32_t>& items) {
        return add(marker(0xA, items.size()) + refs(items));
    }
    void setArray(uint32_t at, const std::vector<uint32_t>& items) {
        objects[at] = marker(0xA, items.size()) + refs(items);
    }
    // The count is taken from keys alone, so values must have the same length. The references to
    // the keys come first, then those to the values in the same order.
    void setDict(uint32_t at, const std::vector<uint32_t>& keys, const std::vector<uint32_t>& values) {
        objects[at] = marker(0xD, keys.size()) + refs(keys) + refs(values);
    }

    // Lays out the magic, the objects, a table of their offsets and a trailer of 32 bytes: six
    // zeros, the two sizes (offset and reference, 4 each), then object count, top object 0 and
    // table position in eight bytes each.
    std::string bytes() const {
        std::string out = "bplist00";
        std::string table;
        for (const auto& object : objects) {
            // Taken before the object is appended, so it is the object's own start; the first one
            // lies at 8, right after the magic.
            table += bigEndian(out.size(), 4);
            out += object;
        }
        const uint64_t tableAt = out.size();
        out += table;
        out += std::string(6, '\0') + "\x04\x04" + bigEndian(objects.size(), 8) + bigEndian(0, 8) +
               bigEndian(tableAt, 8);
        return out;
    }
};

// {"level": "high", "deep": <chain>} where the chain is `arrays` arrays, each holding the next: with the
// dictionary, arrays + 1 levels.
std::string binaryChain(size_t arrays) {
    BinaryPlist p;
    // The dictionary must be object 0 to be the top, but what it refers to does not exist yet, so
    // its place is held by an empty entry.
    const uint32_t root = p.add("");
    const uint32_t level = p.ascii("level"), high = p.ascii("high"), deep = p.ascii("deep");
    const uint32_t first = static_cast<uint32_t>(p.objects.size());
    // Reserving the arrays first gives them consecutive indexes, so array i can name array i + 1
    // before that one has content. The root is 0 and the strings are 1 to 3, so first is 4: two
    // arrays become 4 = [5] and 5 = []. At least one array is needed, or the dictionary would
    // refer to an object that is not there.
    for (size_t i = 0; i < arrays; ++i)
        p.add("");
    for (size_t i = 0; i < arrays; ++i)
        p.setArray(first + static_cast<uint32_t>(i),
                   i + 1 < arrays ? std::vector<uint32_t>{first + static_cast<uint32_t>(i) + 1}
                                  : std::vector<uint32_t>{});
    p.setDict(root, {level, deep}, {high, first});
    return p.bytes();
}

// The same with each array holding the next one twice: a file of a few hundred bytes that expands to
// 2^arrays arrays.
std::string binaryDoubling(size_t arrays) {
    BinaryPlist p;
    const uint32_t root = p.add("");
    const uint32_t level = p.ascii("level"), high = p.ascii("high"), deep = p.ascii("deep");
    const uint32_t first = static_cast<uint32_t>(p.objects.size());
    for (size_t i = 0; i < arrays; ++i)
        p.add("");
    for (size_t i = 0; i < arrays; ++i) {
        // Both entries name the same object, so every step down doubles the copies. Expanded, n
        // arrays become 1 + 2 + 4 + ... = 2^n - 1: 12 give 4,095 and 21 give 2,097,151.
        const uint32_t next = first + static_cast<uint32_t>(i) + 1;
        p.setArray(first + static_cast<uint32_t>(i),
                   i + 1 < arrays ? std::vector<uint32_t>{next, next} : std::vector<uint32_t>{});
    }
    p.setDict(root, {level, deep}, {high, first});
    return p.bytes();
}

// An array that holds itself.
std::string binaryCycle() {
    BinaryPlist p;
    const uint32_t root = p.add("");
    const uint32_t level = p.ascii("level"), high = p.ascii("high"), deep = p.ascii("deep");
    const uint32_t loop = p.add("");
    // The index must exist before the content that mentions it, hence the empty entry added first.
    p.setArray(loop, {loop});
    p.setDict(root, {level, deep}, {high, loop});
    return p.bytes();
}

std::string xmlChain(size_t arrays) {
    std::string out = kHeader + "<dict><key>level</key><string>high</string><key>deep</key>";
    // One level takes 7 bytes to open and 8 to close, which is the 15; the 32 leaves room for the
    // 16 bytes of the ending.
    out.reserve(out.size() + arrays * 15 + 32);
    for (size_t i = 0; i < arrays; ++i)
        out += "<array>";
    for (size_t i = 0; i < arrays; ++i)
        out += "</array>";
    return out + "</dict></plist>\n";
}

} // namespace

TEST(PlistFileStore, AFileNestedTooDeepOrExpandingTooFarIsKeptAside) {
    struct Case {
        const char* what;
        std::string bytes;
        bool parses;
    };
    // The depth limit is 512 with the dictionary counted as a level, so 511 arrays pass and 512 do
    // not. The shared-reference cases are just 13 and 22 levels deep, so depth cannot tell them
    // apart; what separates them is the number of arrays they expand to.
    const Case cases[] = {
        {"XML, 512 levels", xmlChain(511), true},
        {"XML, 513 levels", xmlChain(512), false},
        {"XML, 5,000 levels", xmlChain(5'000), false},
        {"XML, 4,000 levels between comments and self-closed arrays",
         kHeader + "<!-- <array> --><dict><key>deep</key>" +
             [] {
                 std::string s;
                 // Each round leaves one array open and closes the other within its own tag, so
                 // 8,000 arrays make a depth of 4,000, or 4,001 with the dictionary.
                 for (int i = 0; i < 4'000; ++i)
                     s += "<array><array/>";
                 for (int i = 0; i < 4'000; ++i)
                     s += "</array>";
                 return s;
             }() +
             "</dict></plist>\n",
         false},
        {"binary, 512 levels", binaryChain(511), true},
        {"binary, 513 levels", binaryChain(512), false},
        {"binary, 5,000 levels", binaryChain(5'000), false},
        {"binary, 12 levels of shared references", binaryDoubling(12), true},
        {"binary, 21 levels of shared references (two million arrays)", binaryDoubling(21), false},
        {"binary, an array that holds itself", binaryCycle(), false},
        // Deep enough to overflow the stack of a parser, writer or free that recurses.
        {"XML, 300,000 levels", xmlChain(300'000), false},
        {"binary, 100,000 levels", binaryChain(100'000), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestPlatform p;
        TempFolder dir;
        PlistFileStore store(dir.path(), kDomain);
        writeRaw(store.path(), c.bytes);

        if (c.parses) {
            EXPECT_EQ(store.read("level"), Value("high"));
            ASSERT_TRUE(store.write("fresh", 1));
            EXPECT_EQ(namesIn(dir.path()).size(), 2u); // the plist and its lock
            // Written back whole, and read again as it was.
            EXPECT_EQ(PlistFileStore(dir.path(), kDomain).read("level"), Value("high"));
            // 2 << 20 is 2 MiB. Shared references grow when written out, as 12 arrays there stand
            // for 4,095.
            EXPECT_LT(contents(store.path()).size(), size_t{2} << 20);
            EXPECT_TRUE(p.log.lines().empty());
            continue;
        }
        // The read alone moves the file away, so until the write further down the folder holds no
        // plist and the aside copy sorts first.
        EXPECT_TRUE(store.snapshot()->empty());
        std::vector<std::string> names = namesIn(dir.path());
        if (names.size() != 2u) { // the aside copy and the lock
            // Recorded by hand with a continue, since an assertion would end the whole test and
            // skip the remaining cases.
            ADD_FAILURE() << "not kept aside";
            continue;
        }
        EXPECT_TRUE(names[0].starts_with(std::string(kDomain) + ".plist.corrupt-")) << names[0];
        EXPECT_EQ(contents(dir / names[0]), c.bytes);
        EXPECT_EQ(p.log.lines(),
                  (std::vector<std::string>{"Velaquor: preferences file " + store.path() +
                                            " does not parse; moved it to " + (dir / names[0]) +
                                            " and started the domain empty"}));
        ASSERT_TRUE(store.write("fresh", 1));
        EXPECT_EQ(*PlistFileStore(dir.path(), kDomain).snapshot(), (Value::Dictionary{{"fresh", 1}}));
    }
}

TEST(PlistFileStore, AnythingButARegularFileIsRefusedWithoutBlocking) {
    struct Case {
        const char* what;
        std::function<void(const std::string&)> make;
        std::string error;
    };
    // An ASSERT inside a lambda returns from the lambda only, so a failed mkfifo is reported but
    // the test body runs on.
    const Case cases[] = {
        {"named pipe", [](const std::string& at) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); },
         "it is a named pipe, not a regular file"},
        {"folder", [](const std::string& at) { std::filesystem::create_directory(at); }, "it is a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestPlatform p;
        TempFolder dir;
        auto store = std::make_shared<PlistFileStore>(dir.path(), kDomain);
        c.make(store->path());

        // Done on another thread, so that a read stuck in the pipe's open can be released and reported.
        auto done = std::async(std::launch::async, [&] {
            bool empty = store->snapshot()->empty();
            // True means the read gave an empty domain and the write was refused. The write is
            // tried only after a good read, and the two log lines expected below need both to have
            // run.
            return empty && !store->write("fresh", 1);
        });
        // The future of std::async waits for its thread when destroyed, so merely giving up here
        // would hang the test. The loop below frees the thread first.
        if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "the store blocked on it";
            while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
                // Opening the other end lets a blocked reader go on. O_NONBLOCK makes this open
                // fail at once when no reader is waiting, so this thread does not get stuck too.
                // It is repeated because the store may block again in its write.
                int writer = ::open(store->path().c_str(), O_WRONLY | O_NONBLOCK);
                if (writer >= 0) ::close(writer);
            }
        }
        EXPECT_TRUE(done.get());
        const std::string line = "Velaquor: cannot read preferences file " + store->path() + ": " + c.error;
        EXPECT_EQ(p.log.lines(),
                  (std::vector<std::string>{line, line})); // one for the read, one for the write
        struct stat st {};
        // lstat looks at the entry itself, so this checks that the pipe or folder still stands at
        // the path and was not replaced by a written file.
        ASSERT_EQ(lstat(store->path().c_str(), &st), 0);
        EXPECT_FALSE(S_ISREG(st.st_mode));
        EXPECT_EQ(namesIn(dir.path()).size(),
                  2u); // it and the lock file: nothing written, nothing kept aside
    }
}

TEST(PlistFileStore, ArchiveReferencesSurviveWritesToOtherKeys) {
    TestPlatform p;
    TempFolder dir;
    PlistFileStore store(dir.path(), kDomain);
    {
        // Built with libplist directly, as a preference value has no form for a UID. The
        // dictionary and the array take over the nodes handed to them, so those are not freed one
        // by one.
        plistcoding::Node root(plist_new_dict());
        plist_dict_set_item(root.get(), "ref", plist_new_uid(3));
        plist_t list = plist_new_array();
        plist_array_append_item(list, plist_new_uid(4));
        plist_dict_set_item(root.get(), "refs", list);
        plist_dict_set_item(root.get(), "level", plist_new_real(0.5));
        char* bytes = nullptr;
        uint32_t length = 0;
        // The library allocates the buffer, which must go back through plist_to_bin_free. The
        // bytes can contain zeros, so the string is built from pointer and length.
        plist_to_bin(root.get(), &bytes, &length);
        writeRaw(store.path(), std::string(bytes, length));
        plist_to_bin_free(bytes);
    }
    // A preference cannot be one; the array holding one reads as empty.
    EXPECT_FALSE(store.read("ref"));
    EXPECT_EQ(store.read("refs"), Value(Value::Array{}));

    // Neither reference shows in the values read above, so a write that rebuilt the file from
    // those values would lose both.
    ASSERT_TRUE(store.write("other", 1));
    // Parsed here without the store, whose reads hide the node types to be checked. The item
    // pointers taken from the tree still belong to it and are not freed.
    auto root = plistcoding::parse(contents(store.path()));
    ASSERT_TRUE(root);
    plist_t ref = plist_dict_get_item(root.get(), "ref");
    ASSERT_EQ(plist_get_node_type(ref), PLIST_UID);
    uint64_t value = 0;
    plist_get_uid_val(ref, &value);
    EXPECT_EQ(value, 3u);
    plist_t inList = plist_array_get_item(plist_dict_get_item(root.get(), "refs"), 0);
    ASSERT_EQ(plist_get_node_type(inList), PLIST_UID);
    PlistFileStore again(dir.path(), kDomain);
    EXPECT_FALSE(again.read("ref"));
    EXPECT_EQ(again.read("level"), Value(0.5));
    EXPECT_EQ(again.read("other"), Value(1));
    EXPECT_TRUE(p.log.lines().empty());
}

TEST(PlistFileStore, AWriteRemovesWhatAKilledWriterLeftBehind) {
    TempFolder dir;
    PlistFileStore store(dir.path(), kDomain);
    ASSERT_TRUE(store.write("a", 1));
    // A writer killed between its temporary file and the rename, and another one writing right now.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::string error;
        // _exit skips the destruction of the returned object, so the temporary file stays behind
        // with its owner dead, as after a kill.
        _exit(platform::writeTemporaryFile(dir.path(), std::string(kDomain) + ".plist", "torn", 0600, error)
                  ? 0
                  : 1);
    }
    ASSERT_TRUE(childSucceeded(child));
    std::string error;
    // Kept in a variable up to the end of the test, so this process counts as a writer still at
    // work. The next write must tell this file from the dead child's.
    auto live =
        platform::writeTemporaryFile(dir.path(), std::string(kDomain) + ".plist", "live", 0600, error);
    ASSERT_TRUE(live) << error;
    // The plist, its lock and the two temporaries.
    ASSERT_EQ(namesIn(dir.path()).size(), 4u);

    ASSERT_TRUE(store.write("b", 2));
    // Just the dead writer's file is gone. The live temporary stands first because its name sorts
    // before the domain's.
    EXPECT_EQ(namesIn(dir.path()),
              (std::vector<std::string>{platform::nameOf(*live), std::string(kDomain) + ".plist",
                                        std::string(kDomain) + ".plist.lock"}));
}
