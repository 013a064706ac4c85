// Displays, the built-in backlight, screens and overlay windows of the simulated Mac.

#include "Platform/Sim/SimMacState.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace platform {

namespace {
constexpr int32_t kFailure = 1000; // a window-server error status
}

// Ids come back in the order the displays were plugged in, cut off after max. A simulated failure
// returns an empty list, which a caller can't tell from having no displays.
std::vector<DisplayId> SimMac::online(uint32_t max) {
    std::lock_guard lock(impl_->mutex);
    std::vector<DisplayId> ids;
    if (impl_->onlineFails) return ids;
    for (const auto& d : impl_->displays) {
        if (ids.size() >= max) break;
        ids.push_back(d.id);
    }
    return ids;
}

bool SimMac::isBuiltIn(DisplayId display) {
    std::lock_guard lock(impl_->mutex);
    for (const auto& d : impl_->displays)
        if (d.id == display) return d.builtIn;
    return false;
}

bool SimMac::mainDisplayAsleep() {
    std::lock_guard lock(impl_->mutex);
    return impl_->mainAsleep;
}

// An unknown display reports 0, the same as a display plugged in with no gamma table.
uint32_t SimMac::gammaCapacity(DisplayId display) {
    std::lock_guard lock(impl_->mutex);
    for (const auto& d : impl_->displays)
        if (d.id == display) return d.gammaCapacity;
    return 0;
}

// Copies the current table into out and returns 0. On failure out is left as it was, so callers
// must check the status before using the samples.
int32_t SimMac::gamma(DisplayId display, uint32_t capacity, GammaSamples& out) {
    std::lock_guard lock(impl_->mutex);
    for (const auto& d : impl_->displays) {
        if (d.id != display) continue;
        if (d.gammaReadFails) return kFailure;
        // The count is bounded by the caller's capacity and by the shortest channel, so the three
        // copies below never run past a vector. With a capacity of 1024 and a 256-sample table,
        // each channel gets 256 samples; with a capacity of 100 it gets the first 100.
        size_t n =
            std::min<size_t>({capacity, d.gamma.red.size(), d.gamma.green.size(), d.gamma.blue.size()});
        out.red.assign(d.gamma.red.begin(), d.gamma.red.begin() + static_cast<ptrdiff_t>(n));
        out.green.assign(d.gamma.green.begin(), d.gamma.green.begin() + static_cast<ptrdiff_t>(n));
        out.blue.assign(d.gamma.blue.begin(), d.gamma.blue.begin() + static_cast<ptrdiff_t>(n));
        return 0;
    }
    return kFailure;
}

// Accepts a table whole or changes nothing: each check runs before the assignment, so a refused
// call leaves the earlier gamma in place.
int32_t SimMac::setGamma(DisplayId display, const GammaSamples& table) {
    std::lock_guard lock(impl_->mutex);
    size_t n = table.red.size();
    // The channels must be non-empty and equally long, so that n stands for all three in the
    // capacity check below.
    if (n == 0 || table.green.size() != n || table.blue.size() != n) return kFailure;
    for (auto& d : impl_->displays) {
        if (d.id != display) continue;
        // A table may be shorter than the capacity but not longer. With a capacity of 256, 128
        // samples are taken and 257 are refused.
        if (n > d.gammaCapacity) return kFailure;
        auto finite = [](const std::vector<float>& c) {
            return std::all_of(c.begin(), c.end(), [](float v) { return std::isfinite(v); });
        };
        if (!finite(table.red) || !finite(table.green) || !finite(table.blue)) return kFailure;
        d.gamma = table;
        return 0;
    }
    return kFailure;
}

// Puts each display's table back to the profile it was given in plugDisplay, and counts the call
// even when nothing differs.
void SimMac::restoreColorSyncSettings() {
    std::lock_guard lock(impl_->mutex);
    impl_->colorSyncRestores += 1;
    for (auto& d : impl_->displays)
        d.gamma = d.profile;
}

// Registers fn under a fresh id and returns the connection that removes it. The function sits
// behind a shared pointer so that announce can copy the pointer under the mutex and call it after
// letting go.
Connection SimMac::onReconfigure(std::function<void(DisplayId, uint32_t)> fn) {
    std::lock_guard lock(impl_->mutex);
    uint64_t id = impl_->nextReconfigure++;
    impl_->reconfigure[id] = std::make_shared<std::function<void(DisplayId, uint32_t)>>(std::move(fn));
    platform::Liveness::Token life = impl_->life.token();
    return Connection([this, life, id] {
        // The connection may outlive the Sim. The token is checked first because impl_ can't be
        // touched once the Sim is gone.
        if (!life.alive()) return;
        std::lock_guard lock(impl_->mutex);
        impl_->reconfigure.erase(id);
    });
}

