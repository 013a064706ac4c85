#pragma once

#include "Platform/Core/MainLoop.h"
#include "Platform/Core/Signal.h"

#include <functional>
#include <memory>

namespace quor {

// Whether the status item is hidden (a crowded menu bar), and the watch for it to come back: while hidden, a
// one-second poll asks the item (which may put a fresh one in place) for at most three minutes. Main thread.
class MenuIcon {
public:
    MenuIcon() = default;
    MenuIcon(const MenuIcon&) = delete;
    MenuIcon& operator=(const MenuIcon&) = delete;

    // The process's one instance, made on first use and kept for the run.
    static MenuIcon& shared();

    // The system settings page that decides which menu-bar items show.
    static constexpr const char* settingsURL =
        "x-apple.systempreferences:com.apple.ControlCenter-Settings.extension";
    static constexpr double kPollSeconds = 1.0;
    static constexpr double kGiveUpSeconds = 180;

    platform::Signal<> objectWillChange;
    platform::Published<bool> hidden{false, &objectWillChange};

    // Publishes hidden; true (re)starts the poll, which replaces any earlier one, false stops it.
    void update(bool hidden, std::function<bool()> isShowing);
    bool polling() const { return timer_.active(); }

private:
    // Cancelled with the object, so the poll never outlives it.
    platform::TimerHandle timer_;
};

// Whether the drop-down panel is open, for the views whose animations run only while it can be seen. A
// "--demo" run starts counted as open. Main thread.
class MenuVisibility {
public:
    explicit MenuVisibility(bool demo) : open(demo, &objectWillChange) {}
    MenuVisibility(const MenuVisibility&) = delete;
    MenuVisibility& operator=(const MenuVisibility&) = delete;

    // Made on first use from the process arguments.
    static MenuVisibility& shared();

    platform::Signal<> objectWillChange;
    // Written only by the status panel: true when it opens, false when it closes.
    platform::Published<bool> open;
};

} // namespace quor
