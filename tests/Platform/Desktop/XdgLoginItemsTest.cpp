/*
 * Checks how a login entry is written, read back and removed in an autostart folder. The first
 * three tests give XdgLoginItems a folder inside a TempFolder and an executable path, then compare
 * what it reports with what is on disk. They use plain file helpers beside the class, so a test
 * can plant an entry that the class did not write. The other tests need no entry on disk: they
 * check the quoting of the Exec line, the default folder derived from the environment and the path
 * of the running program.
 */
#include "Platform/Desktop/XdgLoginItems.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>

namespace {

using platform::LoginItems;
using platform::XdgLoginItems;
using platform::testing::TempFolder;
namespace fs = std::filesystem;

// A file that can't be opened gives an empty string, so a missing entry shows up as a failed
// comparison in the caller.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string& path, const std::string& text) {
    // The stream is a temporary, closed at the end of this statement, so the text can be read back
    // as soon as the function returns.
    std::ofstream(path) << text;
}

// The value of key in the entry's text, or nothing.
std::optional<std::string> valueOf(const std::string& text, const std::string& key) {
    // Groups are ignored and the first match wins. With key "Exec" the line "Exec=x" gives "x",
    // while "Exec = x" or an indented line does not match.
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    return std::nullopt;
}

// Sets an environment variable for the test's length.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // Copied before the change, because setenv may invalidate the text getenv points to. An
        // unset variable leaves old_ empty, which is not the same as one set to "".
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object, as a string literal does.
    const char* name_;
    std::optional<std::string> old_;
};