namespace {
// The window server calls reconfiguration callbacks on a thread of its own; so does the Sim.
void announce(SimMac::Impl& m, DisplayId display, uint32_t flags) {
    // The list is copied under the mutex and called without it. The caller must not hold the mutex
    // either: a callback that asks the Sim something would wait for it on the new thread, while
    // join waits here for that thread, and neither would move. The shared pointers keep each
    // function alive if its connection is dropped meanwhile.
    std::vector<std::shared_ptr<std::function<void(DisplayId, uint32_t)>>> callbacks;
    {
        std::lock_guard lock(m.mutex);
        for (const auto& [id, fn] : m.reconfigure)
            callbacks.push_back(fn);
    }
    // Capturing callbacks by reference works only because join ends the thread before this
    // function returns. The join also keeps two announcements in a row in order.
    std::thread([&callbacks, display, flags] {
        for (const auto& fn : callbacks)
            (*fn)(display, flags);
    }).join();
}
} // namespace

// Adds the display and then sends two announcements, begin and added. The display is already in
// the list when the first goes out, so a callback that asks online() sees it. Plugging in an id
// that is already there does nothing and announces nothing.
void SimMac::plugDisplay(DisplayId display, bool builtIn, uint32_t capacity) {
    {
        std::lock_guard lock(impl_->mutex);
        for (const auto& d : impl_->displays)
            if (d.id == display) return;
        SimDisplay d;
        d.id = display;
        d.builtIn = builtIn;
        d.gammaCapacity = capacity;
        // The starting table has at most 256 samples, whatever the capacity; a capacity of 0
        // leaves it empty.
        size_t samples = std::min<size_t>(capacity, 256);
        for (size_t i = 0; i < samples; ++i) {
            // This is a straight ramp from 0 to 1. With 256 samples, sample 0 is 0, sample 51 is
            // 51/255 = 0.2 and sample 255 is 1. A single sample would divide 0 by 0, so it is set
            // to 1 instead.
            float v = samples > 1 ? static_cast<float>(i) / static_cast<float>(samples - 1) : 1.0f;
            d.profile.red.push_back(v);
            d.profile.green.push_back(v);
            d.profile.blue.push_back(v);
        }
        d.gamma = d.profile;
        impl_->displays.push_back(std::move(d));
        impl_->noteLedChange(*this);
    }
    // Announced only after the block above has released the mutex, as announce requires.
    announce(*impl_, display, displays::kBeginConfiguration);
    announce(*impl_, display, displays::kAdded);
}

// Mirrors plugDisplay: the display leaves the list first, then begin and removed are announced. An
// unknown id returns early without an announcement.
void SimMac::unplugDisplay(DisplayId display) {
    {
        std::lock_guard lock(impl_->mutex);
        auto& ds = impl_->displays;
        auto it = std::find_if(ds.begin(), ds.end(), [&](const SimDisplay& d) { return d.id == display; });
        if (it == ds.end()) return;
        // The table, profile and backlight go with the entry, so plugging the same id in again
        // starts from a new ramp.
        ds.erase(it);
        impl_->noteLedChange(*this);
    }
    announce(*impl_, display, displays::kBeginConfiguration);
    announce(*impl_, display, displays::kRemoved);
}

bool SimMac::hasDisplay(DisplayId display) const {
    std::lock_guard lock(impl_->mutex);
    for (const auto& d : impl_->displays)
        if (d.id == display) return true;
    return false;
}

// Affects what online() answers; the displays themselves stay in place and can still be asked
// about by id.
void SimMac::setOnlineFails(bool fails) {
    std::lock_guard lock(impl_->mutex);
    impl_->onlineFails = fails;
}

void SimMac::setMainDisplayAsleep(bool asleep) {
    std::lock_guard lock(impl_->mutex);
    impl_->mainAsleep = asleep;
}

// Changes the limit for later setGamma calls and doesn't trim the table already there. After
// lowering 256 to 128, gamma can still return 256 samples until a new table is set.
void SimMac::setGammaCapacity(DisplayId display, uint32_t capacity) {
    std::lock_guard lock(impl_->mutex);
    for (auto& d : impl_->displays)
        if (d.id == display) d.gammaCapacity = capacity;
}

// Makes gamma() fail for this display. setGamma still works, and gammaOf still shows what it
// stored.
void SimMac::setGammaReadFails(DisplayId display, bool fails) {
    std::lock_guard lock(impl_->mutex);
    for (auto& d : impl_->displays)
        if (d.id == display) d.gammaReadFails = fails;
}

// Reads the stored table directly, past the simulated read failure, so the real state can be
// inspected while gamma() is failing.
std::optional<GammaSamples> SimMac::gammaOf(DisplayId display) const {
    std::lock_guard lock(impl_->mutex);
    for (const auto& d : impl_->displays)
        if (d.id == display) return d.gamma;
    return std::nullopt;
}

