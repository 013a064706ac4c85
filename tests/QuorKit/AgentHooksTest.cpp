#include "QuorKit/AgentHooks.h"

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using quorkit::AgentHooks;
using quorkit::HookCommand;
using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

const HookCommand kLinux = HookCommand::linux("/opt/velaquor/Velaquor");

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeText(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

mode_t modeOf(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mode & 0777;
}

// The command text the installer writes for a URL on this platform.
std::string cmd(const std::string& url) {
    return kLinux.text(url);
}

Json handler(const std::string& command, std::optional<bool> async = std::nullopt) {
    Json h = {{"type", "command"}, {"command", command}};
    if (async) h["async"] = *async;
    return h;
}

Json group(Json handlers, std::optional<std::string> matcher = std::nullopt) {
    Json g = {{"hooks", std::move(handlers)}};
    if (matcher) g["matcher"] = *matcher;
    return g;
}

// Codex's hooks exactly as the application writes them.
Json codexHooks() {
    return {
        {"UserPromptSubmit", {group({handler(cmd("velaquor://working?from=Codex"))})}},
        {"PermissionRequest", {group({handler(cmd("velaquor://alert?from=Codex&working=1"))})}},
        {"Stop", {group({handler(cmd("velaquor://alert?from=Codex"))})}},
        {"Interrupt", {group({handler(cmd("velaquor://clear?from=Codex"))})}},
        {"PostToolUse", {group({handler(cmd("velaquor://active?from=Codex"), true)})}},
    };
}

struct Fixture {
    platform::testing::TempFolder home;
    AgentHooks claude = AgentHooks::claudeCode(home.path(), kLinux);
    AgentHooks codex = AgentHooks::codex(home.path(), kLinux);

    Json json(const AgentHooks& hooks) const { return Json::parse(readText(hooks.fileURL())); }
    void put(const AgentHooks& hooks, const Json& root) const { writeText(hooks.fileURL(), root.dump(2)); }
    bool hasBackup(const AgentHooks& hooks) const { return fs::exists(hooks.backupURL()); }
};

size_t markedHandlers(const Json& root) {
    size_t n = 0;
    if (!root.is_object() || !root.contains("hooks") || !root["hooks"].is_object()) return 0;
    for (const auto& [event, groups] : root["hooks"].items()) {
        if (!groups.is_array()) continue;
        for (const auto& g : groups) {
            if (!g.is_object() || !g.contains("hooks") || !g["hooks"].is_array()) continue;
            for (const auto& h : g["hooks"])
                if (h.is_object() && h.contains("command") && h["command"].is_string() &&
                    h["command"].get<std::string>().find("quor://") != std::string::npos)
                    ++n;
        }
    }
    return n;
}

TEST(AgentHooksTest, CommandTexts) {
    // The macOS form, for every URL the application writes.
    const auto mac = AgentHooks::claudeCode("/Users/me", HookCommand::macOS());
    const std::vector<AgentHooks::Hook> expected = {
        {"UserPromptSubmit", std::nullopt, "velaquor://working?from=Claude%20Code", false,
         HookCommand::macOS()},
        {"Notification", "permission_prompt|elicitation_dialog|agent_needs_input",
         "velaquor://alert?from=Claude%20Code&working=1", false, HookCommand::macOS()},
        {"Notification", "idle_prompt", "velaquor://alert?from=Claude%20Code", false, HookCommand::macOS()},
        {"Stop", std::nullopt, "velaquor://alert?from=Claude%20Code", false, HookCommand::macOS()},
        {"PostToolUse", std::nullopt, "velaquor://active?from=Claude%20Code", true, HookCommand::macOS()},
    };
    EXPECT_EQ(mac.hooks(), expected);
    EXPECT_EQ(mac.fileURL(), "/Users/me/.claude/settings.json");
    EXPECT_EQ(mac.hooks()[1].command,
              "pgrep -xq Velaquor && open -g 'velaquor://alert?from=Claude%20Code&working=1' || true");
    const auto macCodex = AgentHooks::codex("/Users/me/", HookCommand::macOS());
    EXPECT_EQ(macCodex.fileURL(), "/Users/me/.codex/hooks.json");
    std::vector<std::string> codexCommands;
    for (const auto& h : macCodex.hooks())
        codexCommands.push_back(h.event + " " + h.command);
    EXPECT_EQ(
        codexCommands,
        (std::vector<std::string>{
            "UserPromptSubmit pgrep -xq Velaquor && open -g 'velaquor://working?from=Codex' || true",
            "PermissionRequest pgrep -xq Velaquor && open -g 'velaquor://alert?from=Codex&working=1' || true",
            "Stop pgrep -xq Velaquor && open -g 'velaquor://alert?from=Codex' || true",
            "Interrupt pgrep -xq Velaquor && open -g 'velaquor://clear?from=Codex' || true",
            "PostToolUse pgrep -xq Velaquor && open -g 'velaquor://active?from=Codex' || true",
        }));
    EXPECT_TRUE(macCodex.hooks()[4].async);

    // The Linux form hands the URL to the Velaquor executable.
    EXPECT_EQ(kLinux.text("velaquor://working?from=Codex"),
              "pgrep -x Velaquor >/dev/null && '/opt/velaquor/Velaquor' 'velaquor://working?from=Codex' "
              ">/dev/null 2>&1 || true");
    // Quotes never reach the shell unquoted.
    EXPECT_EQ(HookCommand::linux("/home/o'neil/Velaquor").text("velaquor://clear?from=it's"),
              "pgrep -x Velaquor >/dev/null && '/home/o'\\''neil/Velaquor' 'velaquor://clear?from=it%27s' "
              ">/dev/null 2>&1 || true");

    EXPECT_EQ(
        Json::parse(mac.hooks()[2].entry()),
        Json::parse(
            R"({"hooks":[{"type":"command","command":"pgrep -xq Velaquor && open -g 'velaquor://alert?from=Claude%20Code' || true"}],"matcher":"idle_prompt"})"));
    EXPECT_EQ(
        Json::parse(mac.hooks()[4].entry()),
        Json::parse(
            R"({"hooks":[{"type":"command","async":true,"command":"pgrep -xq Velaquor && open -g 'velaquor://active?from=Claude%20Code' || true"}]})"));
}

TEST(AgentHooksTest, FolderExists) {
    Fixture f;
    EXPECT_FALSE(f.codex.folderExists());
    // A plain file where the agent's folder should be is no folder.
    writeText(f.home / ".codex", "not a folder");
    EXPECT_FALSE(f.codex.folderExists());
    fs::remove(f.home / ".codex");
    fs::create_directories(f.home / ".codex");
    EXPECT_TRUE(f.codex.folderExists());
    EXPECT_FALSE(f.claude.folderExists());
}

TEST(AgentHooksTest, MissingFileInstallAndRepeat) {
    Fixture f;
    EXPECT_FALSE(f.codex.isInstalled());
    EXPECT_FALSE(f.codex.needsUpdate());
    EXPECT_NO_THROW(f.codex.remove());
    EXPECT_FALSE(fs::exists(f.home / ".codex"));

    EXPECT_TRUE(f.codex.install());
    EXPECT_EQ(f.json(f.codex), Json({{"hooks", codexHooks()}}));
    EXPECT_FALSE(f.hasBackup(f.codex));
    EXPECT_TRUE(f.codex.isInstalled());
    EXPECT_FALSE(f.codex.needsUpdate());

    // Again at once: nothing written, no backup.
    const std::string before = readText(f.codex.fileURL());
    EXPECT_FALSE(f.codex.install());
    EXPECT_EQ(readText(f.codex.fileURL()), before);
    EXPECT_FALSE(f.hasBackup(f.codex));

    // Written sorted, indented, slashes plain.
    EXPECT_NE(before.find("\"PermissionRequest\": [\n"), std::string::npos);
    EXPECT_NE(before.find("velaquor://working"), std::string::npos);
    EXPECT_LT(before.find("\"Interrupt\""), before.find("\"PermissionRequest\""));

    f.codex.remove();
    EXPECT_EQ(f.json(f.codex), Json::parse(R"({"hooks":{}})"));
    EXPECT_EQ(readText(f.codex.backupURL()), before);
}

TEST(AgentHooksTest, ForeignEntriesStay) {
    Fixture f;
    const Json foreignStop = group({handler("say done")});
    const Json mixed = group(
        {handler("notify-send hi"), handler(cmd("velaquor://alert?from=Old")), {{"x", 1}}}, "idle_prompt");
    const Json noHooks = {{"matcher", "x"}};
    const Json emptyHooks = {{"hooks", Json::array()}, {"note", "keep"}};
    const Json original = {
        {"model", "opus"},
        {"permissions", {{"allow", {"Bash(ls:*)"}}}},
        {"hooks",
         {{"Stop", {foreignStop}},
          {"Notification", {mixed, noHooks, emptyHooks}},
          {"SessionStart", {group({handler("echo start")})}},
          {"Broken", "not a list"}}},
    };
    f.put(f.claude, original);
    const std::string originalBytes = readText(f.claude.fileURL());
    EXPECT_FALSE(f.claude.isInstalled());
    EXPECT_TRUE(f.claude.needsUpdate());

    EXPECT_TRUE(f.claude.install());
    EXPECT_EQ(readText(f.claude.backupURL()), originalBytes);
    Json now = f.json(f.claude);
    EXPECT_EQ(now["model"], "opus");
    EXPECT_EQ(now["permissions"], original["permissions"]);
    EXPECT_EQ(now["hooks"]["SessionStart"], original["hooks"]["SessionStart"]);
    EXPECT_EQ(now["hooks"]["Broken"], "not a list");
    // Foreign group first, the application's after it.
    ASSERT_EQ(now["hooks"]["Stop"].size(), 2u);
    EXPECT_EQ(now["hooks"]["Stop"][0], foreignStop);
    EXPECT_EQ(now["hooks"]["Stop"][1], group({handler(cmd("velaquor://alert?from=Claude%20Code"))}));
    // The mixed group keeps its foreign handlers and matcher; groups without marked handlers stay as they
    // were.
    const Json notification = now["hooks"]["Notification"];
    ASSERT_EQ(notification.size(), 5u);
    EXPECT_EQ(notification[0], group({handler("notify-send hi"), {{"x", 1}}}, "idle_prompt"));
    EXPECT_EQ(notification[1], noHooks);
    EXPECT_EQ(notification[2], emptyHooks);
    EXPECT_EQ(notification[3]["matcher"], "permission_prompt|elicitation_dialog|agent_needs_input");
    EXPECT_EQ(notification[4]["matcher"], "idle_prompt");
    EXPECT_TRUE(f.claude.isInstalled());

    f.claude.remove();
    now = f.json(f.claude);
    Json expected = original;
    expected["hooks"]["Notification"][0] = group({handler("notify-send hi"), {{"x", 1}}}, "idle_prompt");
    EXPECT_EQ(now, expected);
    EXPECT_FALSE(f.claude.isInstalled());
    EXPECT_FALSE(f.claude.needsUpdate());

    // Nothing of ours left: remove writes nothing, and the backup stays the one of the last write.
    const std::string backup = readText(f.claude.backupURL());
    const std::string current = readText(f.claude.fileURL());
    f.claude.remove();
    EXPECT_EQ(readText(f.claude.fileURL()), current);
    EXPECT_EQ(readText(f.claude.backupURL()), backup);
}

TEST(AgentHooksTest, StaleHooksAreRewritten) {
    struct Case {
        const char* what;
        std::function<void(Json&)> change;
    };
    const Case cases[] = {
        {"an older URL",
         [](Json& h) { h["Stop"][0]["hooks"][0]["command"] = cmd("velaquor://alert?from=Codex&v=0"); }},
        {"a matcher the list lacks", [](Json& h) { h["Stop"][0]["matcher"] = "sometimes"; }},
        {"PostToolUse without async", [](Json& h) { h["PostToolUse"][0]["hooks"][0].erase("async"); }},
        {"async on a waited hook", [](Json& h) { h["Stop"][0]["hooks"][0]["async"] = true; }},
        {"the same handler twice", [](Json& h) { h["Stop"].push_back(h["Stop"][0]); }},
        {"a second handler in one group",
         [](Json& h) { h["Stop"][0]["hooks"].push_back(h["Stop"][0]["hooks"][0]); }},
        {"a hook missing", [](Json& h) { h.erase("Interrupt"); }},
        {"another executable",
         [](Json& h) {
             h["UserPromptSubmit"][0]["hooks"][0]["command"] =
                 HookCommand::linux("/old/Velaquor").text("velaquor://working?from=Codex");
         }},
        {"a foreign command holding the marker",
         [](Json& h) { h["Stop"].push_back(group({handler("echo quor://x")})); }},
    };
    for (const auto& c : cases) {
        Fixture f;
        Json hooks = codexHooks();
        c.change(hooks);
        f.put(f.codex, {{"hooks", hooks}});
        EXPECT_FALSE(f.codex.isInstalled()) << c.what;
        EXPECT_TRUE(f.codex.needsUpdate()) << c.what;
        EXPECT_TRUE(f.codex.install()) << c.what;
        EXPECT_TRUE(f.codex.isInstalled()) << c.what;
        EXPECT_EQ(f.json(f.codex), Json({{"hooks", codexHooks()}})) << c.what;
    }
}

TEST(AgentHooksTest, EmptyMatcherCountsAsNone) {
    Fixture f;
    Json hooks = codexHooks();
    for (auto& [event, groups] : hooks.items())
        groups[0]["matcher"] = "";
    f.put(f.codex, {{"hooks", hooks}});
    EXPECT_TRUE(f.codex.isInstalled());
    EXPECT_FALSE(f.codex.install());

    // Claude Code's hooks 1, 4 and 5 have no matcher; 2 and 3 must keep theirs.
    ASSERT_TRUE(f.claude.install());
    Json claude = f.json(f.claude);
    for (const char* event : {"UserPromptSubmit", "Stop", "PostToolUse"})
        claude["hooks"][event][0]["matcher"] = "";
    f.put(f.claude, claude);
    EXPECT_TRUE(f.claude.isInstalled());
    claude["hooks"]["Notification"][1]["matcher"] = "";
    f.put(f.claude, claude);
    EXPECT_FALSE(f.claude.isInstalled());
}

TEST(AgentHooksTest, MarksUnderUnusedEventsAreStripped) {
    Fixture f;
    Json hooks = codexHooks();
    hooks["SessionEnd"] = {group({handler(cmd("velaquor://clear?from=Codex"))})};
    hooks["PreToolUse"] = {group({handler("lint"), handler(cmd("velaquor://active?from=Codex"))})};
    f.put(f.codex, {{"hooks", hooks}});
    EXPECT_TRUE(f.codex.isInstalled());
    EXPECT_FALSE(f.codex.needsUpdate());

    EXPECT_TRUE(f.codex.install());
    Json now = f.json(f.codex);
    EXPECT_FALSE(now["hooks"].contains("SessionEnd"));
    EXPECT_EQ(now["hooks"]["PreToolUse"], Json::array({group({handler("lint")})}));

    f.put(f.codex, {{"hooks", hooks}});
    f.codex.remove();
    EXPECT_EQ(f.json(f.codex), Json({{"hooks", {{"PreToolUse", {group({handler("lint")})}}}}}));
}

TEST(AgentHooksTest, WrongShapesFailAndWriteNothing) {
    struct Case {
        const char* what;
        std::string text;
        AgentHooks::Error::Kind kind;
    };
    std::string deep(100000, '[');
    const Case cases[] = {
        {"hooks is a string", R"({"hooks":"none"})", AgentHooks::Error::Kind::corruptFile},
        {"a used event holds a number", R"({"hooks":{"Stop":3}})", AgentHooks::Error::Kind::corruptFile},
        {"a used event holds a list of strings", R"({"hooks":{"Stop":["x"]}})",
         AgentHooks::Error::Kind::corruptFile},
        {"top-level list", R"([{"hooks":{}}])", AgentHooks::Error::Kind::corruptFile},
        {"not JSON", "{\"hooks\": {", AgentHooks::Error::Kind::parse},
        {"empty file", "", AgentHooks::Error::Kind::parse},
        {"comments", "// mine\n{}", AgentHooks::Error::Kind::parse},
        {"invalid UTF-8", "{\"a\":\"\xFF\"}", AgentHooks::Error::Kind::parse},
        {"nested too deeply", deep, AgentHooks::Error::Kind::parse},
    };
    for (const auto& c : cases) {
        Fixture f;
        writeText(f.codex.fileURL(), c.text);
        EXPECT_FALSE(f.codex.isInstalled()) << c.what;
        EXPECT_FALSE(f.codex.needsUpdate()) << c.what;
        for (int op = 0; op < 2; ++op) {
            try {
                if (op == 0)
                    f.codex.install();
                else
                    f.codex.remove();
                ADD_FAILURE() << c.what << " did not fail";
            } catch (const AgentHooks::Error& e) {
                EXPECT_EQ(e.kind, c.kind) << c.what;
                if (c.kind == AgentHooks::Error::Kind::corruptFile) {
                    EXPECT_STREQ(e.what(),
                                 "The file \u201chooks.json\u201d couldn\u2019t be opened because it "
                                 "isn\u2019t in the correct format.");
                }
            }
            EXPECT_EQ(readText(f.codex.fileURL()), c.text) << c.what;
            EXPECT_FALSE(f.hasBackup(f.codex)) << c.what;
        }
    }
    // An unused event of any shape is not ours to judge.
    Fixture f;
    writeText(f.codex.fileURL(), R"({"hooks":{"Other":3}})");
    EXPECT_NO_THROW(f.codex.remove());
    EXPECT_TRUE(f.codex.install());
    EXPECT_EQ(f.json(f.codex)["hooks"]["Other"], 3);
}

TEST(AgentHooksTest, PermissionsAndLinks) {
    Fixture f;
    writeText(f.codex.fileURL(), R"({"secret":"x"})");
    chmod(f.codex.fileURL().c_str(), 0600);
    ASSERT_TRUE(f.codex.install());
    EXPECT_EQ(modeOf(f.codex.fileURL()), 0600u);
    EXPECT_EQ(modeOf(f.codex.backupURL()), 0600u);

    // A linked settings file is replaced at its target; the link stays.
    const std::string real = f.home / "dotfiles/claude.json";
    writeText(real, R"({"theme":"dark"})");
    chmod(real.c_str(), 0640);
    fs::create_directories(f.home / ".claude");
    fs::create_symlink(real, f.claude.fileURL());
    ASSERT_TRUE(f.claude.install());
    EXPECT_TRUE(fs::is_symlink(f.claude.fileURL()));
    EXPECT_EQ(Json::parse(readText(real))["theme"], "dark");
    EXPECT_TRUE(f.claude.isInstalled());
    EXPECT_EQ(modeOf(real), 0640u);
    EXPECT_EQ(readText(f.claude.backupURL()), R"({"theme":"dark"})");
    EXPECT_FALSE(fs::is_symlink(f.claude.backupURL()));
}

TEST(AgentHooksTest, AChangeMadeMeanwhileIsNotLost) {
    Fixture f;
    writeText(f.codex.fileURL(), R"({"a":1})");
    AgentHooks hooks = f.codex;
    int calls = 0;
    hooks.beforeReplace = [&] {
        if (calls++ == 0) writeText(f.codex.fileURL(), R"({"a":1,"agent":"wrote this"})");
    };
    ASSERT_TRUE(hooks.install());
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(f.json(f.codex)["agent"], "wrote this");
    EXPECT_TRUE(f.codex.isInstalled());
    EXPECT_EQ(readText(f.codex.backupURL()), R"({"a":1,"agent":"wrote this"})");

    // A file that keeps changing: give up without writing, and leave no temporary file behind.
    int n = 0;
    auto withHooks = [](int k) { return Json({{"hooks", codexHooks()}, {"n", k}}).dump(); };
    hooks.beforeReplace = [&] { writeText(f.codex.fileURL(), withHooks(++n)); };
    try {
        hooks.remove();
        ADD_FAILURE() << "remove did not fail";
    } catch (const AgentHooks::Error& e) {
        EXPECT_EQ(e.kind, AgentHooks::Error::Kind::changedMeanwhile);
    }
    EXPECT_EQ(readText(f.codex.fileURL()), withHooks(2));
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(f.home / ".codex"))
        files += entry.is_regular_file();
    EXPECT_EQ(files, 2u); // the file and its backup

    // A file that appears while the first one is written is never overwritten.
    AgentHooks claude = f.claude;
    int created = 0;
    claude.beforeReplace = [&] {
        if (created++ == 0) writeText(f.claude.fileURL(), R"({"mine":true})");
    };
    ASSERT_TRUE(claude.install());
    EXPECT_EQ(f.json(f.claude)["mine"], true);
    EXPECT_TRUE(f.claude.isInstalled());
}

