// Reads every #include of the product folders and checks it against layers.txt beside this file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Each source file under these folders goes through two lookups that must agree. Rules::load turns
// layers.txt into a map from path prefix to permitted words, and includesOf extracts the
// directives of a file. For each directive, refuse finds the line governing the including file
// with ruleFor, has classify reduce the included path to one word, and accepts it only if that
// exact word stands on the line. One test walks the real tree; the other feeds fixed pairs through
// the same rules to show that they still refuse and allow what they should.
const char* const kProductFolders[] = {"Platform", "QuorKit",         "QuorMusic",
                                       "Quor",     "VelaquorControl", "tools"};

// The C++ standard library's headers, C compatibility headers included.
const std::set<std::string> kStandardHeaders = {"algorithm",
                                                "any",
                                                "array",
                                                "atomic",
                                                "barrier",
                                                "bit",
                                                "bitset",
                                                "cassert",
                                                "cctype",
                                                "cerrno",
                                                "cfenv",
                                                "cfloat",
                                                "charconv",
                                                "chrono",
                                                "cinttypes",
                                                "climits",
                                                "clocale",
                                                "cmath",
                                                "codecvt",
                                                "compare",
                                                "complex",
                                                "concepts",
                                                "condition_variable",
                                                "coroutine",
                                                "csetjmp",
                                                "csignal",
                                                "cstdarg",
                                                "cstddef",
                                                "cstdint",
                                                "cstdio",
                                                "cstdlib",
                                                "cstring",
                                                "ctime",
                                                "cuchar",
                                                "cwchar",
                                                "cwctype",
                                                "deque",
                                                "exception",
                                                "execution",
                                                "expected",
                                                "filesystem",
                                                "format",
                                                "forward_list",
                                                "fstream",
                                                "functional",
                                                "future",
                                                "initializer_list",
                                                "iomanip",
                                                "ios",
                                                "iosfwd",
                                                "iostream",
                                                "istream",
                                                "iterator",
                                                "latch",
                                                "limits",
                                                "list",
                                                "locale",
                                                "map",
                                                "memory",
                                                "memory_resource",
                                                "mutex",
                                                "new",
                                                "numbers",
                                                "numeric",
                                                "optional",
                                                "ostream",
                                                "queue",
                                                "random",
                                                "ranges",
                                                "ratio",
                                                "regex",
                                                "scoped_allocator",
                                                "semaphore",
                                                "set",
                                                "shared_mutex",
                                                "source_location",
                                                "span",
                                                "sstream",
                                                "stack",
                                                "stdexcept",
                                                "stop_token",
                                                "streambuf",
                                                "string",
                                                "string_view",
                                                "syncstream",
                                                "system_error",
                                                "thread",
                                                "tuple",
                                                "type_traits",
                                                "typeindex",
                                                "typeinfo",
                                                "unordered_map",
                                                "unordered_set",
                                                "utility",
                                                "valarray",
                                                "variant",
                                                "vector",
                                                "version"};

// Angle-bracket includes of the libraries the rules name, by how their paths begin.
const std::pair<const char*, const char*> kLibraryPrefixes[] = {
    {"plist/", "plist"}, {"curl/", "curl"}, {"nlohmann/", "json"}, {"sndfile", "sndfile"},
    {"Q", "qt"},         {"X11/", "x11"},   {"xkbcommon/", "x11"}, {"pulse/", "pulse"},
    {"openssl/", "crypto"},
};

// One directive as written. The delimiter matters as much as the path: a quoted path is matched
// only against the folders of layers.txt, an angled one only against the fixed header and library
// names.
struct Include {
    bool angle = false;
    std::string path;
};

