#pragma once

// The controls of the chosen mode below the tiles: the level block (the charge bar with its sentence, the
// screen bar with its settings link, or the brightness slider), the breath speed, the direct music's feel and
// switches, the classic music's strength and strobe, and the agents panel. Each block shows under its
// condition and dims while the light does not run. Takes the engine, the agents panel's factory (none: no
// agents panel) and the settings action for the screen note's link; refresh() renders the engine's state
// without calling it back. The logic is in Models/ModeControls.h.

#include "Quor/Interface/Models/InterfaceEngine.h"
#include "Quor/Interface/Models/ModeControls.h"
#include "Quor/Interface/Widgets/MenuBlocks.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <string>

class QLabel;

namespace quor {

// A thin capsule bar showing a level of 0...1 (read-only); without a level it shows a moving segment, and its
// timer runs only while it can be seen.
class LevelBar final : public QWidget {
public:
    explicit LevelBar(QWidget* parent = nullptr);
    void setLevel(std::optional<double> level);
    std::optional<double> level() const { return level_; }
    QSize sizeHint() const override { return {120, 6}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;
    void timerEvent(QTimerEvent*) override;

private:
    void syncTimer();
    std::optional<double> level_;
    int timer_ = 0;
    double phase_ = 0;
};

class ModeControls final : public QWidget {
public:
    using Factory = std::function<QWidget*(InterfaceEngine&, QWidget* parent)>;
    using ShowSettings = std::function<void(std::optional<std::string> tab)>;

    ModeControls(InterfaceEngine& engine, Factory agentsPanel, ShowSettings showSettings,
                 QWidget* parent = nullptr);
    void refresh();

    // The pieces, for tests and the gallery.
    QWidget* levelBlock() const { return level_; }
    LevelBar* batteryBar() const { return batteryBar_; }
    QLabel* batterySentence() const { return batterySentence_; }
    LevelBar* screenBar() const { return screenBar_; }
    QLabel* screenNote() const { return screenNote_; }
    LevelSlider* brightnessSlider() const { return brightness_; }
    QWidget* breatheBlock() const { return breathe_; }
    LevelSlider* breatheSlider() const { return breatheSlider_; }
    QWidget* directMusicBlock() const { return direct_; }
    LevelSlider* feelSlider() const { return feel_; }
    MenuSwitch* darkSwitch() const { return dark_; }
    MenuSwitch* fastFlashingSwitch() const { return fastFlashing_; }
    QWidget* classicMusicBlock() const { return classic_; }
    QWidget* intensityRow() const { return intensityRow_; }
    LevelSlider* intensitySlider() const { return intensity_; }
    MenuSwitch* strobeSwitch() const { return strobe_; }
    QWidget* agentsDetail() const { return agents_; }
    const ModeControlsModel& model() const { return model_; }

private:
    InterfaceEngine& engine_;
    ShowSettings showSettings_;
    ModeControlsModel model_;

    QWidget* level_ = nullptr;
    QWidget* batteryForm_ = nullptr;
    LevelBar* batteryBar_ = nullptr;
    QLabel* batterySentence_ = nullptr;
    QWidget* screenForm_ = nullptr;
    LevelBar* screenBar_ = nullptr;
    QLabel* screenNote_ = nullptr;
    QWidget* sliderForm_ = nullptr;
    LevelSlider* brightness_ = nullptr;

    QWidget* breathe_ = nullptr;
    LevelSlider* breatheSlider_ = nullptr;

    QWidget* direct_ = nullptr;
    QWidget* feelRow_ = nullptr;
    LevelSlider* feel_ = nullptr;
    QWidget* directSwitches_ = nullptr;
    MenuSwitch* dark_ = nullptr;
    MenuSwitch* fastFlashing_ = nullptr;

    QWidget* classic_ = nullptr;
    QWidget* intensityIdle_ = nullptr;
    QWidget* intensityRow_ = nullptr;
    LevelSlider* intensity_ = nullptr;
    QWidget* strobeIdle_ = nullptr;
    MenuSwitch* strobe_ = nullptr;

    QWidget* agents_ = nullptr;
};

// Disabled and drawn at 0.45 when `dim`, enabled at full strength otherwise.
void setDimmed(QWidget* widget, bool dim);

} // namespace quor