// Random and mutated files: nothing crashes, a failing operation leaves the file byte for byte as it was,
// a successful install leaves the hooks installed and a successful remove leaves no marked handler.
TEST(AgentHooksTest, FuzzedFiles) {
    std::mt19937 random(2024);
    const std::vector<std::string> seeds = {
        Json({{"hooks", codexHooks()}}).dump(),
        Json({{"hooks", codexHooks()}, {"x", {1, 2.5, nullptr, "s"}}}).dump(1),
        R"({"hooks":{"Stop":[{"hooks":[{"command":"velaquor://x"}]},{"matcher":""}],"Other":[{"hooks":5}]}})",
        R"({"a":{"b":[true,false,null,-0,1e10,"\u00e9\/"]}})",
    };
    const std::string alphabet = "{}[]\":,0123456789.-eEtrufalsn \\/quor:/velaquorhooksStop\xC3\xA9";
    const std::vector<std::string> fragments = {
        "\"hooks\"",        "\"Stop\"",       "[", "{", "\"command\":\"quor://\"", "null",
        "\"matcher\":\"\"", "\"async\":true", ","};
    for (int round = 0; round < 1500; ++round) {
        std::string text = seeds[random() % seeds.size()];
        const int edits = static_cast<int>(random() % 5);
        for (int e = 0; e < edits; ++e) {
            const size_t at = text.empty() ? 0 : random() % text.size();
            switch (random() % 4) {
            case 0:
                text.insert(at, 1, alphabet[random() % alphabet.size()]);
                break;
            case 1:
                if (!text.empty()) text.erase(at, 1 + random() % 3);
                break;
            case 2:
                text.insert(at, fragments[random() % fragments.size()]);
                break;
            default:
                if (!text.empty()) text[at] = alphabet[random() % alphabet.size()];
                break;
            }
        }
        Fixture f;
        writeText(f.codex.fileURL(), text);
        (void)f.codex.isInstalled();
        (void)f.codex.needsUpdate();
        const bool doInstall = random() % 2 == 0;
        try {
            if (doInstall) {
                f.codex.install();
                EXPECT_TRUE(f.codex.isInstalled()) << text;
            } else {
                f.codex.remove();
                const std::string after = readText(f.codex.fileURL());
                EXPECT_EQ(markedHandlers(Json::parse(after)), 0u) << text;
            }
        } catch (const AgentHooks::Error&) {
            EXPECT_EQ(readText(f.codex.fileURL()), text);
        }
    }
}

} // namespace

