#pragma once

#include "Platform/Core/Connection.h"
#include "Platform/Core/Liveness.h"
#include "Platform/Core/Signal.h"
#include "Platform/Desktop/Panel.h"
#include "Platform/Desktop/StatusItem.h"
#include "Quor/Engine/Effects.h"
#include "Quor/Engine/LogoController.h"
#include "Quor/Shell/MenuBarIcon.h"
#include "Quor/Shell/PanelAnimation.h"

#include <functional>
#include <limits>
#include <memory>
#include <optional>

namespace quor {

class Analytics;

// The shell's state the status panel writes to; each may be missing.
struct StatusPanelLinks {
    // True from the start of an open to the start of a close (the menu's views animate only then).
    platform::Published<bool>* menuOpen = nullptr;
    // Counts "menu_opens" while usage sharing is on.
    Analytics* analytics = nullptr;
    // Measures the mode symbols for the icon's width.
    MenuBarIcon::SymbolWidth symbolWidth;
};

// The status item and the panel that drops down from it: the item's icon mirrors the light (and, when
// "menuBarShowsMode" asks, the running mode); a click opens the panel under the item and a click, Esc or a
// click elsewhere fades it out; an Alt-click turns the logo on or off without opening anything. Made once by
// the application delegate and kept for the run. Main thread only.
//
// The item comes from the installed status bar (platform::services().statusBar); without one, or while no
// tray shows the item, iconIsShowing() is false and open() does nothing, which the delegate's icon checks
// handle.
class StatusPanel {
public:
    // What the status panel reads and changes of the light engine.
    class Engine {
    public:
        virtual ~Engine() = default;
        virtual LogoController::Light light() const = 0;
        virtual Effect effect() const = 0;
        virtual bool hasLogo() const = 0;
        virtual bool logoOff() const = 0;
        virtual void setLogoTurnedOff(bool off) = 0;
        // fn runs before any published value of the engine changes.
        [[nodiscard]] virtual platform::Connection onWillChange(std::function<void()> fn) = 0;
    };
    // The light engine itself, held for the run.
    static std::unique_ptr<Engine> engineOf(std::shared_ptr<LogoController> controller);

    using Links = StatusPanelLinks;

    // The panel holds the menu content; the status panel sizes, places, shows and fades it.
    StatusPanel(std::unique_ptr<Engine> engine, std::unique_ptr<platform::Panel> panel, Links links = {});
    ~StatusPanel();
    StatusPanel(const StatusPanel&) = delete;
    StatusPanel& operator=(const StatusPanel&) = delete;

    // Whether a tray shows the status item now.
    bool iconIsShowing() const;

    // Shows the panel under the status item, fully opaque, even when it was fading out. Nothing happens
    // without an item that a tray shows.
    void open();
    // Fades the panel out over 0.2 s; nothing when it is hidden or already fading.
    void close();
    // The status item's mouse down: with Alt on a Mac with the LED, the logo is switched and the panel
    // closed; otherwise a closed (or fading) panel opens, unless the last close was less than 0.3 s ago, and
    // an open one closes.
    void toggle(bool optionHeld);
    // Wires the current item's presses and draws its icon; run at construction and for a replaced item.
    void setUpItem();
    // Redraws the icon when what it shows changed (the light's state, "menuBarShowsMode").
    void updateIcon();
    // The content asks for another size: one contentResized() on a later turn, however many come first.
    void contentSizeChanged();
    // Fits a visible panel to its content, keeping the edge at the status item: growing at once, shrinking
    // over 0.2 s (at once while fading out).
    void contentResized();
    // Opens the panel unless it is visible and not fading out; answers whether it is visible.
    bool showPanel();
    // True when the item shows; otherwise puts a fresh item from the status bar in its place, sets it up and
    // answers false.
    bool renewItemIfHidden();

    // State, for the delegate and the tests.
    bool isFadingOut() const { return fadingOut_; }
    platform::StatusItem* item() const { return item_.get(); }
    platform::Panel& panel() const { return *panel_; }
    // Ends when the status panel starts to go, for closures that may outlive it.
    platform::Liveness::Token token() const { return life_.token(); }

    static constexpr double kFadeSeconds = 0.2;
    static constexpr double kReopenGuardSeconds = 0.3;

private:
    // What the icon was drawn for.
    struct IconInputs {
        MenuBarIcon::State state;
        bool showsMode;
        bool operator==(const IconInputs&) const = default;
    };

    MenuBarIcon::State iconState() const;
    // Runs fn on a later turn while this object exists.
    void later(std::function<void()> fn);
    void finishFade(int64_t generation);
    void setMenuOpen(bool open);

    std::unique_ptr<platform::StatusItem> item_;
    std::unique_ptr<Engine> engine_;
    std::unique_ptr<platform::Panel> panel_;
    Links links_;
    bool resizeQueued_ = false;
    double closedAt_ = -std::numeric_limits<double>::infinity(); // uptime of the last close
    platform::Connection iconWatch_;
    bool fadingOut_ = false;
    int64_t fadeGeneration_ = 0;
    std::optional<IconInputs> iconShown_;
    platform::Connection styleWatch_;
    PanelAnimation fade_;
    PanelAnimation resize_;
    // Last: its tokens end first, before anything a late closure would touch goes.
    platform::Liveness life_;
};

} // namespace quor
