// The no-logo window's logic, and the look-up of the developer script that adds the Logo Lab row.
#include "Quor/Interface/Models/LogoControllerInterfaceEngine.h"
#include "Quor/Interface/Models/LogoLab.h"
#include "Quor/Interface/Models/NoLogo.h"
#include "Quor/Interface/Models/SupportMail.h"
#include "tests/Quor/Engine/EngineTesting.h"
#include "tests/support/FakeInterfaceEngine.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestPlatform.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

using Calls = std::vector<std::string>;

// Runs the window's model against the fake engine, with the facts that its texts, links and mail
// are built from.
class NoLogoWindow : public ::testing::Test {
protected:
    NoLogoWindow() {
        engine.facts.model = "Mac17,10";
        engine.facts.supportAddress = "help@example.com";
        engine.facts.siteAddress = "https://example.com";
        engine.facts.version = "1.2";
        engine.facts.osVersion = "Version 15.1";
    }
    quor::testing::FakeInterfaceEngine engine;
    // Must stay below the engine, since members are built in declaration order and the model is
    // made from it. The constructor body fills in the facts afterwards, and the model still sees
    // them because it reads them when called.
    quor::NoLogoModel model{engine};
};

// The order carries meaning. The flag is stored before the relaunch so that it is there when the
// new instance starts, and terminate comes last because nothing can be relied on to run after it.
TEST_F(NoLogoWindow, UseAnywayAsksThenRemembersMailsRelaunchesAndQuitsInThatOrder) {
    // The answer is the index of the pressed button: 0 is Use Anyway and 1 is Cancel.
    engine.alertAnswer = 0;
    model.useAnyway();
    // Stops the test if no alert was shown, because the next line reads the first entry.
    ASSERT_EQ(engine.alerts.size(), 1u);
    EXPECT_EQ(engine.alerts[0].buttons, (std::vector<std::string>{"Use Anyway", "Cancel"}));
    EXPECT_EQ(engine.calls,
              (Calls{"runAlert(Use Velaquor anyway?)", "setFlag(logoUseAnyway)",
                     "openURL(" + quor::HelpEmail::url(engine.facts) + ")", "relaunch", "terminate"}));
}

TEST_F(NoLogoWindow, CancelOrAClosedAlertChangesNothing) {
    // 1 is the Cancel button and -1 an alert closed without a choice. Only 0 may go further, so a
    // check for "not Cancel" would wrongly accept -1.
    for (int answer : {1, -1}) {
        // Both answers run on the same engine, so the calls of the first round have to go before
        // the second is compared.
        engine.calls.clear();
        engine.alertAnswer = answer;
        model.useAnyway();
        EXPECT_EQ(engine.calls, (Calls{"runAlert(Use Velaquor anyway?)"})) << answer;
    }
}

// The button is withheld for models recognised as lacking the LED, so doubt counts in favour of
// offering it: an empty name and an unfamiliar one both get the button. The number after the comma
// matters, as Mac18,1 is refused and Mac18,2 is not.
TEST_F(NoLogoWindow, TheLogoGlowsButtonIsOfferedOnlyForAModelNotKnownToLackTheLED) {
    const struct {
        const char* model;
        bool offered;
    } cases[] = {{"Mac17,10", true}, {"Mac17,9", false}, {"MacBookPro18,1", false}, {"Mac18,1", false},
                 {"Mac18,2", true},  {"", true},         {"Gadget1,1", true}};
    for (const auto& c : cases) {
        // The model object is kept while the fact changes, so the answer has to be worked out
        // afresh at each call.
        engine.facts.model = c.model;
        EXPECT_EQ(model.offersLogoGlows(), c.offered) << c.model;
    }
    EXPECT_EQ(model.logoGlowsHelp(), "Use Velaquor anyway, and email help@example.com with this Mac's model");
}

TEST_F(NoLogoWindow, TheLinksOpenThroughTheEngine) {
    // An absent social address hides the link. The label has its own fallback: kSocialLabel is
    // used until the facts supply one, even when an address is already there.
    EXPECT_FALSE(model.showsSocial());
    engine.facts.socialAddress = "https://social.example/@maker";
    EXPECT_TRUE(model.showsSocial());
    EXPECT_EQ(model.socialLabel(), quor::NoLogoModel::kSocialLabel);
    engine.facts.socialLabel = "@maker";
    EXPECT_EQ(model.socialLabel(), "@maker");
    model.openSupported();
    model.openSocial();
    // Quitting goes straight to terminate, with no alert and no flag stored.
    model.quit();
    EXPECT_EQ(engine.calls, (Calls{"openURL(https://example.com/which-macbooks-have-a-glowing-logo)",
                                   "openURL(https://social.example/@maker)", "terminate"}));
}