namespace {

// Runs fn on another thread; a call stuck opening the named pipe at `pipe` is released (by opening it for
// writing) and reported instead of hanging the suite.
template <typename Fn> void withoutBlocking(const std::string& pipe, Fn fn) {
    auto done = std::async(std::launch::async, fn);
    if (done.wait_for(std::chrono::seconds(10)) == std::future_status::ready) return done.get();
    ADD_FAILURE() << "blocked on the named pipe";
    while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
    }
    done.get();
}

} // namespace

TEST(AgentHooksTest, ANamedPipeIsRefusedUnreadAndNeverWaitedOn) {
    Fixture f;
    fs::create_directories(f.home / ".codex");
    ASSERT_EQ(mkfifo(f.codex.fileURL().c_str(), 0600), 0);
    withoutBlocking(f.codex.fileURL(), [&] {
        EXPECT_FALSE(f.codex.isInstalled());
        EXPECT_FALSE(f.codex.needsUpdate());
        for (int op = 0; op < 2; ++op) {
            try {
                if (op == 0)
                    f.codex.install();
                else
                    f.codex.remove();
                ADD_FAILURE() << "did not fail";
            } catch (const AgentHooks::Error& e) {
                EXPECT_EQ(e.kind, AgentHooks::Error::Kind::read);
                EXPECT_STREQ(e.what(),
                             "The file \u201chooks.json\u201d couldn\u2019t be read: it is a named pipe, "
                             "not a regular file");
            }
        }
    });
    EXPECT_TRUE(fs::is_fifo(f.codex.fileURL()));
    EXPECT_FALSE(f.hasBackup(f.codex));
    EXPECT_EQ(std::distance(fs::directory_iterator(f.home / ".codex"), fs::directory_iterator()), 1);
}