// What an include is, in the words of layers.txt; empty when it names nothing the rules know.
std::string classify(const Include& inc, const std::vector<std::string>& folders) {
    // Quoted paths are read as relative to the source root, so a bare sibling include such as
    // "Log.h" lies in no folder, comes back empty and is refused as unknown.
    if (!inc.angle) {
        // The longest product folder the path lies in.
        std::string best;
        // The added slash keeps "Quor" from claiming "QuorKit/Usage.h". Taking the longest match
        // makes the result independent of the order of folders: if both "Platform" and
        // "Platform/Core" are known, "Platform/Core/Log.h" becomes "Platform/Core".
        for (const auto& f : folders)
            if (inc.path.rfind(f + "/", 0) == 0 && f.size() > best.size()) best = f;
        return best;
    }
    // The match is exact and the set holds the C headers only in their c-prefixed form, so
    // <cstdint> is "std" while <stdint.h> falls through to "system".
    if (kStandardHeaders.count(inc.path)) return "std";
    if (inc.path == "immintrin.h" || inc.path == "x86intrin.h" || inc.path == "arm_neon.h") return "simd";
    // This has to run before the ".h" test below, or <curl/curl.h> and <X11/Xlib.h> would count as
    // "system" and their own words in layers.txt would have no effect on them.
    for (const auto& [prefix, name] : kLibraryPrefixes)
        if (inc.path.rfind(prefix, 0) == 0) return name;
    // Whatever still ends in ".h" is taken for an operating system header, such as <unistd.h> or
    // <sys/utsname.h>. Other endings stay unknown, so <boost/any.hpp> gives an empty word and is
    // refused everywhere.
    if (inc.path.size() > 2 && inc.path.compare(inc.path.size() - 2, 2, ".h") == 0) return "system";
    return {};
}

// The parsed layers.txt. Both members come from the same pass in load and depend on each other: a
// folder word added to any line can change how classify names an include for all files, not just
// for those the line covers.
struct Rules {
    // Prefix -> what it may include.
    std::map<std::string, std::set<std::string>> allowed;
    // Every folder word the rules use (the quoted includes are classified against these).
    std::vector<std::string> folders;

    // Reads lines of the form "prefix: word word", with "#" starting a remark. A file that cannot
    // be opened raises no error here; it leaves allowed empty, which the callers have to notice.
    static Rules load(const fs::path& file) {
        Rules r;
        std::ifstream in(file);
        std::string line;
        std::set<std::string> names;
        while (std::getline(in, line)) {
            // The remark goes first, so that a colon inside it is not taken for the end of a
            // prefix. Lines left without a colon, blank ones included, are skipped.
            if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
            auto colon = line.find(':');
            if (colon == std::string::npos) continue;
            std::istringstream key(line.substr(0, colon));
            std::string prefix;
            key >> prefix;
            std::istringstream words(line.substr(colon + 1));
            // Indexing creates the entry even when no words follow the colon, so such a prefix is
            // covered but may include nothing. A prefix that appears on two lines gets the union
            // of their words.
            std::set<std::string>& set = r.allowed[prefix];
            for (std::string w; words >> w;) {
                set.insert(w);
                // Separates folder words from category words such as "std" or "qt". A folder is
                // recognised by a slash or a capital first letter; "tools" has neither and is
                // named outright. Another lower-case top folder would need the same treatment
                // unless it also stands as a prefix.
                if (w.find('/') != std::string::npos || std::isupper(static_cast<unsigned char>(w[0])) ||
                    w == "tools")
                    names.insert(w);
            }
            // A prefix counts as a folder even if no line permits it, so an include of it is
            // refused under its own name rather than under a shorter parent's, which the line
            // might allow.
            names.insert(prefix);
        }
        // Added whether or not layers.txt mentions it, so that a product file reaching into the
        // test helpers is refused with that folder named.
        names.insert("tests/support");
        r.folders.assign(names.begin(), names.end());
        return r;
    }