TEST(LogoLabScript, TheResourceFolderIsBesideTheInstallsBinFolderAndNeverRelative) {
    std::set<std::string> files = {"/opt/velaquor/share/velaquor/logo-lab.command"};
    // The file test is passed in, so the look-up works on this pretend set of paths and the disk
    // doesn't matter.
    auto isFile = [&](const std::string& path) { return files.count(path) > 0; };
    // The executable's name and its bin folder are dropped, and the fixed path is added to what
    // remains: /opt/velaquor/bin/Velaquor leads to /opt/velaquor and then to
    // share/velaquor/logo-lab.command.
    EXPECT_EQ(quor::LogoLab::inResourceFolder("/opt/velaquor/bin/Velaquor", isFile),
              "/opt/velaquor/share/velaquor/logo-lab.command");
    // The same steps lead to a path under /usr/share, which is not in the set. A well-formed path
    // alone is not enough; the file must exist.
    EXPECT_EQ(quor::LogoLab::inResourceFolder("/usr/bin/Velaquor", isFile), std::nullopt);
    // A relative path would be read against the current directory.
    files.insert("share/velaquor/logo-lab.command");
    // With both relative spellings present in the set, an empty result has to come from refusing
    // the relative path and not from a missing file.
    files.insert("../share/velaquor/logo-lab.command");
    EXPECT_EQ(quor::LogoLab::inResourceFolder("bin/Velaquor", isFile), std::nullopt);
    EXPECT_EQ(quor::LogoLab::inResourceFolder("Velaquor", isFile), std::nullopt);
    EXPECT_EQ(quor::LogoLab::inResourceFolder("", isFile), std::nullopt);
}

class LogoLabInstall : public ::testing::Test {
protected:
    LogoLabInstall() {
        enginetest::notFirstRun();
        enginetest::withoutSound(tp);
    }
    // Writes a tiny script, making its folders first, and returns the path. The stream is a
    // temporary that closes at the end of its statement, so the file is complete before the caller
    // uses it.
    std::string script(const std::string& where) {
        std::filesystem::create_directories(std::filesystem::path(where).parent_path());
        std::ofstream(where) << "#!/bin/sh\n";
        return where;
    }
    platform::testing::TestPlatform tp;
    platform::testing::TempFolder folder;
};

TEST_F(LogoLabInstall, TheEngineLooksOnceAndRunsTheScriptOnlyWhenAsked) {
    const std::string bundled = script(folder.path() + "/Resources/logo-lab.command");
    tp.mac.setBundleResource("logo-lab.command", bundled);
    auto controller = quor::LogoController::make();
    quor::LogoControllerInterfaceEngine engine(controller);
    // Counted once the engine exists, so that anything started while it was being made doesn't
    // disturb the comparison.
    const size_t spawnsBefore = tp.mac.spawnRequests().size();
    EXPECT_EQ(engine.logoLabScript(), bundled);
    // Looked up once: a script that goes away later still names the row's script, and one that appears later
    // is not seen.
    tp.mac.setBundleResource("logo-lab.command", std::nullopt);
    EXPECT_EQ(engine.logoLabScript(), bundled);
    EXPECT_EQ(tp.mac.spawnRequests().size(), spawnsBefore) << "looking up runs nothing";
    // The bundle no longer names the script, so this run has to use the path remembered from the
    // first look-up.
    engine.runLogoLab();
    // A hard stop, because reading the last request of an empty list would be undefined.
    ASSERT_EQ(tp.mac.spawnRequests().size(), spawnsBefore + 1);
    EXPECT_EQ(tp.mac.spawnRequests().back().executable, bundled);
    EXPECT_TRUE(tp.mac.spawnRequests().back().arguments.empty());
    tp.loop.runPending();
}

TEST_F(LogoLabInstall, WithoutAScriptThereIsNoRowAndNothingRuns) {
    // A script in the current directory or a bundled name that is not a file counts for nothing.
    const auto cwd = std::filesystem::current_path();
    // The current directory belongs to the whole process, so it is put back at the end. The checks
    // in between don't leave the test early, which means that line is reached even when one fails.
    std::filesystem::current_path(folder.path());
    script(folder.path() + "/logo-lab.command");
    tp.mac.setBundleResource("logo-lab.command", "logo-lab.command");
    auto controller = quor::LogoController::make();
    quor::LogoControllerInterfaceEngine engine(controller);
    EXPECT_EQ(engine.logoLabScript(), std::nullopt);
    const size_t spawnsBefore = tp.mac.spawnRequests().size();
    // False tells the caller that nothing was started; the unchanged count confirms it.
    EXPECT_FALSE(engine.runLogoLab());
    EXPECT_EQ(tp.mac.spawnRequests().size(), spawnsBefore);
    std::filesystem::current_path(cwd);
    tp.loop.runPending();
}

TEST_F(LogoLabInstall, TheApplicationsEngineRelaunchesItsOwnExecutableAndNamesItsFacts) {
    tp.mac.setModel("Mac17,10");
    tp.mac.setOsVersion({15, 1, 0});
    auto controller = quor::LogoController::make();
    quor::LogoControllerInterfaceEngine engine(controller);
    EXPECT_TRUE(engine.relaunch());
    ASSERT_FALSE(tp.mac.spawnRequests().empty());
    EXPECT_EQ(tp.mac.spawnRequests().back().executable, tp.mac.executablePath());
    EXPECT_TRUE(tp.mac.spawnRequests().back().arguments.empty()) << "a fresh instance, as a person starts it";

    const quor::SupportFacts facts = engine.supportFacts();
    EXPECT_EQ(facts.model, "Mac17,10");
    // The system version 15.1.0 is written without its zero patch number.
    EXPECT_EQ(facts.osVersion, "Version 15.1");
    EXPECT_EQ(facts.version, tp.mac.bundleInfo("CFBundleShortVersionString")->asString());
    // The simulated application counts the request instead of ending the process, so the test can
    // go on and check it.
    engine.terminate();
    EXPECT_EQ(tp.application.terminations, 1);
    tp.loop.runPending();
}

} // namespace
