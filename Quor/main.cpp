// The Velaquor executable: the lid watcher when asked, else the application. A second copy started while one
// runs hands its URL (or a reopen) to the first and exits 0.
#include "Platform/Audio/AudioChoice.h"
#include "Platform/Core/Log.h"
#include "Platform/Core/Platform.h"
#include "Platform/Core/Value.h"
#include "Platform/Desktop/FeedUpdateFramework.h"
#include "Platform/Desktop/ProcessName.h"
#include "Platform/Desktop/QtAlerts.h"
#include "Platform/Desktop/QtApplication.h"
#include "Platform/Desktop/QtMainLoop.h"
#include "Platform/Desktop/QtStatusItem.h"
#include "Platform/Desktop/QtSymbols.h"
#include "Platform/Desktop/ScriptedAlerts.h"
#include "Platform/Desktop/TerminationSignals.h"
#include "Platform/Desktop/UrlIntake.h"
#include "Platform/Desktop/UrlOpener.h"
#include "Platform/Desktop/X11HotKeys.h"
#include "Platform/Machine/Tools.h"
#include "Platform/Net/CurlHttpClient.h"
#include "Quor/AppServices.h"
#include "Quor/Engine/LogoController.h"
#include "Quor/Hardware/LogoHardware.h"
#include "Quor/Interface/Models/EmailAsk.h"
#include "Quor/Interface/Models/LogoControllerInterfaceEngine.h"
#include "Quor/Interface/Models/SupportMail.h"
#include "Quor/Interface/Models/WhatsNew12.h"
#include "Quor/Interface/Widgets/EmailSignupView.h"
#include "Quor/Interface/Widgets/MenuView.h"
#include "Quor/Interface/Widgets/PanelParts.h"
#include "Quor/Interface/Widgets/Windows.h"
#include "Quor/Shell/Analytics.h"
#include "Quor/Shell/AppDelegate.h"
#include "Quor/Shell/LogoControllerEngine.h"
#include "Quor/Shell/LogoShortcut.h"
#include "Quor/Shell/MenuBarIcon.h"
#include "Quor/Shell/MenuIcon.h"
#include "Quor/Shell/QtStatusPanel.h"
#include "Quor/Shell/ShellParts.h"
#include "Quor/Shell/Updater.h"

#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// URLs and reopen requests from the per-user socket; held by the intake until the delegate listens.
class IntakeEvents final : public quor::URLEvents {
public:
    explicit IntakeEvents(platform::UrlIntake* intake) : intake_(intake) {}
    void listen(std::function<void(const std::string&)> onURL, std::function<void()> onReopen) override {
        if (!intake_) return;
        intake_->onURL(std::move(onURL));
        intake_->onReopen(std::move(onReopen));
        intake_->setReady();
    }

private:
    platform::UrlIntake* intake_;
};

// The global hot key: the shared LogoShortcut over the installed hot-key service.
class ShortcutService final : public quor::HotKeyService {
public:
    void setAction(std::function<void()> action) override {
        quor::LogoShortcut::shared().action = std::move(action);
    }
    void start() override { quor::LogoShortcut::shared().start(); }
};

// The status item and its drop-down panel as the delegate drives them.
class StatusPanelService final : public quor::StatusPanelHost {
public:
    explicit StatusPanelService(std::unique_ptr<quor::StatusPanel> panel) : panel_(std::move(panel)) {}
    bool iconIsShowing() override { return panel_->iconIsShowing(); }
    bool showPanel() override { return panel_->showPanel(); }
    bool renewItemIfHidden() override { return panel_->renewItemIfHidden(); }

private:
    std::unique_ptr<quor::StatusPanel> panel_;
};

// The URL this copy was started with: the first argument that is not an option.
std::string launchArgument(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (argv[i][0] != '-') return argv[i];
    return {};
}

} // namespace