int SimMac::colorSyncRestores() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->colorSyncRestores;
}

// ---- DisplayServices --------------------------------------------------------------------------------------

bool SimMac::has(const char* symbol) const {
    std::lock_guard lock(impl_->mutex);
    // A string_view can't be built from a null pointer, so null is replaced before the
    // comparisons.
    std::string_view s = symbol ? symbol : "";
    if (s == displaybrightness::kGet) return impl_->hasGet;
    if (s == displaybrightness::kSet) return impl_->hasSet;
    return false;
}

// Works for a built-in display only; an external or unknown one fails. On failure level keeps its
// old value.
int32_t SimMac::getBrightness(DisplayId display, float& level) {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->hasGet) return kFailure;
    for (const auto& d : impl_->displays) {
        if (d.id != display || !d.builtIn) continue;
        level = d.backlight;
        return 0;
    }
    return kFailure;
}

int32_t SimMac::setBrightness(DisplayId display, float level) {
    std::lock_guard lock(impl_->mutex);
    // NaN has to be refused here, because clamp would pass it through and it would be stored as
    // the backlight.
    if (!impl_->hasSet || !std::isfinite(level)) return kFailure;
    for (auto& d : impl_->displays) {
        if (d.id != display || !d.builtIn) continue;
        // Out-of-range levels are pulled in, not refused: 1.4 is stored as 1.0 and -0.2 as 0. The
        // write log below records the clamped value, not the requested one.
        d.backlight = std::clamp(level, 0.0f, 1.0f);
        impl_->backlightWrites.emplace_back(display, d.backlight);
        return 0;
    }
    return kFailure;
}

void SimMac::setDisplayServicesPresent(bool present) {
    std::lock_guard lock(impl_->mutex);
    impl_->displayServicesPresent = present;
}

// The two functions can be present independently, so reading can work while writing fails, and the
// other way round. has() answers from the same flags.
void SimMac::setDisplayServicesFunctions(bool get, bool set) {
    std::lock_guard lock(impl_->mutex);
    impl_->hasGet = get;
    impl_->hasSet = set;
}

// Changes the backlight as a user would, without going through setBrightness: it works when the
// set function is absent, and it leaves no entry in backlightWrites. That keeps the log to changes
// made through the service.
void SimMac::pressBrightnessKeys(DisplayId display, float level) {
    std::lock_guard lock(impl_->mutex);
    if (!std::isfinite(level)) return;
    for (auto& d : impl_->displays)
        if (d.id == display) d.backlight = std::clamp(level, 0.0f, 1.0f);
}

std::optional<float> SimMac::backlightOf(DisplayId display) const {
    std::lock_guard lock(impl_->mutex);
    for (const auto& d : impl_->displays)
        if (d.id == display && d.builtIn) return d.backlight;
    return std::nullopt;
}

std::vector<std::pair<DisplayId, float>> SimMac::backlightWrites() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->backlightWrites;
}

// ---- screens ----------------------------------------------------------------------------------------------

ScreenInfo SimMac::makeScreen(DisplayId id, double width, double height, double scale, double x, double y) {
    ScreenInfo s;
    s.deviceDescription.set(screens::kScreenNumber, Value(static_cast<int64_t>(id)));
    s.frame = {x, y, width, height};
    constexpr double menuBar = 37; // a notched built-in panel's menu bar
    // Only the height shrinks and the origin stays, so with a bottom-left origin the strip is
    // taken from the top. A screen 1000 high gets a visible height of 963.
    s.visibleFrame = {x, y, width, height - menuBar};
    s.backingScaleFactor = scale;
    s.topInset = menuBar;
    return s;
}

std::vector<ScreenInfo> SimMac::list() {
    std::lock_guard lock(impl_->mutex);
    return impl_->screens;
}

// The first entry given to setScreens counts as the main screen, so the order of that list
// matters.
std::optional<ScreenInfo> SimMac::mainScreen() {
    std::lock_guard lock(impl_->mutex);
    if (impl_->screens.empty()) return std::nullopt;
    return impl_->screens.front();
}

double SimMac::statusBarThickness() {
    return 24;
}

// Works like onReconfigure, but these observers are called on the loop by the task that setScreens
// posts.
Connection SimMac::onParametersChanged(std::function<void()> fn) {
    std::lock_guard lock(impl_->mutex);
    uint64_t id = impl_->nextScreenObserver++;
    impl_->screenObservers[id] = std::make_shared<std::function<void()>>(std::move(fn));
    platform::Liveness::Token life = impl_->life.token();
    return Connection([this, life, id] {
        if (!life.alive()) return;
        std::lock_guard lock(impl_->mutex);
        impl_->screenObservers.erase(id);
    });
}

