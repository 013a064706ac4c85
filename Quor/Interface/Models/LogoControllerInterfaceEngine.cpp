/*
 * Joins the light engine and the shell's shared services into one snapshot for the interface.
 * Their change signals reach changeComing(), which posts one main-loop turn; that turn copies
 * everything through takeState() and then emits changed. What state() returns can therefore lag
 * behind a setter until the turn has run. Most setters hand over to the controller, while a few
 * write its field and the matching preference themselves. Some questions, such as previewLevel()
 * and flag(), bypass the snapshot and are answered on the spot.
 */
#include "Quor/Interface/Models/LogoControllerInterfaceEngine.h"

#include "Platform/Core/MainLoop.h"
#include "Platform/Core/Platform.h"
#include "Platform/Desktop/Application.h"
#include "Platform/Desktop/UrlOpener.h"
#include "Platform/Machine/SystemInfo.h"
#include "Platform/Machine/Tools.h"
#include "Platform/Preferences/Preferences.h"
#include "Quor/Hardware/LidColor.h"
#include "Quor/Hardware/LogoHardware.h"
#include "Quor/Interface/Models/LogoLab.h"
#include "Quor/Shell/Analytics.h"
#include "Quor/Shell/MenuIcon.h"
#include "Quor/Shell/ServiceSettings.h"
#include "Quor/Shell/Signup.h"
#include "Quor/Shell/Updater.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace quor {

LogoControllerInterfaceEngine::LogoControllerInterfaceEngine(std::shared_ptr<LogoController> controller)
    : controller_(std::move(controller)) {
    // One callback serves all the sources, so a burst of signals from different objects still ends
    // in a single new snapshot.
    auto coming = [this] { changeComing(); };
    connections_.push_back(controller_->objectWillChange.connect(coming));
    connections_.push_back(LogoShortcut::shared().objectWillChange.connect(coming));
    connections_.push_back(Analytics::shared().objectWillChange.connect(coming));
    connections_.push_back(MenuIcon::shared().objectWillChange.connect(coming));
    connections_.push_back(MenuVisibility::shared().objectWillChange.connect(coming));
    // The interface flags are bound to their keys: a write from anywhere redraws.
    connections_.push_back(platform::defaults().observeAny(coming));
    // Lid preview, agents panel and update banner: a demo run is told by its arguments, as the panel's
    // visibility is.
    if (auto* info = platform::services().systemInfo) {
        // Held in a local so that begin() and end() below belong to the same container. The match
        // is exact: "--demo=1" would not count.
        auto arguments = info->arguments();
        demo_ = std::find(arguments.begin(), arguments.end(), "--demo") != arguments.end();
    }
    watchUpdater();
    // Fills the snapshot before the constructor returns, so state() has real values without
    // waiting for a first signal. Nothing is emitted here.
    takeState();
}

// A turn already posted still runs after this object is gone. The shared flag makes it return
// before it touches any member.
LogoControllerInterfaceEngine::~LogoControllerInterfaceEngine() {
    *alive_ = false;
}

void LogoControllerInterfaceEngine::watchUpdater() {
    // The updater may not exist yet when this object is built, so takeState() tries again with
    // each snapshot. The flag keeps a later try from connecting a second time.
    if (watchingUpdater_ || !Updater::shared()) return;
    watchingUpdater_ = true;
    connections_.push_back(Updater::shared()->objectWillChange.connect([this] { changeComing(); }));
}

void LogoControllerInterfaceEngine::changeComing() {
    // A signal that comes while a turn is waiting needs no turn of its own, since the waiting one
    // reads the state after it. Three signals in a row give one takeState() and one changed.
    if (*pending_) return;
    *pending_ = true;
    // The two flags are captured as shared pointers of the turn's own, because reading them
    // through this would fail once the object is destroyed.
    platform::mainLoop().post([this, pending = pending_, alive = alive_] {
        if (!*alive) return;
        *pending = false;
        // The pending flag is already cleared here, so a signal raised by takeState() or by a
        // listener of changed posts a fresh turn instead of being lost. The snapshot comes before
        // the emit, so listeners read new values.
        takeState();
        changed.emit();
    });
}

