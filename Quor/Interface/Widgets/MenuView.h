#pragma once

// The content of the drop-down panel, 320 wide, its height what the content needs: the update banner, the
// header with the on/off switch and the status line, the lid picture, at most one notice, the mode tiles
// with the chosen mode's controls, the Settings…, Send Feedback… and Quit rows, and the usage question, the
// sleep-light note and the e-mail nudge. Every value comes from the engine's state and every click is one
// engine call; it redraws on the engine's change signal, so a refused change shows the old value again.
// The rules are Models/MenuViewModel.h and Models/ModeControls.h.

#include "Quor/Engine/Effects.h"
#include "Quor/Interface/Models/InterfaceEngine.h"
#include "Quor/Interface/Widgets/ConsentRow.h"
#include "Quor/Interface/Widgets/EmailNudge.h"
#include "Quor/Interface/Widgets/MenuBlocks.h"
#include "Quor/Interface/Widgets/ModeControls.h"

#include "Platform/Core/Connection.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QHBoxLayout;

namespace quor {

// The parts of the panel that come from elsewhere. A missing factory leaves its place empty (no room taken).
struct MenuViewParts {
    using Factory = std::function<QWidget*(InterfaceEngine&, QWidget* parent)>;
    // The lid picture under the header; the view turns a click on it into the light the other way.
    Factory lidPreview;
    // The agents panel inside the agents mode's controls.
    Factory agentsPanel;
    // The banner at the top while an update waits (it hides itself otherwise).
    Factory updateBanner;
    // Opens the settings window, on a tab ("logo", ...) or where it was.
    std::function<void(std::optional<std::string> tab)> showSettings;
    // The mail draft Send Feedback… opens (a mailto: address); none: the row does nothing.
    std::function<std::string()> feedbackURL;
    // The e-mail sign-up inside the nudge; it runs onSignedUp after a sign-up that went through.
    EmailNudge::SignupFactory emailSignup;
};

class MenuView final : public QWidget {
public:
    static constexpr int kWidth = 320;

    MenuView(InterfaceEngine& engine, MenuViewParts parts = {}, QWidget* parent = nullptr);
    ~MenuView() override;

    // Renders the engine's current state; runs on every change signal.
    void refresh();

    // The pieces, for tests and the gallery. tiles() are the offered ones, in order.
    ToggleSwitch* headerSwitch() const { return switch_; }
    menustyle::TextLine* statusLine() const { return status_; }
    QWidget* lidPreview() const { return lid_; }
    NoticeText* noticeText() const { return notice_; }
    BrightnessLimitStatus* limitStatus() const { return limit_; }
    QWidget* modeGroup() const { return modeGroup_; }
    const std::vector<ModeTile*>& tiles() const { return tiles_; }
    ModeTile* tile(Effect effect) const;
    ModeControls* modeControls() const { return controls_; }
    MenuRow* settingsRow() const { return settings_; }
    MenuRow* feedbackRow() const { return feedback_; }
    MenuRow* quitRow() const { return quit_; }
    AnalyticsConsentRow* consentRow() const { return consent_; }
    SleepLightNote* sleepLightNote() const { return sleepNote_; }
    EmailNudge* emailNudge() const { return nudge_; }

private:
    void showTiles(const std::vector<Effect>& modes);
    void watchLidClicks(QWidget* lid);

    InterfaceEngine& engine_;
    MenuViewParts parts_;
    platform::Connection watch_;

    ToggleSwitch* switch_ = nullptr;
    menustyle::TextLine* status_ = nullptr;
    QWidget* lid_ = nullptr;
    NoticeText* notice_ = nullptr;
    BrightnessLimitStatus* limit_ = nullptr;
    QWidget* modeGroup_ = nullptr;
    QHBoxLayout* tileRow_ = nullptr;
    // One tile per mode, made once: a tile may be in the middle of its own click when the offered modes
    // change (an alert's loop redraws), so tiles are hidden, never deleted.
    std::vector<ModeTile*> allTiles_;
    std::vector<ModeTile*> tiles_;
    ModeControls* controls_ = nullptr;
    MenuRow* settings_ = nullptr;
    MenuRow* feedback_ = nullptr;
    MenuRow* quit_ = nullptr;
    AnalyticsConsentRow* consent_ = nullptr;
    SleepLightNote* sleepNote_ = nullptr;
    EmailNudge* nudge_ = nullptr;
};

} // namespace quor