// The new list is visible to list() and mainScreen() at once, while the observers hear of it
// later, when the loop runs the posted task.
void SimMac::setScreens(std::vector<ScreenInfo> screens) {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->screens = std::move(screens);
    }
    platform::Liveness::Token life = impl_->life.token();
    Impl* m = impl_.get();
    // The task may run after the Sim is gone, so it carries a token and tests it before each use
    // of m.
    impl_->loop.post([m, life] {
        std::vector<std::pair<uint64_t, std::shared_ptr<std::function<void()>>>> due;
        if (!life.alive()) return;
        {
            std::lock_guard lock(m->mutex);
            // The ids are copied along with the functions so that each can be looked up again
            // before its call. An observer added during the pass isn't in this copy and waits for
            // the next change.
            for (const auto& o : m->screenObservers)
                due.push_back(o);
        }
        for (const auto& [id, fn] : due) {
            bool live;
            {
                // The observer called just before may have destroyed the Sim, so the token is
                // tested again on each round.
                if (!life.alive()) return;
                std::lock_guard lock(m->mutex);
                // An earlier observer may have disconnected a later one. Looking the id up again
                // keeps a disconnected function from being called.
                live = m->screenObservers.count(id) != 0;
            }
            // Called with the mutex released, so an observer can ask for the screens or disconnect
            // itself.
            if (live) (*fn)();
        }
    });
}

void SimMac::setOverlaysPresent(bool present) {
    std::lock_guard lock(impl_->mutex);
    impl_->overlaysPresent = present;
}

// ---- overlay windows --------------------------------------------------------------------------------------

class SimOverlayWindow final : public OverlayWindow {
public:
    // The window shares its record with the Sim's list, and holds the Sim's state by reference
    // only. The token tells whether that reference may still be used.
    SimOverlayWindow(SimMac::Impl& m, std::shared_ptr<SimMac::OverlayRecord> record, Liveness::Token life)
        : m_(m), record_(std::move(record)), life_(std::move(life)) {}
    // The record stays in the Sim's list after the window is gone, marked as dead and hidden, so
    // overlays() can still show its history.
    ~SimOverlayWindow() override {
        change([](SimMac::OverlayRecord& r) {
            r.alive = false;
            r.visible = false;
        });
    }

    void setFrame(const Rect& frame) override {
        change([&](SimMac::OverlayRecord& r) {
            r.frame = frame;
            r.setFrameCount += 1;
        });
    }
    // Counts each call, even when the window is already visible; orderOut counts the same way.
    void orderFront() override {
        change([](SimMac::OverlayRecord& r) {
            r.visible = true;
            r.orderFrontCount += 1;
        });
    }
    void orderOut() override {
        change([](SimMac::OverlayRecord& r) {
            r.visible = false;
            r.orderOutCount += 1;
        });
    }
    // Once the Sim is gone the answer is false, whatever the record last held.
    bool isVisible() const override {
        if (!life_.alive()) return false;
        std::lock_guard lock(m_.mutex);
        return record_->visible;
    }
    void buildGlow(const GlowTree& tree) override {
        change([&](SimMac::OverlayRecord& r) {
            r.glow = tree;
            r.glowBuilds += 1;
        });
    }
    void setGlowOpacity(double opacity, double duration) override {
        double t = m_.now();
        change([&](SimMac::OverlayRecord& r) {
            // The target opacity is stored at once. The fade isn't played out; its duration is
            // only logged, next to the time of the call.
            r.opacity = opacity;
            r.opacities.push_back({t, opacity, duration});
        });
    }

private:
    // Changes to the record go through here, so that they happen under the mutex and turn into
    // nothing once the Sim is gone. f runs with the mutex held and should do no more than edit the
    // record.
    template <class F> void change(F f) {
        if (!life_.alive()) return;
        std::lock_guard lock(m_.mutex);
        f(*record_);
    }

    SimMac::Impl& m_;
    std::shared_ptr<SimMac::OverlayRecord> record_;
    Liveness::Token life_;
};

std::unique_ptr<OverlayWindow> SimMac::makeWindow(const OverlayStyle& style) {
    std::lock_guard lock(impl_->mutex);
    auto record = std::make_shared<OverlayRecord>();
    record->style = style;
    // The Sim keeps its own share of the record, in order of creation, which lets it outlive the
    // window.
    impl_->overlays.push_back(record);
    return std::make_unique<SimOverlayWindow>(*impl_, record, impl_->life.token());
}

// Returns copies, so a caller's snapshot doesn't change when the windows do. Records of destroyed
// windows are included, with alive set to false.
std::vector<SimMac::OverlayRecord> SimMac::overlays() const {
    std::lock_guard lock(impl_->mutex);
    std::vector<OverlayRecord> out;
    for (const auto& r : impl_->overlays)
        out.push_back(*r);
    return out;
}

} // namespace platform