// Overwrites the snapshot in place and does not emit changed, so whoever calls it directly must
// tell listeners themselves if they need to know.
void LogoControllerInterfaceEngine::takeState() {
    watchUpdater();
    const LogoController& c = *controller_;
    EngineState& s = state_;
    // Copied field by field: a new EngineState member needs its own line in this method, or the
    // interface goes on seeing its old value.
    s.backendName = c.backendName;
    s.canDimBelowScreen = c.canDimBelowScreen;
    s.logo = c.logo;
    s.screen = c.screen;
    s.effect = c.effect;
    s.testSecondsLeft = c.testSecondsLeft;
    s.hasLogo = c.hasLogo;
    s.logoOff = c.logoOff;
    s.quitWithLogoOff = c.quitWithLogoOff;
    s.logoResponding = c.logoResponding;
    s.fullRange = c.fullRange;
    s.measuring = c.measuring;
    s.pulsing = c.pulsing;
    s.lowPower = c.lowPower;
    s.agentsNeedingYou = c.agentsNeedingYou;
    s.workingAgents = c.workingAgents;
    s.agentPreview = c.agentPreview;
    s.musicListening = c.musicListening;
    s.musicStuck = c.musicStuck;
    s.musicIntensity = c.musicIntensity;
    s.musicStrobe = c.musicStrobe;
    s.fastFlashing = c.fastFlashing;
    s.classicMusic = c.classicMusic;
    s.musicBetaFeel = c.musicBetaFeel;
    s.musicBetaDark = c.musicBetaDark;
    s.micListening = c.micListening;
    s.breatheSpeed = c.breatheSpeed;
    s.claudeCodeConnected = c.claudeCodeConnected;
    s.codexConnected = c.codexConnected;
    s.codexHeard = c.codexHeard;
    s.openAtLogin = c.openAtLogin;
    s.ringOn = c.ringOn;
    s.batteryCharge = c.batteryCharge;
    s.litWithLidClosed = c.litWithLidClosed;
    s.closedOnPowerOnly = c.closedOnPowerOnly;
    s.closedMinutes = c.closedMinutes;
    s.closedLook = c.closedLook;
    s.followsScreen = c.followsScreen;
    s.screenLevel = c.screenLevel;
    s.lidClosed = c.lidClosed;
    s.directMusicNote = c.directMusicNote;
    s.screenDownConfirmed = c.screenDownConfirmed;
    s.sleepLightPreviewing = c.sleepLightPreviewing;
    s.curve = c.curve;

    // These are results of controller methods, frozen at this moment; they do not follow the
    // controller again until the next snapshot.
    s.isOn = c.isOn();
    s.look = c.look();
    s.light = c.light();
    s.agentsOn = c.agentsOn();
    s.canGlow = c.canGlow();
    s.pausedForLowPower = c.pausedForLowPower();
    s.darkWithScreen = c.darkWithScreen();
    s.followsBattery = c.followsBattery();
    s.brightness = c.brightness();
    s.agentState = c.agentState();
    s.lidClosedChoice = c.lidClosedChoice();

    s.shortcut = LogoShortcut::shared().shortcut;
    s.shortcutTaken = LogoShortcut::shared().taken;
    s.menuOpen = MenuVisibility::shared().open;
    s.menuIconHidden = MenuIcon::shared().hidden;
    s.usageSharing = Analytics::shared().sharing();
    s.usageAsked = Analytics::shared().asked();
    s.hasUpdater = Updater::shared() != nullptr;
    // Empty both without an updater and when it has no update to offer; hasUpdater above tells the
    // two cases apart.
    s.updateAvailable = Updater::shared() ? Updater::shared()->available.get() : std::nullopt;

    // Menu panel.
    s.matchingScreen = c.matchingScreen();
    s.firstSeen = platform::defaults().doubleFor("firstSeen");

    // Windows: the settings window, its General page and the shared window look.
    platform::SystemInfo* info = platform::hasServices() ? platform::services().systemInfo : nullptr;
    // Without services or system information, motion is not reduced, the system version is a
    // default one and the short version is empty.
    s.reduceMotion = info && info->reduceMotion();
    s.osVersion = info ? info->osVersion() : platform::OsVersion{};
    // Two things can be lacking, the key itself or a string under it; either way shortVersion ends
    // up empty.
    std::optional<platform::Value> version =
        info ? info->bundleInfo("CFBundleShortVersionString") : std::nullopt;
    s.shortVersion = version ? version->asString() : std::nullopt;

    // Lid preview, agents panel and update banner.
    s.demo = demo_;
    s.lidFinish = LidColor::current();

    // Settings pages.
    std::vector<Effect> offered = Effect::available();
    // The offered effects are asked for anew with each snapshot, so a change in them shows at the
    // next one.
    s.musicAvailable = std::find(offered.begin(), offered.end(), Effect(Effect::music)) != offered.end();
    s.hasLogoLab = logoLabScript().has_value();
}

