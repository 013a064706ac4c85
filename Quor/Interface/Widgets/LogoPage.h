#pragma once

#include "Platform/Core/Connection.h"
#include "Quor/Interface/Models/LogoPageModel.h"
#include "Quor/Interface/Widgets/SettingsPageRows.h"

class QComboBox;
class QLabel;
class QPushButton;

namespace quor {

// The Logo page of the settings window: the lid-closed light and the brightness switches. It renders the
// page's model on every change of the engine and forwards each control to it; while it renders, the
// controls' signals are blocked, so a change the engine refused springs back to the engine's value. Its
// controls carry object names for tests: "lidPicker", "preview", "glowFor", "powerOnly", "followsScreen",
// "fullRange", "logoLab", and the rows "lidDetail", "glowForRow", "powerOnlyRow", "logoLabRow".
class LogoPage final : public settingsrows::Page {
public:
    explicit LogoPage(InterfaceEngine& engine, QWidget* parent = nullptr);

private:
    void render();

    LogoPageModel model_;
    platform::Connection changed_;
    QLabel* lidDetail_ = nullptr;
    settingsrows::LinkButton* preview_ = nullptr;
    QComboBox* lidPicker_ = nullptr;
    QWidget* glowForRow_ = nullptr;
    QComboBox* glowFor_ = nullptr;
    QWidget* powerOnlyRow_ = nullptr;
    settingsrows::Switch* powerOnly_ = nullptr;
    settingsrows::Switch* followsScreen_ = nullptr;
    settingsrows::Switch* fullRange_ = nullptr;
    QWidget* logoLabRow_ = nullptr;
};

} // namespace quor