TEST(AgentHooksTest, BrokenLinksAndAFileWhereTheFolderShouldBe) {
    // A dangling link names the file to create; the link stays.
    {
        Fixture f;
        fs::create_directories(f.home / ".codex");
        fs::create_directories(f.home / "dotfiles");
        fs::create_symlink(f.home / "dotfiles/codex-hooks.json", f.codex.fileURL());
        ASSERT_TRUE(f.codex.install());
        EXPECT_TRUE(fs::is_symlink(f.codex.fileURL()));
        EXPECT_EQ(Json::parse(readText(f.home / "dotfiles/codex-hooks.json")),
                  Json({{"hooks", codexHooks()}}));
        EXPECT_EQ(modeOf(f.home / "dotfiles/codex-hooks.json"), 0600u);
        EXPECT_TRUE(f.codex.isInstalled());
        EXPECT_FALSE(f.hasBackup(f.codex));
    }
    // One into a folder that does not exist is reported as what it is, and nothing is made.
    {
        Fixture f;
        fs::create_directories(f.home / ".codex");
        fs::create_symlink(f.home / "gone/codex-hooks.json", f.codex.fileURL());
        try {
            f.codex.install();
            ADD_FAILURE() << "install did not fail";
        } catch (const AgentHooks::Error& e) {
            EXPECT_EQ(e.kind, AgentHooks::Error::Kind::write);
            EXPECT_EQ(std::string(e.what()),
                      "The file \u201chooks.json\u201d couldn\u2019t be saved: it is a broken "
                      "symbolic link to \u201c" +
                          (f.home / "gone/codex-hooks.json") + "\u201d, whose folder does not exist");
        }
        EXPECT_FALSE(fs::exists(f.home / "gone"));
        EXPECT_TRUE(fs::is_symlink(f.codex.fileURL()));
    }
    // ~/.claude a plain file: nothing to remove, nothing installed.
    {
        Fixture f;
        writeText(f.home / ".claude", "not a folder");
        EXPECT_NO_THROW(f.claude.remove());
        EXPECT_FALSE(f.claude.isInstalled());
        EXPECT_FALSE(f.claude.needsUpdate());
        EXPECT_EQ(readText(f.home / ".claude"), "not a folder");
    }
}
