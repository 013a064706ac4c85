/*
 * Builds the services of one process and takes them down again. The constructor works in
 * dependency order: main loop, log, preferences on that loop, the simulated Mac with its folder,
 * then a table of plain pointers to them, which is installed last. The destructor withdraws that
 * table first. Running, quitting and descriptor watching go to whichever loop was built.
 */
#include "Quor/AppServices.h"

#include "Platform/Desktop/XdgLoginItems.h"
#include "Platform/Net/CurlHttpClient.h"

namespace quor {

AppServices::Options AppServices::Options::application() {
    Options o;
    o.loop = Loop::qt;
    o.realSpawns = true;
    o.http = true;
    o.loginItem = true;
    return o;
}

AppServices::Options AppServices::Options::lidWatcher() {
    Options o;
    o.reportLed = false;
    return o;
}

AppServices::Options AppServices::Options::benchmark() {
    Options o;
    o.preferences = Preferences::memory;
    o.log = Log::captured;
    o.simFolder = false;
    o.reportLed = false;
    // An engaged optional, even an empty one, makes the constructor call setHomeDirectory; nullopt
    // would skip the call.
    o.home = std::string();
    return o;
}

AppServices::AppServices(Options options, std::unique_ptr<platform::QtMainLoop> qtLoop) {
    if (options.loop == Options::Loop::qt) {
        auto loop = qtLoop ? std::move(qtLoop) : std::make_unique<platform::QtMainLoop>();
        // Taken before the move, since loop_ keeps only the base type. Exactly one of qt_ and
        // posix_ ends up non-null, and later calls branch on that.
        qt_ = loop.get();
        loop_ = std::move(loop);
    } else {
        auto loop = std::make_unique<platform::PosixMainLoop>();
        posix_ = loop.get();
        loop_ = std::move(loop);
    }
    if (options.log == Options::Log::captured) {
        auto captured = std::make_unique<platform::CapturingLogSink>();
        captured_ = captured.get();
        log_ = std::move(captured);
    } else {
        log_ = std::make_unique<platform::StandardLogSink>();
    }
    preferences_ = std::make_unique<platform::PreferencesRegistry>(
        options.preferences == Options::Preferences::disk
            ? platform::PreferencesRegistry::plistFiles(platform::defaultPreferencesFolder())
            : platform::PreferencesRegistry::memoryStores(),
        *loop_);
    mac_ = std::make_unique<platform::SimMac>(clock_, *loop_, preferences_.get());
    if (options.home) mac_->setHomeDirectory(*options.home);
    if (options.realSpawns) mac_->setRealSpawns(true);
    if (options.simFolder) {
        folder_ = std::make_unique<platform::SimFolder>(platform::SimFolder::defaultPath());
        // An unusable folder doesn't stop construction: folder_ goes back to null, simFolder()
        // reports null and the Mac runs unattached.
        if (folder_->usable())
            mac_->attachFolder(*folder_, options.reportLed);
        else
            folder_.reset();
    }

    platform_.clock = &clock_;
    platform_.mainLoop = loop_.get();
    platform_.log = log_.get();
    platform_.preferences = preferences_.get();
    mac_->install(platform_);
    if (options.http) {
        http_ = std::make_unique<platform::CurlHttpClient>();
        platform_.http = http_.get();
    }
    if (options.loginItem) {
        loginItems_ = std::make_unique<platform::XdgLoginItems>(platform::XdgLoginItems::defaultFolder(),
                                                                platform::XdgLoginItems::currentExecutable());
        platform_.loginItems = loginItems_.get();
    }
    platform_.controlCenter = &controlCenter_;
    // Comes last so that the table is filled in before it is installed.
    installation_.emplace(platform_);
}

AppServices::~AppServices() {
    // Members are destroyed only after this body, so without the explicit reset the platform would
    // still be installed during the detach.
    installation_.reset();
    // Nothing of the folder's watch may call into the Mac while it goes.
    if (mac_) mac_->detachFolder();
}

platform::WatchFd AppServices::fdWatcher() {
    if (qt_) return qt_->fdWatcher();
    // Captures the loop pointer, not this, so the returned function must not be called once the
    // loop is gone.
    return [loop = posix_](int fd, std::function<void()> onReadable) {
        return loop->watchFd(fd, std::move(onReadable));
    };
}

void AppServices::run() {
    if (qt_)
        qt_->run();
    else
        posix_->run();
}

void AppServices::quit() {
    // Needs no lock for qt_, which is set only during construction.
    if (qt_)
        qt_->quit();
    else
        posix_->quit();
}

} // namespace quor
