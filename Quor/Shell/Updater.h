#pragma once

#include "Platform/Core/Signal.h"
#include "Platform/Desktop/FeedUpdateFramework.h"
#include "Platform/Desktop/UpdateFramework.h"

#include <memory>
#include <optional>
#include <string>

namespace quor {

// The thin wrapper over the software-update framework: it starts the framework's controller only when the
// bundle names a feed and a public key, and instead of the framework's reminder windows for scheduled updates
// it publishes the waiting version in `available` for the panel's banner. Main thread only.
class Updater final : public platform::update::UserDriverDelegate {
public:
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;
    ~Updater() override;

    // Once, at launch: makes shared() and starts the framework when the bundle is configured for updates and
    // there is a framework; otherwise nothing starts and shared() stays null.
    static void start(platform::update::Framework* framework);
    // This build's update feed: the service settings' feed address and public key (ServiceSettings) and the
    // bundle's short version string as ours. Nothing unless both settings are set; without a version the
    // framework can compare nothing and says so at its first check.
    static std::optional<platform::update::FeedFramework::Settings> feedSettings();

    // The running updater, or null.
    static Updater* shared();
    // An updater without a controller whose `available` stays empty, for views that need one to observe.
    static Updater& idle();
    // Ends the running updater, so that a test can start another.
    static void endForTests();

    platform::Signal<> objectWillChange;
    platform::Published<std::optional<std::string>> available{std::nullopt, &objectWillChange};
    // Null for the idle instance. Callers that offer a check activate the application first.
    platform::update::Controller* controller() const { return controller_.get(); }

    // The framework's calls.
    bool supportsGentleScheduledUpdateReminders() override;
    bool standardUserDriverShouldHandleShowingScheduledUpdate(const platform::update::Item& item,
                                                              bool immediateFocus) override;
    void standardUserDriverWillHandleShowingUpdate(bool handleShowingUpdate,
                                                   const platform::update::Item& item,
                                                   const platform::update::UserState& state) override;
    void standardUserDriverDidReceiveUserAttention(const platform::update::Item& item) override;
    void standardUserDriverWillFinishUpdateSession() override;

private:
    Updater() = default;

    std::unique_ptr<platform::update::Controller> controller_;
};

} // namespace quor
