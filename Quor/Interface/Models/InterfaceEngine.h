#pragma once

#include "Platform/Core/Signal.h"
#include "Platform/Desktop/Alerts.h"
#include "Platform/Machine/SystemInfo.h"
#include "Quor/Engine/Effects.h"
#include "Quor/Engine/LogoController.h"
#include "Quor/Shell/LogoShortcut.h"
#include "QuorKit/ClosedLook.h"
#include "QuorKit/LidFinish.h"
#include "QuorKit/ResponseCurve.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quor {

// Everything the panel and the windows show, as one value: the engine's published values and summaries, and
// the few service values beside them (hot key, usage report, updater, menu icon, panel visibility). A view
// model reads only this, so a test fills one in and needs no engine.
struct EngineState {
    using Look = LogoController::Look;
    using Light = LogoController::Light;
    using AgentState = LogoController::AgentState;
    using QuitWithLogoOff = LogoController::QuitWithLogoOff;
    using LidClosed = LogoController::LidClosed;

    // ---- The engine's published values ----
    std::string backendName;
    bool canDimBelowScreen = false;
    double logo = 1.0;
    double screen = 0.5;
    Effect effect = Effect::steady;
    std::optional<int> testSecondsLeft;
    bool hasLogo = false;
    bool logoOff = false;
    QuitWithLogoOff quitWithLogoOff = QuitWithLogoOff::ask;
    bool logoResponding = true;
    bool fullRange = false;
    bool measuring = false;
    bool pulsing = false;
    bool lowPower = false;
    std::vector<std::string> agentsNeedingYou;
    std::vector<std::string> workingAgents;
    std::optional<AgentState> agentPreview;
    std::optional<bool> musicListening;
    bool musicStuck = false;
    double musicIntensity = 0.5;
    bool musicStrobe = false;
    bool fastFlashing = false;
    bool classicMusic = false;
    double musicBetaFeel = 0.5;
    bool musicBetaDark = false;
    std::optional<bool> micListening;
    double breatheSpeed = Effect::defaultBreatheSpeed;
    bool claudeCodeConnected = false;
    bool codexConnected = false;
    bool codexHeard = false;
    bool openAtLogin = false;
    bool ringOn = true;
    std::optional<double> batteryCharge;
    bool litWithLidClosed = false;
    bool closedOnPowerOnly = false;
    int closedMinutes = 30;
    quorkit::ClosedLook closedLook = quorkit::ClosedLook::same;
    bool followsScreen = false;
    std::optional<double> screenLevel;
    bool lidClosed = false;
    std::string directMusicNote = "off";
    bool screenDownConfirmed = false;
    bool sleepLightPreviewing = false;
    std::optional<quorkit::ResponseCurve> curve;

    // ---- The engine's summaries, computed when the value was taken ----
    bool isOn = true;
    Look look = Look::effect;
    Light light = Light::steady;
    bool agentsOn = false;
    bool canGlow = true;
    bool pausedForLowPower = false;
    bool darkWithScreen = false;
    bool followsBattery = false;
    double brightness = 1.0;
    AgentState agentState = AgentState::waiting;
    LidClosed lidClosedChoice = LidClosed::off;

    // ---- Services beside the engine ----
    // The global hot key, and whether another program holds it.
    std::optional<Shortcut> shortcut = Shortcut::standard();
    bool shortcutTaken = false;
    // The drop-down panel is open (a demo run counts as open).
    bool menuOpen = false;
    // The status item is hidden by the desktop.
    bool menuIconHidden = false;
    // The usage report: sharing on, and whether the user was asked.
    bool usageSharing = false;
    bool usageAsked = false;
    // The version an update offers, while one waits.
    std::optional<std::string> updateAvailable;
    // Whether this run has an updater at all.
    bool hasUpdater = false;

    // ---- Menu panel: the level block's screen form and the e-mail nudge's start ----
    // The light follows the screen now (screen follow on, a Mac with the logo, not the battery mode).
    bool matchingScreen = false;
    // When the application first ran here, seconds since 1970 ("firstSeen"); 0 when unknown.
    double firstSeen = 0;

    // ---- Windows: the settings window, its General page and the shared window look ----
    // The accessibility setting that asks for still pictures: windows then resize at once.
    bool reduceMotion = false;
    // The running system's version (the badge style, the hidden-icon wording).
    platform::OsVersion osVersion{15, 0, 0};
    // The bundle's short version string; nothing when it is missing or not text.
    std::optional<std::string> shortVersion;

    // ---- Lid preview, agents panel and update banner ----
    // A "--demo" run: the lid pictures show a plain disc on a space-black lid.
    bool demo = false;
    // This Mac's lid finish, decided once for the run.
    quorkit::LidFinish lidFinish = quorkit::LidFinish::spaceBlack;

    // ---- Settings pages: Logo, Music and Agents ----
    // The music mode is offered on this system (it needs the system-audio tap).
    bool musicAvailable = true;
    // The install's resource folder holds the Logo Lab script (looked up once a run).
    bool hasLogoLab = false;
};

// What's-new, no-logo and sign-up windows: what the support mails and the product site's links are made of.
struct SupportFacts {
    // The bundle's "CFBundleShortVersionString" and "CFBundleVersion", when they are text.
    std::optional<std::string> version;
    std::optional<std::string> build;
    // The operating system's version, as a person reads it ("Version 14.2.1").
    std::string osVersion;
    // The model identifier ("Mac17,10"); empty when unreadable.
    std::string model;
    // The support mail address, the product site's base address ("https://host"), and the maker's
    // social-media profile with its link's label; each empty when not set.
    std::string supportAddress;
    std::string siteAddress;
    std::string socialAddress;
    std::string socialLabel;
};

