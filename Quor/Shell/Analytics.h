#pragma once

#include "Platform/Core/Liveness.h"
#include "Platform/Core/MainLoop.h"
#include "Platform/Core/Signal.h"
#include "Platform/Preferences/Preferences.h"
#include "QuorKit/Usage.h"

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quor {

// What the usage report reads of the light engine (and of the two shell services whose state the day event
// names). The engine implements it; the report holds it weakly.
class UsageSource {
public:
    virtual ~UsageSource() = default;
    virtual bool isOn() const = 0;
    virtual std::string effect() const = 0; // the mode's raw value
    virtual bool lidClosed() const = 0;
    virtual bool litWithLidClosed() const = 0;
    virtual std::string closedLook() const = 0; // "sleepLight" or "same"
    virtual double logo() const = 0;
    virtual bool closedOnPowerOnly() const = 0;
    virtual int64_t closedMinutes() const = 0;
    virtual bool followsScreen() const = 0;
    virtual bool fullRange() const = 0;
    virtual bool fastFlashing() const = 0;
    virtual bool classicMusic() const = 0;
    virtual bool openAtLogin() const = 0;
    virtual bool claudeCodeConnected() const = 0;
    virtual bool codexConnected() const = 0;
    // The hot key service holds a shortcut (the default one included).
    virtual bool customShortcut() const = 0;
    virtual bool menuIconHidden() const = 0;
};

// The opt-in usage report: the consent answer, an install id, the open day bucket and a queue of events in
// the preferences; a minute timer credits lit time and rolls the day, and the queue goes out as one batch.
// Nothing is kept or sent while sharing is off, apart from the answer and a one-time notice of a first No.
// Main thread only.
class Analytics {
public:
    // What the report says about this installation, and where it sends.
    struct Host {
        std::string appVersion = "dev";
        std::string appBuild = "dev";
        std::string osVersion = "0.0.0";
        std::string model = "unknown";
        std::string language = "unknown";
        std::optional<std::string> region;
        // "--demo": batches go to files in demoFolder instead of the network.
        bool demo = false;
        std::string demoFolder = "/tmp";
        std::string endpoint; // empty: nothing is sent
        std::string apiKey;   // empty: nothing is sent

        // This process, as the installed system information tells it (the bundle's version and build, the
        // system's version, the model, the preferred language and region, "--demo" among the arguments), and
        // the service settings. Without system information the defaults above stand.
        static Host current();
    };

    explicit Analytics(Host host);
    ~Analytics();
    Analytics(const Analytics&) = delete;
    Analytics& operator=(const Analytics&) = delete;

    // The process-wide report, made on first use and kept for the run.
    static Analytics& shared();

    // Sent before sharing or asked change.
    platform::Signal<> objectWillChange;
    const platform::Published<bool>& sharing() const { return sharing_; }
    const platform::Published<bool>& asked() const { return asked_; }
    const std::optional<quorkit::UsageDay>& day() const { return day_; }

    void start(std::weak_ptr<UsageSource> controller);
    void setSharing(bool on);
    // Adds one to a counter of today's bucket while sharing; never sends.
    void count(const std::string& name);
    // Queues one event and tries to send while sharing.
    void record(const std::string& name, quorkit::UsageProperties properties);
    void rollDayIfNeeded();
    void saveDay();

private:
    void noteVersion();
    void tick();
    void flush();
    void finishBatch(bool accepted, std::optional<int> status, const std::set<std::string>& ids);
    void sendDeclinedOnce();
    std::vector<quorkit::UsageEvent> loadQueue() const;
    void saveQueue(const std::vector<quorkit::UsageEvent>& events);
    std::optional<std::string> currentMode() const;
    quorkit::UsageProperties settings() const;
    quorkit::UsageProperties common() const;
    void writeDemoFile(const std::string& name, const std::string& body) const;
    bool canSend() const;

    const Host host_;
    platform::Preferences& defaults_;
    platform::Published<bool> sharing_;
    platform::Published<bool> asked_;
    std::weak_ptr<UsageSource> controller_;
    platform::TimerHandle timer_;
    int64_t lastTickNs_; // boot time: counts sleep, never steps with the wall clock
    bool sending_ = false;
    std::optional<quorkit::UsageDay> day_;
    // Replies that arrive after the report is gone find this expired.
    platform::Liveness life_;
};

// A random UUID in its 36-character upper-case form.
std::string newUUID();

} // namespace quor
