// The state the control shows, read from the application's preferences file as it lies on disk: only a
// stored Bool counts, and no file, however broken, makes it fail, hang or write.
#include "VelaquorControl/LogoState.h"

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using velaquorcontrol::LogoState::isOn;

// Wraps a body in the XML property list prolog and the closing tag. The body is pasted in as it
// stands, without escaping or checks. The prolog is 164 bytes long, and the torn case below cuts
// at a fixed byte offset, so a change here moves that cut.
std::string plist(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n" +
           body + "\n</plist>\n";
}

std::string dict(const std::string& entries) {
    return plist("<dict>" + entries + "</dict>");
}

// A set, because directory iteration has no defined order. A missing folder throws rather than
// giving an empty set.
std::set<std::string> listing(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// A file that cannot be opened also comes back as an empty string, so it takes the listing check
// to tell a deleted file from one that was empty all along.
std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

struct FileCase {
    const char* name;
    std::string bytes;
    bool on;
};

TEST(LogoState, OnlyAStoredBoolDecidesAndEveryOtherFileReadsAsOn) {
    // The torn case keeps 190 bytes: the 164 of the prolog, then "<dict>" and
    // "<key>controlLogoOn</". The cut falls inside the closing key tag, so the stored false is
    // never reached and the state reads as on.
    const FileCase cases[] = {
        {"false", dict("<key>controlLogoOn</key><false/>"), false},
        {"true", dict("<key>controlLogoOn</key><true/>"), true},
        {"false among other keys", dict("<key>logoOff</key><true/><key>controlLogoOn</key><false/>"), false},
        {"never published", dict("<key>logoOff</key><true/>"), true},
        {"integer zero is not a Bool", dict("<key>controlLogoOn</key><integer>0</integer>"), true},
        {"real zero", dict("<key>controlLogoOn</key><real>0</real>"), true},
        {"string NO", dict("<key>controlLogoOn</key><string>NO</string>"), true},
        {"string false", dict("<key>controlLogoOn</key><string>false</string>"), true},
        {"array", dict("<key>controlLogoOn</key><array><false/></array>"), true},
        {"nested false", dict("<key>x</key><dict><key>controlLogoOn</key><false/></dict>"), true},
        {"root is an array", plist("<array><false/></array>"), true},
        {"empty file", "", true},
        {"torn in the middle", dict("<key>controlLogoOn</key><false/>").substr(0, 190), true},
        {"not a property list", "controlLogoOn=false\n", true},
        {"binary noise", std::string("bplist00\xff\x01\x02\x03", 12), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so the listing below can demand exactly one name.
        platform::testing::TempFolder folder;
        const std::string path = folder / "co.ketterfold.velaquor.plist";
        {
            // The inner scope closes the stream, which flushes the bytes to disk before isOn reads
            // them.
            std::ofstream out(path, std::ios::binary);
            out << c.bytes;
        }
        EXPECT_EQ(isOn(path), c.on);
        // The application's own store sets a file that does not parse aside; the control leaves it be.
        EXPECT_EQ(listing(folder.path()), std::set<std::string>{"co.ketterfold.velaquor.plist"});
        // Byte for byte, so a rewrite that kept the file's name would still show.
        EXPECT_EQ(contents(path), c.bytes);
    }
}

TEST(LogoState, WhatIsNotARegularFileReadsAsOnWithoutBlocking) {
    platform::testing::TempFolder folder;
    // Missing, and its folder not made either.
    EXPECT_TRUE(isOn(folder / "velaquor/co.ketterfold.velaquor.plist"));
    // Asking for the state must not create the folder as a side effect.
    EXPECT_FALSE(fs::exists(folder / "velaquor"));
    // A named pipe nobody writes would block a plain open.
    const std::string fifo = folder / "fifo.plist";
    // An assertion that stops the test: without the pipe the path would simply be missing, which
    // also reads as on, and the next check would pass without testing anything.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_TRUE(isOn(fifo));
    fs::create_directory(folder / "folder.plist");
    EXPECT_TRUE(isOn(folder / "folder.plist"));
}

TEST(LogoState, TheFileIsWhereTheApplicationKeepsItsPreferences) {
    struct Case {
        const char* xdg;
        const char* home;
        std::string expected;
    };
    const Case cases[] = {
        {"/x/config", "/x/home", "/x/config/velaquor/co.ketterfold.velaquor.plist"},
        {nullptr, "/x/home", "/x/home/.config/velaquor/co.ketterfold.velaquor.plist"},
        // A relative XDG_CONFIG_HOME does not count.
        {"relative", "/x/home", "/x/home/.config/velaquor/co.ketterfold.velaquor.plist"},
    };
    const char* savedXdg = std::getenv("XDG_CONFIG_HOME");
    const char* savedHome = std::getenv("HOME");
    // Copied before the loop, since setenv and unsetenv may invalidate what getenv returned.
    // Afterwards the saved pointers serve only as null checks, which keep an unset variable apart
    // from an empty one.
    std::string xdgBefore = savedXdg ? savedXdg : "", homeBefore = savedHome ? savedHome : "";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xdg ? c.xdg : "(unset)");
        if (c.xdg)
            setenv("XDG_CONFIG_HOME", c.xdg, 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        setenv("HOME", c.home, 1);
        // A mismatch does not leave the test here, so the restoring code below still runs.
        EXPECT_EQ(velaquorcontrol::LogoState::preferencesFile(), c.expected);
    }
    // The environment belongs to the whole process, so tests that run later would otherwise see
    // the last case's values.
    if (savedXdg)
        setenv("XDG_CONFIG_HOME", xdgBefore.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
    if (savedHome)
        setenv("HOME", homeBefore.c_str(), 1);
    else
        unsetenv("HOME");
}

} // namespace
