/*
 * Lets view models run against an engine that does no work, so a test can check what they asked
 * for and steer what they hear back. Commands append a line of text to one shared list, mostly
 * through the private note overloads, which turn the argument into text. Questions are answered
 * from public fields that the test sets beforehand, and some of them are recorded as well. State
 * travels the other way: the test edits the state object, then publish() emits the change signal
 * so that listeners read it again. Sign-up requests are the one delayed answer, since their
 * callbacks are kept until the test calls them.
 */
#pragma once

#include "Quor/Interface/Models/InterfaceEngine.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quor::testing {

// The interface's engine for view-model tests: a state the test fills in, answers it sets, and every call
// recorded by name (with its argument where it has one), in order. Operations change nothing by themselves;
// a test that wants the engine to take a change sets the state and calls publish().
class FakeInterfaceEngine : public InterfaceEngine {
public:
    // state() hands out a reference to this object, so an edit is visible to a reader at once;
    // publish() only tells listeners that it is time to look.
    EngineState current;
    // Calls without an argument are stored as the bare name, such as "refresh"; the others carry
    // it in parentheses, such as "setOn(true)". Tests compare this exact text, so a changed format
    // breaks their expectations.
    std::vector<std::string> calls;
    bool direct = true;
    bool codex = true;
    double level = 0.5;
    // Read by flag(), where a missing key counts as false. setFlag() only records its call and
    // writes nothing here, so a test that needs the flag to stick must put it in itself.
    std::map<std::string, bool> flags;
    bool disconnectAnswer = true;
    bool sleepLightAnswer = true;
    bool openAnswer = true;
    // What's-new, no-logo and sign-up windows.
    SupportFacts facts;
    // Returned by runAlert() for each alert until the test changes it. The call list keeps only
    // the alert's message, while `alerts` keeps the whole request for closer checks.
    int alertAnswer = 0;
    std::vector<platform::AlertRequest> alerts;
    // The sign-up requests' answers, in order; a test answers one by calling it.
    std::vector<std::function<void(bool)>> pendingSignups;
    // Drives two methods: logoLabScript() returns it, and runLogoLab() reports success only while
    // it holds a value.
    std::optional<std::string> logoLab;

    const EngineState& state() const override { return current; }
    void publish() { changed.emit(); }

    bool isDirect() const override { return direct; }
    // A const method cannot append to the call list, so the checks are counted in a mutable field
    // instead. Tests can then see how often the question was asked.
    bool codexInstalled() const override {
        ++codexChecks;
        return codex;
    }
    double previewLevel() override { return level; }
    bool flag(const std::string& key) const override {
        auto found = flags.find(key);
        return found != flags.end() && found->second;
    }
    mutable int codexChecks = 0;

    void setOn(bool on) override { note("setOn", on); }
    void setLogoTurnedOff(bool off) override { note("setLogoTurnedOff", off); }
    void setRingOn(bool on) override { note("setRingOn", on); }
    void setEffect(Effect effect) override {
        // Recorded by the effect's raw value, whereas the other enum arguments go through int and
        // appear as numbers.
        calls.push_back(std::string("setEffect(") + effect.rawValue() + ")");
    }
    void setLogo(double level) override { note("setLogo", level); }
    void setScreen(double level) override { note("setScreen", level); }
    void refresh() override { calls.push_back("refresh"); }
    void quit() override { calls.push_back("quit"); }

    void askAboutOpenAtLogin() override { calls.push_back("askAboutOpenAtLogin"); }
    void setOpenAtLogin(bool on) override { note("setOpenAtLogin", on); }
    void setFullRange(bool on) override { note("setFullRange", on); }
    void setQuitWithLogoOff(EngineState::QuitWithLogoOff value) override {
        // The cast picks the int overload of note, so the text holds the enumerator's number;
        // expected strings must follow if those values change.
        note("setQuitWithLogoOff", static_cast<int>(value));
    }
    void setBreatheSpeed(double speed) override { note("setBreatheSpeed", speed); }
    void setMusicStrobe(bool on) override { note("setMusicStrobe", on); }
    void setFastFlashing(bool on) override { note("setFastFlashing", on); }
    void setMusicIntensity(double value) override { note("setMusicIntensity", value); }
    void setMusicBetaFeel(double feel) override { note("setMusicBetaFeel", feel); }
    void setMusicBetaDark(bool on) override { note("setMusicBetaDark", on); }

