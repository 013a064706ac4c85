/*
 * Runs the application's launch and turns outside URLs into calls of the light engine. The
 * constructor hooks four life-cycle events; willFinishLaunching() starts listening for URLs, and
 * didFinishLaunching() builds the rest and then handles a URL held meanwhile. A missing
 * statusPanel_ is the sign of the no-logo path, which handle() and reopen() both test. Callbacks
 * given to the application, the URL listener and the timers carry a token from life_ and do
 * nothing once this object is gone.
 */
#include "Quor/Shell/AppDelegate.h"

#include "Platform/Core/Platform.h"
#include "Platform/Desktop/ControlCenter.h"
#include "Platform/Desktop/LoginItems.h"
#include "Platform/Machine/SystemInfo.h"
#include "Platform/Preferences/Preferences.h"
#include "Quor/Hardware/LogoHardware.h"
#include "QuorKit/AlertURL.h"

#include <algorithm>
#include <cctype>

namespace quor {

namespace {

bool demoRun() {
    platform::SystemInfo* info = platform::services().systemInfo;
    if (!info) return false;
    auto arguments = info->arguments();
    return std::find(arguments.begin(), arguments.end(), "--demo") != arguments.end();
}

// Percent escapes decoded; nothing when one is malformed (such a URL has no components).
std::optional<std::string> decoded(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must lie inside the text: "%41" gives "A", while "%4" at the end or "%zz"
        // gives nothing. Checking them here also means std::stoi below is never handed text it
        // would throw on.
        if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(text[i + 2])))
            return std::nullopt;
        out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
        i += 2;
    }
    return out;
}

// The value of the first query item named exactly "on" of a URL whose host is "logo"; nothing when that item
// is missing or has no value (not even an empty one), or the query does not decode.
std::optional<std::string> logoSwitch(const std::string& url) {
    auto schemeEnd = url.find("://");
    if (schemeEnd == std::string::npos) return std::nullopt;
    auto hostStart = schemeEnd + 3;
    auto hostEnd = url.find_first_of("/?#", hostStart);
    std::string host =
        url.substr(hostStart, hostEnd == std::string::npos ? std::string::npos : hostEnd - hostStart);
    if (host != "logo") return std::nullopt;
    auto query = url.find('?', hostStart);
    if (query == std::string::npos) return std::nullopt;
    auto queryEnd = url.find('#', query);
    std::string items =
        url.substr(query + 1, queryEnd == std::string::npos ? std::string::npos : queryEnd - query - 1);
    size_t at = 0;
    // The <= lets an empty query or a trailing "&" yield one last empty item; at then moves past
    // the size and the loop ends.
    while (at <= items.size()) {
        size_t end = items.find('&', at);
        if (end == std::string::npos) end = items.size();
        std::string item = items.substr(at, end - at);
        auto equals = item.find('=');
        auto name = decoded(item.substr(0, equals));
        // An item without "=" gets an empty value here so that it does not count as malformed: in
        // "debug&on=1" the search goes on to the second item.
        auto value =
            equals == std::string::npos ? std::optional<std::string>("") : decoded(item.substr(equals + 1));
        if (!name || !value) return std::nullopt;
        if (*name == "on") {
            // A bare "on" gives nothing, whereas "on=" gives an empty text, which handle() takes
            // as off.
            if (equals == std::string::npos) return std::nullopt;
            return value;
        }
        at = end + 1;
    }
    return std::nullopt;
}

} // namespace

// The engine and parts.application must not be null, as they are used without a test; the other
// parts may be absent and are tested before use.
AppDelegate::AppDelegate(std::shared_ptr<ShellEngine> engine, Parts parts)
    : engine_(std::move(engine)), parts_(std::move(parts)) {
    using Event = platform::Application::Event;
    auto token = life_.token();
    auto& app = *parts_.application;
    app.on(Event::willFinishLaunching, [this, token] {
        if (token.alive()) willFinishLaunching();
    });
    app.on(Event::didFinishLaunching, [this, token] {
        if (token.alive()) didFinishLaunching();
    });
    app.on(Event::reopen, [this, token] {
        if (token.alive()) reopen();
    });
    app.on(Event::willTerminate, [this, token] {
        if (token.alive()) willTerminate();
    });
}

