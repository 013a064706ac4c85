#pragma once

#include "Platform/Core/Connection.h"
#include "Quor/Interface/Models/MusicPageModel.h"
#include "Quor/Interface/Widgets/Form.h"

#include <memory>

namespace quor {

struct SettingsPageContext;

// The Music page of the settings window: the Classic Music switch (where the music mode is offered) and the
// footer about the menu's music settings. Object names for tests: "classicMusic", "classicMusicRow",
// "footer".
class MusicPage final : public FormPage {
public:
    explicit MusicPage(InterfaceEngine& engine, QWidget* parent = nullptr);

private:
    void render();

    MusicPageModel model_;
    platform::Connection changed_;
    FormSwitchRow* classicRow_ = nullptr;
};

// The settings window's factory of the Music tab.
std::unique_ptr<QWidget> makeMusicPage(SettingsPageContext& context);

} // namespace quor