    void setLitWithLidClosed(bool on) override { note("setLitWithLidClosed", on); }
    void setLidClosed(EngineState::LidClosed choice) override {
        note("setLidClosed", static_cast<int>(choice));
    }
    void setClosedLook(quorkit::ClosedLook look) override { note("setClosedLook", static_cast<int>(look)); }
    void setClosedMinutes(int minutes) override { note("setClosedMinutes", minutes); }
    void setClosedOnPowerOnly(bool on) override { note("setClosedOnPowerOnly", on); }
    void setFollowsScreen(bool on) override { note("setFollowsScreen", on); }
    bool turnOnSleepLight() override {
        calls.push_back("turnOnSleepLight");
        return sleepLightAnswer;
    }
    void previewSleepLight() override { calls.push_back("previewSleepLight"); }

    void previewAgent(EngineState::AgentState state) override {
        note("previewAgent", static_cast<int>(state));
    }
    void setClaudeCodeConnected(bool on) override { note("setClaudeCodeConnected", on); }
    void setCodexConnected(bool on) override { note("setCodexConnected", on); }
    bool confirmDisconnect(const std::string& agent) override {
        calls.push_back("confirmDisconnect(" + agent + ")");
        return disconnectAnswer;
    }

    void setShortcut(std::optional<Shortcut> shortcut) override {
        // Key code and modifiers are joined by a comma without a space, as in
        // "setShortcut(12,256)"; clearing the shortcut is recorded as "setShortcut(none)".
        calls.push_back(shortcut ? "setShortcut(" + std::to_string(shortcut->keyCode) + "," +
                                       std::to_string(shortcut->modifiers) + ")"
                                 : std::string("setShortcut(none)"));
    }
    void setUsageSharing(bool on) override { note("setUsageSharing", on); }
    void setFlag(const std::string& key) override { calls.push_back("setFlag(" + key + ")"); }
    bool openURL(const std::string& url) override {
        calls.push_back("openURL(" + url + ")");
        return openAnswer;
    }

    // ---- Menu panel ----
    void applyMusicBetaFeel() override { calls.push_back("applyMusicBetaFeel"); }

    // Windows: the settings window and the hot-key recorder.
    void setShortcutSuspended(bool suspended) override { note("setShortcutSuspended", suspended); }
    void setMenuBarShowsMode(bool on) override { note("setMenuBarShowsMode", on); }
    void checkForUpdates() override { calls.push_back("checkForUpdates"); }

    // Lid preview, agents panel and update banner.
    void clearAlert() override { calls.push_back("clearAlert"); }

    SupportFacts supportFacts() const override { return facts; }
    void countUsage(const std::string& counter) override { calls.push_back("countUsage(" + counter + ")"); }
    void setClassicMusic(bool on) override { note("setClassicMusic", on); }
    void subscribeEmail(const std::string& email, std::function<void(bool)> done) override {
        calls.push_back("subscribeEmail(" + email + ")");
        // Nothing is answered here, so a test can look at the waiting state first. Entries stay in
        // the list after being called, which keeps index n on the n-th request.
        pendingSignups.push_back(std::move(done));
    }
    int runAlert(const platform::AlertRequest& request) override {
        calls.push_back("runAlert(" + request.message + ")");
        alerts.push_back(request);
        return alertAnswer;
    }
    bool relaunch() override {
        calls.push_back("relaunch");
        return true;
    }
    void terminate() override { calls.push_back("terminate"); }
    std::optional<std::string> logoLabScript() override { return logoLab; }
    bool runLogoLab() override {
        calls.push_back("runLogoLab");
        return logoLab.has_value();
    }

private:
    // Overload resolution picks the format from the argument's type. A string literal passed here
    // would convert to bool and be recorded as "true", which is why methods with text arguments
    // build their entry themselves.
    void note(const char* name, bool value) {
        calls.push_back(std::string(name) + "(" + (value ? "true" : "false") + ")");
    }
    void note(const char* name, int value) {
        calls.push_back(std::string(name) + "(" + std::to_string(value) + ")");
    }
    void note(const char* name, double value) {
        // std::to_string writes six decimals, so setLogo(0.5) is recorded as "setLogo(0.500000)".
        calls.push_back(std::string(name) + "(" + std::to_string(value) + ")");
    }
};

} // namespace quor::testing
