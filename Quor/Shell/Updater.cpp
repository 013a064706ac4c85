/*
 * Starts the update framework when the bundle is set up for it and owns the one running updater.
 * start() passes the new object to the framework as its delegate and keeps the controller it gets
 * back. After that the framework's calls drive `available`: a version is stored when the framework
 * will not show the update itself, and cleared once the user has seen it or the session ends.
 */
#include "Quor/Shell/Updater.h"

#include "Platform/Core/Log.h"
#include "Platform/Core/Platform.h"
#include "Platform/Machine/SystemInfo.h"
#include "Quor/Shell/ServiceSettings.h"

namespace quor {

namespace {

std::unique_ptr<Updater>& running() {
    static std::unique_ptr<Updater> updater;
    return updater;
}

// A string setting of the bundle that is there and not empty.
bool configured(platform::SystemInfo& info, const char* key) {
    auto value = info.bundleInfo(key);
    if (!value) return false;
    auto text = value->asString();
    return text && !text->empty();
}

} // namespace

Updater::~Updater() = default;

void Updater::start(platform::update::Framework* framework) {
    platform::SystemInfo* info = platform::services().systemInfo;
    if (!info) return;
    // These checks read the bundle's keys, whereas feedSettings() reads ServiceSettings, so each
    // source has to be filled in for its own function.
    if (!configured(*info, platform::update::kFeedURLKey) ||
        !configured(*info, platform::update::kPublicKeyKey))
        return;
    if (!framework) {
        platform::log("Velaquor: updates are configured, but this build has no update framework");
        return;
    }
    // The constructor is private, so std::make_unique cannot reach it.
    std::unique_ptr<Updater> updater(new Updater);
    // The delegate pointer stays valid after the move below, since only ownership moves and the
    // object keeps its address. Until that move, shared() does not return this updater.
    updater->controller_ = framework->makeStandardController(true, updater.get());
    running() = std::move(updater);
}

std::optional<platform::update::FeedFramework::Settings> Updater::feedSettings() {
    platform::update::FeedFramework::Settings settings;
    settings.feedURL = ServiceSettings::updateFeedURL();
    settings.publicKey = ServiceSettings::updatePublicKey();
    if (settings.feedURL.empty() || settings.publicKey.empty()) return std::nullopt;
    if (platform::SystemInfo* info = platform::services().systemInfo)
        if (auto version = info->bundleInfo("CFBundleShortVersionString"))
            if (auto text = version->asString()) settings.currentVersion = *text;
    return settings;
}

Updater* Updater::shared() {
    return running().get();
}

Updater& Updater::idle() {
    static Updater* updater = new Updater; // never freed: views may read it while the process ends
    return *updater;
}

void Updater::endForTests() {
    running().reset();
}

bool Updater::supportsGentleScheduledUpdateReminders() {
    return true;
}

bool Updater::standardUserDriverShouldHandleShowingScheduledUpdate(const platform::update::Item&, bool) {
    // Declines to let the framework show a scheduled update, which leaves the announcement to
    // `available`.
    return false;
}

void Updater::standardUserDriverWillHandleShowingUpdate(bool handleShowingUpdate,
                                                        const platform::update::Item& item,
                                                        const platform::update::UserState&) {
    // With false and version "1.4", `available` becomes "1.4"; with true it keeps its value.
    if (!handleShowingUpdate) available = item.displayVersion;
}

void Updater::standardUserDriverDidReceiveUserAttention(const platform::update::Item&) {
    available = std::nullopt;
}

void Updater::standardUserDriverWillFinishUpdateSession() {
    // Cleared here as well, so a version the user never attended to does not outlast its session.
    available = std::nullopt;
}

} // namespace quor
