#pragma once

#include <memory>
#include <string>

namespace platform {

// A software-update framework: a standard controller that checks a feed on its own schedule, verifies what it
// finds with a public key and shows its own windows, and asks a user-driver delegate how to present scheduled
// updates. No such framework exists on Linux (the process installs none); tests script one.
namespace update {

struct Item {
    std::string displayVersion;
};

struct UserState {
    bool userInitiated = false;
};

// The calls the framework makes of the application, on the main thread.
class UserDriverDelegate {
public:
    virtual ~UserDriverDelegate() = default;
    virtual bool supportsGentleScheduledUpdateReminders() = 0;
    virtual bool standardUserDriverShouldHandleShowingScheduledUpdate(const Item& item,
                                                                      bool immediateFocus) = 0;
    virtual void standardUserDriverWillHandleShowingUpdate(bool handleShowingUpdate, const Item& item,
                                                           const UserState& state) = 0;
    virtual void standardUserDriverDidReceiveUserAttention(const Item& item) = 0;
    virtual void standardUserDriverWillFinishUpdateSession() = 0;
};

class Controller {
public:
    virtual ~Controller() = default;
    // A check the user asked for, with the framework's own windows.
    virtual void checkForUpdates() = 0;
};

class Framework {
public:
    virtual ~Framework() = default;
    // The delegate outlives the controller.
    virtual std::unique_ptr<Controller> makeStandardController(bool startingUpdater,
                                                               UserDriverDelegate* userDriverDelegate) = 0;
};

// The information-dictionary keys of the feed address and the public signing key.
inline constexpr const char* kFeedURLKey = "VQUpdateFeedURL";
inline constexpr const char* kPublicKeyKey = "VQUpdatePublicKey";

} // namespace update
} // namespace platform
