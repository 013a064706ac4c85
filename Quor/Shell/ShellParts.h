#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quor {

// What the application delegate uses of the light engine. LogoControllerEngine is the engine's; the tests
// record the calls. Main thread only.
class ShellEngine {
public:
    virtual ~ShellEngine() = default;
    virtual void launch() = 0;
    virtual void shutdown() = 0;
    virtual bool hasLogo() const = 0;
    virtual bool logoOff() const = 0;
    virtual std::vector<std::string> workingAgents() const = 0;
    virtual void setOn(bool on) = 0;
    virtual void setLogoTurnedOff(bool off) = 0;
    virtual void agentWorking(const std::string& from) = 0;
    virtual void agentActive(const std::string& from) = 0;
    virtual void raiseAlert(const std::string& from, bool stillWorking) = 0;
    virtual void agentFinished(const std::string& from) = 0;
    virtual void stopAllWorking() = 0;
    virtual void refresh() = 0;
    virtual void clearAlert() = 0;
};

// The status item with its drop-down panel, as the delegate uses it.
class StatusPanelHost {
public:
    virtual ~StatusPanelHost() = default;
    virtual bool iconIsShowing() = 0;
    // Opens the panel unless it is already visible and not fading out; answers whether it is visible.
    virtual bool showPanel() = 0;
    // Whether the status item shows; when it does not, a new item takes the old one's place.
    virtual bool renewItemIfHidden() = 0;
};

// The global hot key service.
class HotKeyService {
public:
    virtual ~HotKeyService() = default;
    virtual void setAction(std::function<void()> action) = 0;
    virtual void start() = 0;
};

// The application's windows the launch and reopen show, and the two launch rules that choose the first one.
class FirstWindows {
public:
    virtual ~FirstWindows() = default;
    virtual bool whatsNew12Due(bool hasLogo) = 0;
    // Also records the launch (the first one's time among it), so it runs on every launch.
    virtual bool emailAskLaunched(bool hasLogo) = 0;
    virtual void showWhatsNew12() = 0;
    virtual void showWhatsNew() = 0;
    virtual void showSettings() = 0;
    virtual void showNoLogo(bool quitsOnClose) = 0;
};

// Where URLs and reopen requests come from: listen hands over the handlers and starts delivering what was
// held.
class URLEvents {
public:
    virtual ~URLEvents() = default;
    virtual void listen(std::function<void(const std::string& url)> onURL,
                        std::function<void()> onReopen) = 0;
};

// Stand-ins for the parts that have no desktop implementation yet. Each keeps what it was asked, in order, so
// a headless run and the tests can see that the launch reached it.
class PlaceholderStatusPanel final : public StatusPanelHost {
public:
    explicit PlaceholderStatusPanel(std::vector<std::string>* record) : record_(record) {
        note("panel created");
    }
    // No status item exists, so it never shows and the panel never opens.
    bool iconIsShowing() override { return false; }
    bool showPanel() override {
        note("show panel");
        return false;
    }
    bool renewItemIfHidden() override {
        note("renew item");
        return false;
    }

private:
    void note(const char* what) {
        if (record_) record_->push_back(what);
    }
    std::vector<std::string>* record_;
};

class PlaceholderHotKey final : public HotKeyService {
public:
    void setAction(std::function<void()> action) override { action_ = std::move(action); }
    void start() override { started_ = true; }
    bool started() const { return started_; }
    // What a press would do.
    void press() const {
        if (action_) action_();
    }

private:
    std::function<void()> action_;
    bool started_ = false;
};

} // namespace quor