bool LogoControllerInterfaceEngine::isDirect() const {
    // Asks about the music effect itself, not the one now chosen, so the answer does not depend on
    // the current effect.
    return Effect(Effect::music).isDirect();
}
bool LogoControllerInterfaceEngine::codexInstalled() const {
    return controller_->codexInstalled();
}

double LogoControllerInterfaceEngine::previewLevel() {
    double level = controller_->previewLevel();
    // Same rule as pictureLevel(): NaN or infinity becomes 0, and 1.2 becomes 1. Callers can count
    // on a value from 0 to 1.
    return std::isfinite(level) ? std::clamp(level, 0.0, 1.0) : 0.0;
}

bool LogoControllerInterfaceEngine::flag(const std::string& key) const {
    // Reads the preference itself, not the snapshot, so there is no wait for the next turn.
    return platform::defaults().boolFor(key);
}

void LogoControllerInterfaceEngine::setOn(bool on) {
    controller_->setOn(on);
}
void LogoControllerInterfaceEngine::setLogoTurnedOff(bool off) {
    controller_->setLogoTurnedOff(off);
}

void LogoControllerInterfaceEngine::setRingOn(bool on) {
    // The field is assigned directly, so saving the choice and refreshing fall to this method. The
    // refresh comes last, when the new value is in place.
    controller_->ringOn = on;
    platform::defaults().set("ringOn", on);
    controller_->refresh();
}

void LogoControllerInterfaceEngine::setEffect(Effect effect) {
    controller_->setEffect(effect);
}
void LogoControllerInterfaceEngine::setLogo(double level) {
    // A NaN or infinite level is dropped and the present one stays. Finite levels outside 0 to 1
    // are passed on unchanged.
    if (std::isfinite(level)) controller_->setLogo(level);
}
void LogoControllerInterfaceEngine::setScreen(double level) {
    if (std::isfinite(level)) controller_->setScreen(level);
}
void LogoControllerInterfaceEngine::refresh() {
    controller_->refresh();
}
void LogoControllerInterfaceEngine::quit() {
    controller_->quit();
}

void LogoControllerInterfaceEngine::askAboutOpenAtLogin() {
    controller_->askAboutOpenAtLogin();
}
void LogoControllerInterfaceEngine::setOpenAtLogin(bool on) {
    controller_->setOpenAtLogin(on);
}
void LogoControllerInterfaceEngine::setFullRange(bool on) {
    controller_->setFullRange(on);
}
void LogoControllerInterfaceEngine::setQuitWithLogoOff(EngineState::QuitWithLogoOff value) {
    controller_->setQuitWithLogoOff(value);
}
void LogoControllerInterfaceEngine::setBreatheSpeed(double speed) {
    controller_->setBreatheSpeed(speed);
}
void LogoControllerInterfaceEngine::setMusicStrobe(bool on) {
    controller_->setMusicStrobe(on);
}
void LogoControllerInterfaceEngine::setFastFlashing(bool on) {
    controller_->setFastFlashing(on);
}
void LogoControllerInterfaceEngine::setMusicIntensity(double value) {
    controller_->setMusicIntensity(value);
}
void LogoControllerInterfaceEngine::setMusicBetaFeel(double feel) {
    controller_->setMusicBetaFeel(feel);
}

