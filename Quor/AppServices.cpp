#include "Quor/AppServices.h"

namespace quor {

AppServices::Options AppServices::Options::application() {
    return Options{};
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
    o.home = std::string();
    return o;
}

AppServices::AppServices(Options options) {
    loop_ = std::make_unique<platform::PosixMainLoop>();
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
    if (options.simFolder) {
        folder_ = std::make_unique<platform::SimFolder>(platform::SimFolder::defaultPath());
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
    installation_.emplace(platform_);
}

AppServices::~AppServices() {
    installation_.reset();
    // Nothing of the folder's watch may call into the Mac while it goes.
    if (mac_) mac_->detachFolder();
}

void AppServices::run() {
    loop_->run();
}

void AppServices::quit() {
    loop_->quit();
}

} // namespace quor