    // The rule for a file, by the longest prefix of its path.
    const std::set<std::string>* ruleFor(const std::string& path) const {
        // The result points into allowed, so it is good only while this object lives unchanged.
        // Null means that no line covers the path, which differs from an empty set, where a line
        // exists but permits nothing.
        const std::set<std::string>* best = nullptr;
        std::size_t length = 0;
        for (const auto& [prefix, set] : allowed) {
            // A folder covers what lies below it; a prefix inside a folder ("Quor/Shell/StatusPanel") covers
            // the files of that folder whose names begin with it.
            bool folder = path.size() > prefix.size() && path[prefix.size()] == '/';
            // Only a prefix with a slash may match part of a file name, and only if no further
            // slash follows. "Quor/Shell/StatusPanel" thus covers
            // "Quor/Shell/StatusPanelView.cpp", while "QuorMusic" does not cover
            // "QuorMusicExtra.cpp".
            bool file =
                prefix.find('/') != std::string::npos && path.find('/', prefix.size()) == std::string::npos;
            bool matches = path.rfind(prefix, 0) == 0 && (folder || file);
            // Two different prefixes of one path cannot have the same length, so the strict
            // comparison leaves no ties, and a narrower line replaces a wider one entirely instead
            // of adding to it.
            if (matches && prefix.size() > length) {
                best = &set;
                length = prefix.size();
            }
        }
        return best;
    }

    // Why an include is refused in a file; nothing when it is allowed.
    std::optional<std::string> refuse(const std::string& file, const Include& inc) const {
        // The including file is looked up before the include is classified, so in an uncovered
        // folder even <cmath> is refused.
        const std::set<std::string>* rule = ruleFor(file);
        if (!rule) return "no line of layers.txt covers " + file;
        std::string what = classify(inc, folders);
        std::string shown = inc.angle ? "<" + inc.path + ">" : "\"" + inc.path + "\"";
        if (what.empty()) return file + " includes " + shown + ", which layers.txt does not know";
        // The word must match exactly; nothing is inherited. A line that lists "Platform" does not
        // permit "Platform/Core/Log.h" once "Platform/Core" is a known folder, and a folder may
        // include its own headers only if its line lists it.
        if (!rule->count(what))
            return file + " includes " + shown + " (" + what + "), which its layer may not use";
        return std::nullopt;
    }
};

// The #include directives of a file: "#", optional blanks, "include", then <path> or "path".
std::vector<Include> includesOf(const fs::path& file) {
    // Works line by line without preprocessing, so a directive inside an inactive #if or a block
    // comment counts too, while one behind "//" does not, as its line does not start with "#".
    std::vector<Include> out;
    std::ifstream in(file);
    std::string line;
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (std::getline(in, line)) {
        std::size_t i = 0;
        while (i < line.size() && blank(line[i])) ++i;
        if (i >= line.size() || line[i] != '#') continue;
        ++i;
        while (i < line.size() && blank(line[i])) ++i;
        // Here i is at most line.size(), a position compare accepts, so a lone "#" is simply no
        // match.
        if (line.compare(i, 7, "include") != 0) continue;
        i += 7;
        while (i < line.size() && blank(line[i])) ++i;
        // Drops forms without a literal path, such as an include through a macro or #include_next,
        // whose next character is an underscore.
        if (i >= line.size() || (line[i] != '<' && line[i] != '"')) continue;
        const char close = line[i] == '<' ? '>' : '"';
        const std::size_t end = line.find(close, i + 1);
        if (end == std::string::npos) continue;
        // For #include <cmath>, i is 9 and end is 15, so the path is the 5 characters from 10 on.
        out.push_back({close == '>', line.substr(i + 1, end - i - 1)});
    }
    return out;
}

// Both the location of layers.txt and the relative paths handed to refuse hang on this root; the
// prefixes in layers.txt match only if it is the folder that directly holds the product folders.
const fs::path kSource = VELAQUOR_SOURCE_DIR;

Rules rules() {
    return Rules::load(kSource / "tests/Layers/layers.txt");
}