void LogoControllerInterfaceEngine::setMusicBetaDark(bool on) {
    // The write can set off the preference observer, but the snapshot is taken on a later turn,
    // when the controller's field below has been set too.
    platform::defaults().set("musicBetaDark", on);
    controller_->musicBetaDark = on;
}

void LogoControllerInterfaceEngine::setLitWithLidClosed(bool on) {
    controller_->setLitWithLidClosed(on);
}
void LogoControllerInterfaceEngine::setLidClosed(EngineState::LidClosed choice) {
    controller_->setLidClosed(choice);
}
void LogoControllerInterfaceEngine::setClosedLook(quorkit::ClosedLook look) {
    controller_->setClosedLook(look);
}
void LogoControllerInterfaceEngine::setClosedMinutes(int minutes) {
    controller_->setClosedMinutes(minutes);
}

void LogoControllerInterfaceEngine::setClosedOnPowerOnly(bool on) {
    // The limits are checked last so that they are judged by the new choice. The stored key
    // differs from the field's name; changing it would lose choices already saved.
    controller_->closedOnPowerOnly = on;
    platform::defaults().set("litClosedOnPowerOnly", on);
    controller_->checkClosedLimits();
}

void LogoControllerInterfaceEngine::setFollowsScreen(bool on) {
    // Order matters: the following is synced once the field holds the new choice, and the refresh
    // then works from the synced state.
    controller_->followsScreen = on;
    platform::defaults().set("followsScreen", on);
    controller_->syncScreenFollow();
    controller_->refresh();
}

bool LogoControllerInterfaceEngine::turnOnSleepLight() {
    return controller_->turnOnSleepLight();
}
void LogoControllerInterfaceEngine::previewSleepLight() {
    controller_->previewSleepLight();
}

void LogoControllerInterfaceEngine::previewAgent(EngineState::AgentState state) {
    controller_->previewAgent(state);
}
void LogoControllerInterfaceEngine::setClaudeCodeConnected(bool on) {
    controller_->setClaudeCodeConnected(on);
}
void LogoControllerInterfaceEngine::setCodexConnected(bool on) {
    controller_->setCodexConnected(on);
}
bool LogoControllerInterfaceEngine::confirmDisconnect(const std::string& agent) {
    return controller_->confirmDisconnect(agent);
}

void LogoControllerInterfaceEngine::setShortcut(std::optional<Shortcut> shortcut) {
    LogoShortcut::shared().set(shortcut);
}
void LogoControllerInterfaceEngine::setUsageSharing(bool on) {
    Analytics::shared().setSharing(on);
}
// Works one way: the flag can be set to true here but not cleared.
void LogoControllerInterfaceEngine::setFlag(const std::string& key) {
    platform::defaults().set(key, true);
}

bool LogoControllerInterfaceEngine::openURL(const std::string& url) {
    platform::UrlOpener* opener = platform::hasServices() ? platform::services().urlOpener : nullptr;
    // False when there is no opener as well as when opening fails; the null test must stay first.
    return opener && opener->open(url);
}

// ---- Menu panel ----

void LogoControllerInterfaceEngine::applyMusicBetaFeel() {
    controller_->applyMusicBetaFeel();
}

// ---- Windows: the settings window and the hot-key recorder ----

void LogoControllerInterfaceEngine::setShortcutSuspended(bool suspended) {
    LogoShortcut& hotKey = LogoShortcut::shared();
    // The flag is set before registering, so that registerShortcut() runs with the new value. It
    // is called both on suspending and on resuming.
    hotKey.suspended = suspended;
    hotKey.registerShortcut();
}

void LogoControllerInterfaceEngine::setMenuBarShowsMode(bool on) {
    // Only the preference changes; the observer connected in the constructor brings the redraw.
    platform::defaults().set("menuBarShowsMode", on);
}

