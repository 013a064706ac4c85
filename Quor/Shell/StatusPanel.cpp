#include "Quor/Shell/StatusPanel.h"

#include "Platform/Core/Clock.h"
#include "Platform/Core/MainLoop.h"
#include "Platform/Core/Platform.h"
#include "Platform/Preferences/Preferences.h"
#include "Quor/Shell/Analytics.h"

#include <utility>

namespace quor {

namespace {

class ControllerLink final : public StatusPanel::Engine {
public:
    explicit ControllerLink(std::shared_ptr<LogoController> controller) : c_(std::move(controller)) {}
    LogoController::Light light() const override { return c_->light(); }
    Effect effect() const override { return *c_->effect; }
    bool hasLogo() const override { return *c_->hasLogo; }
    bool logoOff() const override { return *c_->logoOff; }
    void setLogoTurnedOff(bool off) override { c_->setLogoTurnedOff(off); }
    platform::Connection onWillChange(std::function<void()> fn) override {
        return c_->objectWillChange.connect(std::move(fn));
    }

private:
    std::shared_ptr<LogoController> c_;
};

MenuBarIcon::Cut cutOf(Effect effect) {
    using Cut = MenuBarIcon::Cut;
    switch (Effect::Case(effect)) {
    case Effect::steady:
    case Effect::breathe:
        return Cut::breathe;
    case Effect::battery:
        return Cut::battery;
    case Effect::microphone:
        return Cut::mic;
    case Effect::music:
        return Cut::music;
    case Effect::musicBeta:
        return Cut::musicBeta;
    case Effect::agents:
        return Cut::agents;
    }
    return Cut::breathe;
}

double uptime() {
    return platform::clock().uptime();
}

} // namespace

std::unique_ptr<StatusPanel::Engine> StatusPanel::engineOf(std::shared_ptr<LogoController> controller) {
    return std::make_unique<ControllerLink>(std::move(controller));
}

StatusPanel::StatusPanel(std::unique_ptr<Engine> engine, std::unique_ptr<platform::Panel> panel, Links links)
    : engine_(std::move(engine)), panel_(std::move(panel)), links_(std::move(links)) {
    if (auto* bar = platform::services().statusBar) item_ = bar->makeItem();
    panel_->onDismiss([this, alive = life_.token()](platform::Panel::Dismissal) {
        if (alive.alive()) close();
    });
    setUpItem();
    // Drawn a turn later: the change notification comes before the value is stored.
    iconWatch_ = engine_->onWillChange([this] { later([this] { updateIcon(); }); });
}

StatusPanel::~StatusPanel() = default;

void StatusPanel::later(std::function<void()> fn) {
    platform::mainLoop().post([alive = life_.token(), fn = std::move(fn)] {
        if (alive.alive()) fn();
    });
}

// ---- The status item -----------------------------------------------------------------------------------

bool StatusPanel::iconIsShowing() const {
    return item_ && item_->isShowing();
}

void StatusPanel::setUpItem() {
    if (item_) {
        item_->onMouseDown([this, alive = life_.token()](bool optionHeld) {
            if (alive.alive()) toggle(optionHeld);
        });
    }
    updateIcon();
    // One observer for the run, whatever item is current when it fires.
    if (!styleWatch_.connected())
        styleWatch_ = platform::defaults().observeAny([this] { later([this] { updateIcon(); }); });
}

MenuBarIcon::State StatusPanel::iconState() const {
    switch (engine_->light()) {
    case LogoController::Light::off:
        return MenuBarIcon::Off{};
    case LogoController::Light::steady:
        return MenuBarIcon::On{};
    case LogoController::Light::animated:
        return MenuBarIcon::Active{cutOf(engine_->effect())};
    }
    return MenuBarIcon::Off{};
}

void StatusPanel::updateIcon() {
    IconInputs inputs{iconState(), platform::defaults().boolFor("menuBarShowsMode")};
    // Every change of any engine value comes here: only a change of what the icon shows redraws it.
    if (iconShown_ == inputs) return;
    iconShown_ = inputs;
    if (item_) item_->setImage(MenuBarIcon::image(inputs.state, inputs.showsMode, links_.symbolWidth));
}

bool StatusPanel::renewItemIfHidden() {
    if (iconIsShowing()) return true;
    item_.reset();
    if (auto* bar = platform::services().statusBar) item_ = bar->makeItem();
    // The new item has no picture yet: draw it whatever the old one showed.
    iconShown_.reset();
    setUpItem();
    return false;
}

// ---- The panel -----------------------------------------------------------------------------------------

void StatusPanel::setMenuOpen(bool open) {
    if (links_.menuOpen) links_.menuOpen->set(open);
}

void StatusPanel::toggle(bool optionHeld) {
    if (engine_->hasLogo() && optionHeld) {
        close();
        engine_->setLogoTurnedOff(!engine_->logoOff());
        return;
    }
    if (!panel_->isVisible() || fadingOut_) {
        // A click just after a close (an outside click that landed on the item, a lost focus) leaves it
        // closed.
        if (uptime() - closedAt_ >= kReopenGuardSeconds)
            open();
        else
            close();
        return;
    }
    close();
}

void StatusPanel::open() {
    if (!iconIsShowing()) return;
    setMenuOpen(true);
    if (links_.analytics) links_.analytics->count("menu_opens");
    ++fadeGeneration_;
    fadingOut_ = false;
    fade_.stop();
    resize_.stop();
    panel_->setOpacity(1);
    panel_->setIgnoresMouse(false);
    // The panel sizes itself to its content and places itself under the item (at the pointer when the tray
    // does not say where the item is).
    panel_->show(item_->screenRect());
    item_->setHighlighted(true);
}

void StatusPanel::close() {
    if (!panel_->isVisible() || fadingOut_) return;
    closedAt_ = uptime();
    setMenuOpen(false);
    if (item_) item_->setHighlighted(false);
    fadingOut_ = true;
    const int64_t generation = ++fadeGeneration_;
    panel_->setIgnoresMouse(true);
    resize_.stop();
    fade_.start(
        kFadeSeconds, PanelAnimation::Curve::easeOut, [this](double p) { panel_->setOpacity(1 - p); },
        [this, generation] { finishFade(generation); });
}

void StatusPanel::finishFade(int64_t generation) {
    // An open or close since this fade began owns the panel now.
    if (generation != fadeGeneration_) return;
    panel_->hide();
    panel_->setOpacity(1);
    panel_->setIgnoresMouse(false);
    fadingOut_ = false;
}

bool StatusPanel::showPanel() {
    if (!panel_->isVisible() || fadingOut_) open();
    return panel_->isVisible();
}

// ---- The content's size --------------------------------------------------------------------------------

void StatusPanel::contentSizeChanged() {
    if (resizeQueued_) return;
    resizeQueued_ = true;
    later([this] {
        resizeQueued_ = false;
        contentResized();
    });
}

void StatusPanel::contentResized() {
    if (!panel_->isVisible()) return;
    const platform::Panel::Size size = panel_->fittingSize();
    const platform::ScreenRect frame = panel_->frame();
    if (size.width == frame.width && size.height == frame.height) return;
    // Keep the edge that touches the item: the top under a tray along the top of the screen, the bottom
    // when the panel opened above a tray along the bottom.
    auto itemRect = item_ ? item_->screenRect() : std::nullopt;
    const bool above = itemRect && frame.bottom() <= itemRect->y;
    platform::ScreenRect target{frame.x, above ? frame.bottom() - size.height : frame.y, size.width,
                                size.height};
    resize_.stop();
    if (size.height < frame.height && !fadingOut_) {
        resize_.start(kFadeSeconds, PanelAnimation::Curve::easeInEaseOut, [this, frame, target](double p) {
            panel_->setFrame({frame.x + (target.x - frame.x) * p, frame.y + (target.y - frame.y) * p,
                              frame.width + (target.width - frame.width) * p,
                              frame.height + (target.height - frame.height) * p});
        });
        return;
    }
    panel_->setFrame(target);
}

} // namespace quor
