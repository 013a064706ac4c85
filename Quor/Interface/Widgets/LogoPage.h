#pragma once

#include "Platform/Core/Connection.h"
#include "Quor/Interface/Models/LogoPageModel.h"
#include "Quor/Interface/Widgets/Form.h"

#include <memory>

class QComboBox;

namespace quor {

struct SettingsPageContext;

// The Logo page of the settings window: the lid-closed light and the brightness switches. It renders the
// page's model on every change of the engine and forwards each control to it; while it renders, the
// controls' signals are blocked, so a change the engine refused springs back to the engine's value. Its
// controls carry object names for tests: "lidPicker", "preview", "glowFor", "powerOnly", "followsScreen",
// "fullRange", "logoLab", and the rows "lidRow", "glowForRow", "powerOnlyRow", "logoLabRow".
class LogoPage final : public FormPage {
public:
    explicit LogoPage(InterfaceEngine& engine, QWidget* parent = nullptr);

private:
    void render();

    LogoPageModel model_;
    platform::Connection changed_;
    FormRow* lidRow_ = nullptr;
    FormLink* preview_ = nullptr;
    QComboBox* lidPicker_ = nullptr;
    FormRow* glowForRow_ = nullptr;
    QComboBox* glowFor_ = nullptr;
    FormSwitchRow* powerOnlyRow_ = nullptr;
    FormSwitchRow* followsScreenRow_ = nullptr;
    FormSwitchRow* fullRangeRow_ = nullptr;
    FormRow* logoLabRow_ = nullptr;
};

// The settings window's factory of the Logo tab.
std::unique_ptr<QWidget> makeLogoPage(SettingsPageContext& context);

} // namespace quor