TEST(Layers, EveryIncludeOfTheProductKeepsToItsLayer) {
    const Rules r = rules();
    // Stops at once if layers.txt was unreadable or held no rules; otherwise each include would be
    // reported as uncovered and bury the real cause.
    ASSERT_FALSE(r.allowed.empty());
    std::vector<std::string> refused;
    std::size_t files = 0;
    for (const char* top : kProductFolders) {
        // recursive_directory_iterator throws on a folder that does not exist, so an absent one is
        // passed over.
        if (!fs::exists(kSource / top)) continue;
        for (const auto& entry : fs::recursive_directory_iterator(kSource / top)) {
            const std::string ext = entry.path().extension().string();
            if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp" && ext != ".hpp")) continue;
            ++files;
            // Relative to the root and with forward slashes on any platform, the form in which the
            // prefixes are written.
            const std::string relative = fs::relative(entry.path(), kSource).generic_string();
            for (const Include& inc : includesOf(entry.path()))
                if (auto why = r.refuse(relative, inc)) refused.push_back(*why);
        }
    }
    // With a wrong root, all folders would be skipped and the test would pass with nothing
    // checked; this floor turns that into a failure.
    EXPECT_GT(files, 100u);
    // Directory iteration has no fixed order, so sorting keeps the report the same from run to
    // run.
    std::sort(refused.begin(), refused.end());
    std::string all;
    for (const auto& s : refused)
        all += "\n  " + s;
    EXPECT_TRUE(refused.empty()) << refused.size() << " includes break the layers:" << all;
}

// Runs against the real layers.txt, so a change there can call for a change in these cases. The
// files named need not exist, since refuse looks only at the strings.
TEST(Layers, TheRulesRefuseWhatTheLayersForbid) {
    const Rules r = rules();
    struct Case {
        const char* file;
        Include include;
        bool allowed;
    };
    const Case cases[] = {
        {"QuorMusic/Look.cpp", {false, "QuorMusic/Tracker.h"}, true},
        {"QuorMusic/Look.cpp", {true, "cmath"}, true},
        {"QuorMusic/Look.cpp", {false, "Platform/Core/Log.h"}, false},
        {"QuorMusic/Look.cpp", {true, "unistd.h"}, false},
        {"QuorMusic/FFT.cpp", {true, "immintrin.h"}, true},
        {"QuorKit/AgentHooks.cpp", {false, "Platform/Preferences/Preferences.h"}, true},
        {"QuorKit/AgentHooks.cpp", {true, "nlohmann/json.hpp"}, true},
        {"QuorKit/AgentHooks.cpp", {false, "Platform/Machine/SystemInfo.h"}, false},
        {"QuorKit/Usage.cpp", {true, "curl/curl.h"}, false},
        {"Platform/Core/Log.cpp", {false, "Quor/Engine/LogoController.h"}, false},
        {"Platform/Core/Log.cpp", {false, "QuorKit/Usage.h"}, false},
        {"Platform/Machine/Power.h", {true, "unistd.h"}, false},
        {"Quor/Engine/LogoController.cpp", {false, "Platform/Sim/SimMac.h"}, false},
        {"Quor/Engine/LogoController.cpp", {true, "QWidget"}, false},
        {"Quor/Shell/Analytics.cpp", {true, "sys/utsname.h"}, false},
        {"Quor/Hardware/LidWatcherProcess.cpp", {false, "Platform/Sim/SimMac.h"}, false},
        {"Quor/Hardware/LogoHardware.cpp", {false, "Quor/Engine/LogoController.h"}, false},
        {"Quor/Interface/PanelView.cpp", {true, "QWidget"}, true},
        {"Quor/main.cpp", {false, "Platform/Sim/SimMac.h"}, true},
        {"Platform/Desktop/TrayIcon.cpp", {true, "QSystemTrayIcon"}, true},
        {"Platform/Sim/SimMac.cpp", {true, "QWidget"}, false},
        {"Elsewhere/File.cpp", {true, "cmath"}, false},
        {"QuorMusic/Look.cpp", {true, "boost/any.hpp"}, false},
        {"QuorMusicExtra.cpp", {true, "cmath"}, false},
    };
    // Only whether a reason came back is compared, not which one, so a case expecting refusal also
    // passes if its file has lost its line in layers.txt.
    for (const Case& c : cases)
        EXPECT_EQ(!r.refuse(c.file, c.include).has_value(), c.allowed)
            << c.file << " " << (c.include.angle ? "<" : "\"") << c.include.path;
}

} // namespace