int main(int argc, char** argv) {
    // Started with "--watch-lid <pid>", this process is the lid watcher and never returns from here. It takes
    // another name, so that the agents' hook commands, which look for a running "Velaquor", do not find it.
    quor::LogoHardware::runLidWatcherIfAsked(argc, argv, [] {
        platform::setProcessName("Velaquor-lid");
        return std::make_unique<quor::AppServices>(quor::AppServices::Options::lidWatcher());
    });

    // Before any thread: every later thread inherits the blocked signals, and libcurl's set-up is not
    // thread-safe.
    platform::blockTerminationSignals();
    platform::CurlHttpClient::initializeLibrary();

    const bool withDisplay = platform::QtApplication::displayAvailable();
    platform::QtApplication app(argc, argv, withDisplay);
    auto loop = std::make_unique<platform::QtMainLoop>();

    // One instance per user: a second one forwards what it was started with and is done.
    std::string folderError;
    std::string folder = platform::UrlIntake::defaultFolder(folderError);
    platform::UrlIntake::Start intakeStart;
    if (folder.empty()) {
        intakeStart.error = folderError;
    } else {
        intakeStart =
            platform::UrlIntake::start(folder, launchArgument(argc, argv), *loop, loop->fdWatcher());
    }
    if (intakeStart.outcome == platform::UrlIntake::Outcome::forwarded) return 0;

    quor::AppServices services(quor::AppServices::Options::application(), std::move(loop));
    std::unique_ptr<platform::UrlIntake> intake = std::move(intakeStart.intake);
    if (!intake) platform::log("Velaquor: no URL intake (%s)", intakeStart.error.c_str());
    if (!withDisplay)
        platform::log(
            "Velaquor: no display, so no status item, hot key or windows; URLs and signals still work");

    // Alerts need windows; without a display every alert closes unanswered, as if cancelled.
    std::unique_ptr<platform::Alerts> alerts;
    if (withDisplay)
        alerts = std::make_unique<platform::QtAlerts>([&app] { app.activate(); });
    else
        alerts = std::make_unique<platform::ScriptedAlerts>([&app] { app.activate(); });
    services.platform().application = &app;
    services.platform().alerts = alerts.get();
    // Links and mail drafts open in the user's own applications.
    platform::XdgUrlOpener urlOpener(*services.platform().tools);
    if (!urlOpener.executable().empty()) services.mac().allowExecutable(urlOpener.executable());
    services.platform().urlOpener = &urlOpener;

    // The sound server when one answers, else a simulated one that hears silence.
    platform::AudioChoice audio = platform::chooseAudioService(services.loop());
    if (audio.kind == platform::AudioChoice::Kind::simulated)
        platform::log("Velaquor: no sound server (%s); the sound modes hear silence", audio.reason.c_str());
    services.platform().audio = audio.service.get();
    services.platform().recordPermission = audio.permission.get();

    // The hot key and the status item exist only with a display.
    std::optional<platform::X11HotKeys> hotKeys;
    std::optional<platform::QtStatusBar> statusBar;
    if (withDisplay) {
        hotKeys.emplace(services.fdWatcher(), services.loop());
        statusBar.emplace(platform::Symbols::statusItemDrawer(quor::MenuBarIcon::symbolPointSize));
        services.platform().hotKeys = &*hotKeys;
        services.platform().statusBar = &*statusBar;
    }

    std::optional<platform::TerminationSignals> signals;
    IntakeEvents urls(intake.get());
    ShortcutService hotKey;
    std::vector<std::string> panelRecord;

    std::shared_ptr<quor::LogoController> controller = quor::LogoController::make();
    controller->countUsage = [](const std::string& name) { quor::Analytics::shared().count(name); };
    auto engine = std::make_shared<quor::LogoControllerEngine>(
        controller, [] { return quor::LogoShortcut::shared().shortcut->has_value(); });

    // What the panel's content and the windows read and call; it lives as long as they do.
    auto interfaceEngine = std::make_unique<quor::LogoControllerInterfaceEngine>(controller);
    // The windows, each made when first asked for and kept for the run; none without a display.
    std::unique_ptr<quor::WindowTable> windowTable;
    if (withDisplay) {
        windowTable = std::make_unique<quor::WindowTable>(*interfaceEngine, quor::WindowContents::standard());
        quor::Windows::install(windowTable.get());
    }
    quor::TableFirstWindows windows(windowTable.get(), &quor::whatsNew12Due, &quor::emailAskLaunched);
    quor::AppDelegate::Parts parts;
    parts.application = &app;
    parts.urls = &urls;
    quor::MenuBarIcon::SymbolWidth modeSymbolWidth = [](const std::string& name) -> std::optional<double> {
        auto size = platform::Symbols::size(name, quor::MenuBarIcon::symbolPointSize);
        return size ? std::optional<double>(size->width) : std::nullopt;
    };
    parts.makeStatusPanel = [&panelRecord, withDisplay, modeSymbolWidth, controller, &interfaceEngine,
                             &windows]() -> std::unique_ptr<quor::StatusPanelHost> {
        if (!withDisplay) return std::make_unique<quor::PlaceholderStatusPanel>(&panelRecord);
        quor::MenuViewParts menuParts = quor::standardMenuParts();
        quor::InterfaceEngine* mail = interfaceEngine.get();
        menuParts.feedbackURL = [mail] { return quor::FeedbackEmail::url(mail->supportFacts()); };
        menuParts.emailSignup = [](quor::InterfaceEngine& e, std::function<void()> onSignedUp,
                                   QWidget* parent) -> QWidget* {
            return new quor::EmailSignupView(e, "", false, std::move(onSignedUp), parent);
        };
        auto* menu = new quor::MenuView(*interfaceEngine, std::move(menuParts));
        return std::make_unique<StatusPanelService>(quor::makeQtStatusPanel(
            quor::StatusPanel::engineOf(controller), menu,
            {&quor::MenuVisibility::shared().open, &quor::Analytics::shared(), modeSymbolWidth}));
    };
    parts.hotKey = withDisplay ? &hotKey : nullptr;
    parts.windows = &windows;
    parts.menuIcon = &quor::MenuIcon::shared();
    // Updates from the signed feed the build or the environment names (no settings, no updater); installing
    // one opens its release page in the browser.
    std::optional<platform::update::FeedFramework> updates;
    if (auto feed = quor::Updater::feedSettings(); feed && services.platform().http) {
        services.mac().setBundleInfo(platform::update::kFeedURLKey, platform::Value(feed->feedURL));
        services.mac().setBundleInfo(platform::update::kPublicKeyKey, platform::Value(feed->publicKey));
        updates.emplace(*feed, *services.platform().http, services.loop(),
                        [&urlOpener](const std::string& url) { return urlOpener.open(url); });
    }
    parts.startUpdater = [&updates] { quor::Updater::start(updates ? &*updates : nullptr); };
    parts.startUsageReport = [engine] { quor::Analytics::shared().start(engine); };
    parts.handleTermination = [&signals, &services](std::function<void()> fn) {
        signals.emplace(services.fdWatcher());
        if (!signals->onTermination({SIGTERM, SIGINT, SIGHUP}, std::move(fn)))
            platform::log("Velaquor: cannot watch the termination signals");
    };
    quor::AppDelegate delegate(engine, std::move(parts));

    services.loop().post([&app, &delegate] {
        app.finishLaunching();
        if (!delegate.statusPanel())
            platform::log("Velaquor: this Mac has no logo LED; start with --demo to run anyway");
    });
    services.run();
    // Ended through terminate(), which ran the engine's shutdown.
    return 0;
}