TEST(XdgLoginItems, RegisterWritesTheEntryAndUnregisterRemovesIt) {
    TempFolder config;
    // The autostart folder and its parent do not exist yet.
    std::string folder = config / "xdg/autostart";
    XdgLoginItems items(folder, "/opt/velaquor/bin/Velaquor");
    // A folder that does not exist counts as not registered, not as an error.
    EXPECT_EQ(items.status(), LoginItems::Status::notRegistered);

    EXPECT_EQ(items.registerMain(), std::nullopt);
    EXPECT_EQ(items.status(), LoginItems::Status::enabled);
    EXPECT_EQ(items.entryPath(), folder + "/velaquor.desktop");
    std::string text = readFile(items.entryPath());
    // rfind with position 0 matches only at the start, so the group header must be the very first
    // line.
    EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
    EXPECT_EQ(valueOf(text, "Type"), "Application");
    EXPECT_EQ(valueOf(text, "Exec"), "\"/opt/velaquor/bin/Velaquor\" --launched-at-login");
    struct stat st {};
    ASSERT_EQ(stat(items.entryPath().c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: the owner may write, everyone
    // may read.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // Nothing but the entry is left in the folder.
    int files = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        EXPECT_EQ(entry.path().filename(), "velaquor.desktop");
        ++files;
    }
    EXPECT_EQ(files, 1);

    // Registering again replaces what is there, whatever it was.
    writeFile(items.entryPath(), "[Desktop Entry]\nExec=/somewhere/else\nHidden=true\n");
    // The planted entry carries Hidden=true, so it counts as switched off although the file
    // exists. Registering must drop that line as well as correct Exec, or the status below would
    // stay notRegistered.
    EXPECT_EQ(items.status(), LoginItems::Status::notRegistered);
    EXPECT_EQ(items.registerMain(), std::nullopt);
    EXPECT_EQ(items.status(), LoginItems::Status::enabled);
    EXPECT_EQ(valueOf(readFile(items.entryPath()), "Exec"),
              "\"/opt/velaquor/bin/Velaquor\" --launched-at-login");

    EXPECT_EQ(items.unregisterMain(), std::nullopt);
    EXPECT_FALSE(fs::exists(items.entryPath()));
    EXPECT_EQ(items.status(), LoginItems::Status::notRegistered);
    EXPECT_EQ(items.unregisterMain(), std::nullopt) << "nothing to remove is no error";
}

TEST(XdgLoginItems, AnEntrySwitchedOffInTheSessionIsNotEnabled) {
    // Each entry is planted as it stands, so status() is judged on its parsing alone. The third
    // row has spaces around the key and the value, which must not hide the switch.
    struct Case {
        const char* entry;
        LoginItems::Status status;
    } cases[] = {
        {"[Desktop Entry]\nExec=x\n", LoginItems::Status::enabled},
        {"[Desktop Entry]\nHidden=true\n", LoginItems::Status::notRegistered},
        {"[Desktop Entry]\n  Hidden = true \n", LoginItems::Status::notRegistered},
        {"[Desktop Entry]\nHidden=false\n", LoginItems::Status::enabled},
        {"[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", LoginItems::Status::notRegistered},
        {"[Desktop Entry]\nX-GNOME-Autostart-enabled=true\n", LoginItems::Status::enabled},
        // Keys of another group, and comments, are not the entry's.
        {"[Desktop Entry]\nExec=x\n[Desktop Action off]\nHidden=true\n", LoginItems::Status::enabled},
        {"[Desktop Entry]\n# Hidden=true\n", LoginItems::Status::enabled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        // A fresh folder for each row keeps one row's entry from deciding the next one's status.
        TempFolder folder;
        XdgLoginItems items(folder.path(), "/usr/bin/Velaquor");
        writeFile(items.entryPath(), c.entry);
        EXPECT_EQ(items.status(), c.status);
    }
}

TEST(XdgLoginItems, FailuresAreReportedAndLeaveNothingBehind) {
    TempFolder config;
    // No executable: not found, and nothing to register.
    XdgLoginItems unknown(config / "autostart", "");
    EXPECT_EQ(unknown.status(), LoginItems::Status::notFound);
    EXPECT_TRUE(unknown.registerMain());
    // The refusal has to come before the folder is created.
    EXPECT_FALSE(fs::exists(config / "autostart"));

    // The folder's place is taken by a file.
    writeFile(config / "blocked", "");
    XdgLoginItems blocked(config / "blocked", "/usr/bin/Velaquor");
    auto error = blocked.registerMain();
    ASSERT_TRUE(error);
    // The message must name the path that failed, so that the user can tell what is in the way.
    EXPECT_NE(error->find("blocked"), std::string::npos) << *error;
    // An executable is given here, so the answer is notRegistered and not the notFound of the case
    // above.
    EXPECT_EQ(blocked.status(), LoginItems::Status::notRegistered);

    // A folder it may not write in.
    if (geteuid() != 0) {
        // Root may write regardless of the permission bits, so this part runs only for other
        // users.
        fs::create_directory(config / "readonly");
        fs::permissions(config / "readonly", fs::perms::owner_read | fs::perms::owner_exec);
        XdgLoginItems readOnly(config / "readonly", "/usr/bin/Velaquor");
        EXPECT_TRUE(readOnly.registerMain());
        fs::permissions(config / "readonly", fs::perms::owner_all);
        EXPECT_TRUE(fs::is_empty(config / "readonly"));
    }

    // A path no entry can hold.
    XdgLoginItems newline(config / "autostart", "/usr/bin/Vela\nquor");
    EXPECT_TRUE(newline.registerMain());
    // The path is refused before anything is written, since a line break would split the Exec line
    // in two.
    EXPECT_FALSE(fs::exists(newline.entryPath()));
}

TEST(XdgLoginItems, TheExecutablePathIsQuotedAndEscaped) {
    // An empty exec means that the path must be refused. For a backslash, quoting turns one into
    // two and the string rules turn two into four, so a\b is written with four.
    struct Case {
        const char* path;
        std::optional<std::string> exec;
    } cases[] = {
        {"/usr/bin/Velaquor", R"("/usr/bin/Velaquor" --launched-at-login)"},
        {"/opt/My Apps/Velaquor", R"("/opt/My Apps/Velaquor" --launched-at-login)"},
        // Inside quotes " ` $ \ take a backslash, which the entry's string rules double once more.
        {"/opt/a\"b/Velaquor", R"("/opt/a\\"b/Velaquor" --launched-at-login)"},
        {"/opt/$HOME/Velaquor", R"("/opt/\\$HOME/Velaquor" --launched-at-login)"},
        {"/opt/a`b/Velaquor", R"("/opt/a\\`b/Velaquor" --launched-at-login)"},
        {"/opt/a\\b/Velaquor", R"("/opt/a\\\\b/Velaquor" --launched-at-login)"},
        // A percent sign would be a field code.
        {"/opt/100%/Velaquor", R"("/opt/100%%/Velaquor" --launched-at-login)"},
        {"/opt/tab\there", std::nullopt},
        {"/opt/line\nbreak", std::nullopt},
        {"relative/Velaquor", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto text = XdgLoginItems::entryText(c.path);
        // Checked apart from the value, so a path wrongly accepted or wrongly refused fails even
        // though the comparison below is then skipped.
        EXPECT_EQ(text.has_value(), c.exec.has_value());
        if (text && c.exec) {
            EXPECT_EQ(valueOf(*text, "Exec"), c.exec);
        }
    }
}

TEST(XdgLoginItems, TheFolderFollowsTheBaseDirectoryRules) {
    // A null pointer stands for an unset variable and "" for one set to nothing. Both fall back to
    // HOME, as does a relative XDG_CONFIG_HOME; without an absolute HOME the folder is empty.
    struct Case {
        const char* config;
        const char* home;
        std::string folder;
    } cases[] = {
        {"/cfg", "/home/u", "/cfg/autostart"},
        {nullptr, "/home/u", "/home/u/.config/autostart"},
        {"", "/home/u", "/home/u/.config/autostart"},
        {"relative", "/home/u", "/home/u/.config/autostart"},
        {nullptr, nullptr, ""},
        {nullptr, "relative", ""},
    };
    for (const Case& c : cases) {
        // A std::string can't be built from a null pointer, hence the placeholder text.
        SCOPED_TRACE(std::string(c.config ? c.config : "(unset)") + " " + (c.home ? c.home : "(unset)"));
        // Both variables are put back at the end of each turn, so no row sees the values of the
        // one before.
        ScopedEnv config("XDG_CONFIG_HOME", c.config);
        ScopedEnv home("HOME", c.home);
        EXPECT_EQ(XdgLoginItems::defaultFolder(), c.folder);
    }
}

TEST(XdgLoginItems, TheCurrentExecutableIsThisProgram) {
    std::string self = XdgLoginItems::currentExecutable();
    ASSERT_FALSE(self.empty());
    EXPECT_EQ(self[0], '/');
    // Compares the files themselves, not their names, so a path through a symbolic link would also
    // match.
    EXPECT_TRUE(fs::equivalent(self, "/proc/self/exe"));
}

} // namespace