// The one object the panel and the windows talk to: the current state, one change signal a loop turn however
// many values changed, and the operations the controls call. The application's is made over the light engine
// and the shell's services (LogoControllerInterfaceEngine); tests use a fake that records the calls. Main
// thread only. An operation may open a modal alert whose nested loop delivers `changed` before it returns.
class InterfaceEngine {
public:
    virtual ~InterfaceEngine() = default;

    virtual const EngineState& state() const = 0;
    // Sent on a later turn after one or more values changed, once for all of them.
    platform::Signal<> changed;

    // ---- Reads that ask anew each time (a preference, the file system, the LED) ----
    // The music mode drives the LED itself (not the classic look).
    virtual bool isDirect() const = 0;
    // The Codex settings folder exists: a file-system check, so a view asks once per redraw.
    virtual bool codexInstalled() const = 0;
    // The light's level now, 0...1, for the lid picture; never NaN.
    virtual double previewLevel() = 0;
    // An interface flag of the application's preferences ("sleepLightNoteDone", "welcomed", ...): absent is
    // false.
    virtual bool flag(const std::string& key) const = 0;

    // ---- On, off and the mode ----
    virtual void setOn(bool on) = 0;
    virtual void setLogoTurnedOff(bool off) = 0;
    // The screen-edge glow's switch on a Mac without the logo: stores "ringOn" and refreshes.
    virtual void setRingOn(bool on) = 0;
    virtual void setEffect(Effect effect) = 0;
    virtual void setLogo(double level) = 0;
    virtual void setScreen(double level) = 0;
    virtual void refresh() = 0;
    virtual void quit() = 0;

    // ---- Settings actions (each may ask first; a refusal republishes the old value) ----
    virtual void askAboutOpenAtLogin() = 0;
    virtual void setOpenAtLogin(bool on) = 0;
    virtual void setFullRange(bool on) = 0;
    virtual void setQuitWithLogoOff(EngineState::QuitWithLogoOff value) = 0;
    virtual void setBreatheSpeed(double speed) = 0;
    virtual void setMusicStrobe(bool on) = 0;
    virtual void setFastFlashing(bool on) = 0;
    virtual void setMusicIntensity(double value) = 0;
    virtual void setMusicBetaFeel(double feel) = 0;
    // Stores "musicBetaDark" and republishes it.
    virtual void setMusicBetaDark(bool on) = 0;

    // ---- Lid-closed light and screen follow ----
    virtual void setLitWithLidClosed(bool on) = 0;
    virtual void setLidClosed(EngineState::LidClosed choice) = 0;
    virtual void setClosedLook(quorkit::ClosedLook look) = 0;
    virtual void setClosedMinutes(int minutes) = 0;
    // Stores "litClosedOnPowerOnly", then lets the lid-closed guard look again.
    virtual void setClosedOnPowerOnly(bool on) = 0;
    // Stores "followsScreen", then starts or stops following.
    virtual void setFollowsScreen(bool on) = 0;
    virtual bool turnOnSleepLight() = 0;
    virtual void previewSleepLight() = 0;

    // ---- Agents ----
    virtual void previewAgent(EngineState::AgentState state) = 0;
    virtual void setClaudeCodeConnected(bool on) = 0;
    virtual void setCodexConnected(bool on) = 0;
    virtual bool confirmDisconnect(const std::string& agent) = 0;

    // ---- Services beside the engine ----
    virtual void setShortcut(std::optional<Shortcut> shortcut) = 0;
    virtual void setUsageSharing(bool on) = 0;
    // Writes an interface flag as true (they go from absent to true once).
    virtual void setFlag(const std::string& key) = 0;
    // Opens a web page or mail draft in the user's application; false when nothing could be opened.
    virtual bool openURL(const std::string& url) = 0;

    // ---- Menu panel ----
    // Hands the current feel and "musicBetaDark" to a running direct music look.
    virtual void applyMusicBetaFeel() = 0;

    // ---- Windows: the settings window and the hot-key recorder ----
    // While suspended nothing is registered, so a recorder hears the combination it records; every change
    // drops the registration and registers the current combination again unless suspended.
    virtual void setShortcutSuspended(bool suspended) = 0;
    // Stores "menuBarShowsMode" (read back through flag()).
    virtual void setMenuBarShowsMode(bool on) = 0;
    // Brings the application to the front and asks the updater for a check with its own windows; nothing
    // without an updater or without its controller.
    virtual void checkForUpdates() = 0;

    // ---- Lid preview, agents panel and update banner ----
    // The user is back: ends the call-out of the agents waiting for them.
    virtual void clearAlert() = 0;

    // ---- What's-new, no-logo and sign-up windows ----
    virtual SupportFacts supportFacts() const = 0;
    // Adds one to a counter of today's usage bucket while sharing is on; never sends.
    virtual void countUsage(const std::string& counter) = 0;
    // Stores "classicMusic" and publishes it.
    virtual void setClassicMusic(bool on) = 0;
    // Sends the address to the newsletter form. Returns at once; done runs exactly once, on a later turn,
    // with true when the sign-up was accepted.
    virtual void subscribeEmail(const std::string& email, std::function<void(bool)> done) = 0;
    // A modal alert with the application's icon: the chosen button's index, -1 when it closed without one.
    virtual int runAlert(const platform::AlertRequest& request) = 0;
    // Starts a fresh instance of the application; false when it could not be started.
    virtual bool relaunch() = 0;
    // Ends the application now, without the quit question.
    virtual void terminate() = 0;
    // The developer script "logo-lab.command" of the install, looked up once per engine; nullopt without one.
    virtual std::optional<std::string> logoLabScript() = 0;
    // Starts that script (only ever from a click); false without one or when it could not be started.
    virtual bool runLogoLab() = 0;
};

} // namespace quor
