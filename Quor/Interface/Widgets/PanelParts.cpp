/*
 * Fills in the callbacks through which the menu gets its parts. Three create a widget from the
 * engine and parent they are handed; the last turns an optional tab name into a SettingsTab and
 * opens the settings window.
 */
#include "Quor/Interface/Widgets/PanelParts.h"

#include "Quor/Interface/Models/SettingsTabs.h"
#include "Quor/Interface/Widgets/AgentsPanel.h"
#include "Quor/Interface/Widgets/LidPreview.h"
#include "Quor/Interface/Widgets/UpdateBanner.h"
#include "Quor/Interface/Widgets/Windows.h"

#include <QString>

namespace quor {

MenuViewParts standardMenuParts() {
    MenuViewParts parts;
    parts.lidPreview = [](InterfaceEngine& engine, QWidget* parent) -> QWidget* {
        return new LidPreview(engine, parent);
    };
    parts.agentsPanel = [](InterfaceEngine& engine, QWidget* parent) -> QWidget* {
        return new AgentsPanel(engine, parent);
    };
    parts.updateBanner = [](InterfaceEngine& engine, QWidget* parent) -> QWidget* {
        return new UpdateBanner(engine, parent);
    };
    parts.showSettings = [](std::optional<std::string> tab) {
        // Stays empty when no name is given or when the name matches none of the tabs below, so an
        // unknown name still opens the settings, just with no tab asked for.
        std::optional<SettingsTab> chosen;
        if (tab)
            for (SettingsTab t :
                 {SettingsTab::general, SettingsTab::logo, SettingsTab::music, SettingsTab::agents})
                if (QString::fromUtf8(SettingsTabs::rawValue(t))
                        .compare(QString::fromStdString(*tab), Qt::CaseInsensitive) == 0)
                    chosen = t;
        Windows::showSettings(chosen);
    };
    return parts;
}

} // namespace quor