// Listening starts here rather than in didFinishLaunching(), so a URL that arrives during the
// launch is taken in and held.
void AppDelegate::willFinishLaunching() {
    if (!parts_.urls) return;
    auto token = life_.token();
    parts_.urls->listen(
        [this, token](const std::string& url) {
            if (token.alive()) handleURL(url);
        },
        [this, token] {
            if (token.alive()) reopen();
        });
}

void AppDelegate::handleURL(const std::string& url) {
    // Only something that reads as a URL with a scheme goes on; anything else is dropped without a word.
    if (url.empty() || url.find(':') == std::string::npos || url.find(':') == 0) return;
    // Before the launch is over there may be no status panel yet, and handle() would drop the URL;
    // holding it avoids that.
    if (launched_)
        handle(url);
    else
        linkDuringLaunch_ = url;
}

void AppDelegate::handle(const std::string& url) {
    // A Mac that took the no-logo path ignores every URL.
    if (!statusPanel_) return;
    // Any value but "1" switches off, the empty one included. When logoSwitch() finds nothing, the
    // URL is tried as an alert instead.
    if (auto on = logoSwitch(url)) {
        engine_->setOn(*on == "1");
        return;
    }
    auto alert = quorkit::AlertURL::parse(url);
    if (!alert) return;
    using Kind = quorkit::AlertURL::Kind;
    switch (alert->kind) {
    case Kind::working:
        // Working, active and alert need a sender and are ignored without one; only clear has a
        // meaning of its own when none is named.
        if (alert->from) engine_->agentWorking(*alert->from);
        break;
    case Kind::active:
        if (alert->from) engine_->agentActive(*alert->from);
        break;
    case Kind::alert:
        if (alert->from) engine_->raiseAlert(*alert->from, alert->stillWorking);
        break;
    case Kind::clear:
        if (alert->from) {
            engine_->agentFinished(*alert->from);
        } else {
            // Has to be read before stopAllWorking(), so that it tells whether an agent was
            // working when the URL came. refresh() runs only in that case, clearAlert() in both.
            bool someoneWorked = !engine_->workingAgents().empty();
            engine_->stopAllWorking();
            if (someoneWorked) engine_->refresh();
            engine_->clearAlert();
        }
        break;
    }
}

// A demo run counts as having the LED, so the full launch can run on a machine without one.
bool AppDelegate::ledGate() const {
    return LogoHardware::hasLogo() || demoRun();
}

void AppDelegate::didFinishLaunching() {
    parts_.application->setAccessoryPolicy();
    LogoHardware::noteLogo();
    if (!ledGate()) {
        // Without the LED the application has nothing to do at login, so its login item is
        // removed; the result is ignored.
        if (auto* items = platform::services().loginItems) (void)items->unregisterMain();
        if (parts_.windows) parts_.windows->showNoLogo(true);
        // The signals are blocked for the whole process, so without a reader they would never end it: they end
        // it as their default action would, with no engine to shut down.
        if (parts_.handleTermination) parts_.handleTermination([] {});
    } else {
        // Set only in this branch: from here on a non-null panel tells handle() and reopen() that
        // the full launch was taken.
        if (parts_.makeStatusPanel) statusPanel_ = parts_.makeStatusPanel();
        if (parts_.startUpdater) parts_.startUpdater();
        engine_->launch();
        // After engine_->launch(), so the stored state is the one the launched engine reports.
        publishControlState();
        if (parts_.hotKey) {
            // A weak pointer, so the stored action does not keep the engine alive; once the engine
            // is gone the key does nothing.
            std::weak_ptr<ShellEngine> weakEngine = engine_;
            parts_.hotKey->setAction([weakEngine] {
                auto engine = weakEngine.lock();
                if (engine && engine->hasLogo()) engine->setLogoTurnedOff(!engine->logoOff());
            });
            parts_.hotKey->start();
        }
        if (parts_.startUsageReport) parts_.startUsageReport();
        if (parts_.handleTermination) {
            std::weak_ptr<ShellEngine> weakEngine = engine_;
            parts_.handleTermination([weakEngine] {
                if (auto engine = weakEngine.lock()) engine->shutdown();
            });
        }
        showFirstWindow();
    }
    // Set on both paths before the held URL is handled, so later URLs go straight to handle(). On
    // the no-logo path the held one is dropped there.
    launched_ = true;
    if (auto link = std::exchange(linkDuringLaunch_, std::nullopt)) handle(*link);
}