void LogoControllerInterfaceEngine::checkForUpdates() {
    Updater* updater = Updater::shared();
    if (!updater || !updater->controller()) return;
    // Activating first brings the application forward before the check can show anything.
    if (platform::Application* app = platform::services().application) app->activate();
    updater->controller()->checkForUpdates();
}

// ---- Lid preview, agents panel and update banner ----

void LogoControllerInterfaceEngine::clearAlert() {
    controller_->clearAlert();
}

// ---- What's-new, no-logo and sign-up windows ----

SupportFacts LogoControllerInterfaceEngine::supportFacts() const {
    // Gathered afresh on each call. Without system information the versions and model keep their
    // defaults, while the addresses and label below are filled in regardless.
    SupportFacts facts;
    if (platform::hasServices() && platform::services().systemInfo) {
        platform::SystemInfo& info = *platform::services().systemInfo;
        auto text = [&](const char* key) -> std::optional<std::string> {
            auto value = info.bundleInfo(key);
            return value ? value->asString() : std::nullopt;
        };
        facts.version = text("CFBundleShortVersionString");
        facts.build = text("CFBundleVersion");
        const platform::OsVersion os = info.osVersion();
        // A patch of 0 is left out: 14.2.0 reads "Version 14.2", and 14.2.1 reads "Version
        // 14.2.1".
        facts.osVersion = "Version " + std::to_string(os.major) + "." + std::to_string(os.minor) +
                          (os.patch ? "." + std::to_string(os.patch) : std::string());
        facts.model = LogoHardware::model();
    }
    facts.supportAddress = ServiceSettings::supportAddress();
    facts.siteAddress = ServiceSettings::productSite();
    facts.socialAddress = ServiceSettings::socialProfileURL();
    facts.socialLabel = ServiceSettings::socialProfileLabel();
    return facts;
}

void LogoControllerInterfaceEngine::countUsage(const std::string& counter) {
    Analytics::shared().count(counter);
}

void LogoControllerInterfaceEngine::setClassicMusic(bool on) {
    platform::defaults().set("classicMusic", on);
    controller_->classicMusic = on;
}

void LogoControllerInterfaceEngine::subscribeEmail(const std::string& email, std::function<void(bool)> done) {
    Signup::subscribe(email, std::move(done));
}

int LogoControllerInterfaceEngine::runAlert(const platform::AlertRequest& request) {
    platform::Alerts* alerts = platform::hasServices() ? platform::services().alerts : nullptr;
    // -1 means no alert could be shown, so callers must not take it for a button.
    return alerts ? alerts->runModal(request).button : -1;
}

bool LogoControllerInterfaceEngine::relaunch() {
    if (!platform::hasServices() || !platform::services().systemInfo || !platform::services().tools)
        return false;
    auto exe = platform::services().systemInfo->executablePath();
    if (!exe) return false;
    // True means only that the new process was started. This one keeps running until terminate()
    // is called separately.
    return platform::services().tools->spawn(*exe, {}).process != nullptr;
}

void LogoControllerInterfaceEngine::terminate() {
    if (platform::hasServices() && platform::services().application)
        platform::services().application->terminate();
}

std::optional<std::string> LogoControllerInterfaceEngine::logoLabScript() {
    // The outer optional tells whether the lookup was made, the inner one whether a script was
    // found. A miss is therefore remembered as well, for as long as this object lives. takeState()
    // asks during construction, so the lookup happens that early.
    if (!logoLab_) {
        platform::SystemInfo* info = platform::hasServices() ? platform::services().systemInfo : nullptr;
        logoLab_ = info ? LogoLab::find(*info) : std::nullopt;
    }
    return *logoLab_;
}

bool LogoControllerInterfaceEngine::runLogoLab() {
    auto script = logoLabScript();
    // The script is tested first, so nothing is started when none was found.
    if (!script || !platform::hasServices() || !platform::services().tools) return false;
    // Reports that the script was started, not how it ended.
    return platform::services().tools->spawn(*script, {}).process != nullptr;
}

} // namespace quor