void AppDelegate::publishControlState() {
    platform::defaults().set("controlLogoOn", !engine_->logoOff());
    platform::SystemInfo* info = platform::services().systemInfo;
    platform::ControlCenter* center = platform::services().controlCenter;
    // Systems from 26.0.0 on get the reload; on 15.5.0, or when either service is missing, only
    // the preference is stored.
    if (info && center && info->osVersion() >= platform::OsVersion{26, 0, 0})
        center->reloadControls(platform::controls::kLogoKind);
}

// Opens at most one thing, in order of priority: one of the two news windows, then the welcome
// menu, then settings. Both news questions are asked up front, so emailAskLaunched() is called
// even when the first news window is due. Settings are not considered after a start at login.
void AppDelegate::showFirstWindow() {
    bool hasLogo = engine_->hasLogo();
    bool whatsNew12 = parts_.windows && parts_.windows->whatsNew12Due(hasLogo);
    bool whatsNew = parts_.windows && parts_.windows->emailAskLaunched(hasLogo);
    if (whatsNew12) {
        parts_.windows->showWhatsNew12();
    } else if (whatsNew) {
        parts_.windows->showWhatsNew();
    } else if (!platform::defaults().boolFor("welcomed")) {
        showWelcomeMenu(kWelcomeTries);
    } else if (!parts_.application->launchedAtLogin()) {
        showSettingsIfIconHidden(kIconTries);
    }
}

// Starting from 5 tries at 0.6 seconds each, the last attempt comes about 3 seconds after the
// first call. "welcomed" is stored only once the panel has really been shown.
void AppDelegate::showWelcomeMenu(int tries) {
    auto token = life_.token();
    retries_.push_back(platform::mainLoop().after(kWelcomeDelay, [this, token, tries] {
        if (!token.alive()) return;
        if (statusPanel_ && statusPanel_->showPanel()) {
            platform::defaults().set("welcomed", true);
            return;
        }
        // The next launch tries again.
        if (tries >= 2) showWelcomeMenu(tries - 1);
    }));
}

// Checks up to three times, one second apart, and stops as soon as the icon shows. This gives a
// slow menu bar about three seconds before settings open in its place.
void AppDelegate::showSettingsIfIconHidden(int tries) {
    auto token = life_.token();
    retries_.push_back(platform::mainLoop().after(kIconDelay, [this, token, tries] {
        if (!token.alive()) return;
        if (!statusPanel_ || statusPanel_->iconIsShowing()) return;
        if (tries > 1) {
            showSettingsIfIconHidden(tries - 1);
            return;
        }
        if (parts_.menuIcon)
            parts_.menuIcon->update(true, [this, token] { return token.alive() && iconCheck(); });
        parts_.application->activate();
        if (parts_.windows) parts_.windows->showSettings();
    }));
}

// Handed to menuIcon->update() as a callback, which may run later; hence the token test around it
// and the panel test here.
bool AppDelegate::iconCheck() {
    return statusPanel_ && statusPanel_->renewItemIfHidden();
}

void AppDelegate::reopen() {
    if (!statusPanel_) {
        if (parts_.windows) parts_.windows->showNoLogo(true);
        return;
    }
    auto token = life_.token();
    if (parts_.menuIcon) {
        // The icon's current state is passed in first, and hidden is read only afterwards to
        // choose between settings and the panel.
        parts_.menuIcon->update(!statusPanel_->iconIsShowing(),
                                [this, token] { return token.alive() && iconCheck(); });
        if (*parts_.menuIcon->hidden) {
            parts_.application->activate();
            if (parts_.windows) parts_.windows->showSettings();
            return;
        }
    }
    (void)statusPanel_->showPanel();
}

// Also reached on the no-logo path, where launch() was not called, so shutdown() must accept an
// engine that never started.
void AppDelegate::willTerminate() {
    engine_->shutdown();
}

} // namespace quor
