#pragma once

#include "Platform/Core/Connection.h"
#include "Quor/Interface/Models/GeneralPage.h"
#include "Quor/Interface/Widgets/Form.h"
#include "Quor/Interface/Widgets/SettingsWindow.h"
#include "Quor/Interface/Widgets/ShortcutRow.h"

#include <QPushButton>

#include <vector>

class QLabel;

namespace quor {

// The General page's factory, as SettingsPages registers it.
std::unique_ptr<QWidget> makeGeneralPage(SettingsPageContext& context);

// The General page: five sections (main, the hidden-icon warning, the agent rows without the LED, usage,
// sign-up with the links under it) whose rows come and go with the engine's state at every change.
class GeneralPageView final : public FormPage {
public:
    GeneralPageView(SettingsPageContext& context, GeneralPage::Addresses addresses);
    ~GeneralPageView() override;

    void refresh();

    // The parts, for the tests and the gallery.
    QPushButton* updateButton() const { return update_; }
    QLabel* versionLabel() const { return version_; }
    FormSwitchRow* openAtLoginRow() const { return openAtLogin_; }
    ShortcutRow* shortcutRow() const { return shortcut_; }
    FormSwitchRow* menuBarModeRow() const { return menuBarMode_; }
    FormRow* quitRow() const { return quit_; }
    QPushButton* askAgainButton() const { return askAgain_; }
    FormSection* hiddenIconSection() const { return hiddenIcon_; }
    FormRow* hiddenIconRow() const { return hiddenIconRow_; }
    QPushButton* openSettingsButton() const { return openSettings_; }
    FormSection* agentsSection() const { return agents_; }
    FormSwitchRow* usageRow() const { return usage_; }
    FormSection* signupSection() const { return signup_; }
    const std::vector<QAbstractButton*>& links() const { return links_; }

private:
    GeneralPage model_;
    InterfaceEngine& engine_;
    std::function<void(std::optional<SettingsTab>)> showSettings_;
    platform::Connection changed_;

    QPushButton* update_ = nullptr;
    QLabel* version_ = nullptr;
    FormSwitchRow* openAtLogin_ = nullptr;
    ShortcutRow* shortcut_ = nullptr;
    FormSwitchRow* menuBarMode_ = nullptr;
    FormRow* quit_ = nullptr;
    QPushButton* askAgain_ = nullptr;
    FormSection* hiddenIcon_ = nullptr;
    FormRow* hiddenIconRow_ = nullptr;
    QPushButton* openSettings_ = nullptr;
    FormSection* agents_ = nullptr;
    FormSwitchRow* usage_ = nullptr;
    FormSection* signup_ = nullptr;
    std::vector<QAbstractButton*> links_;
};

} // namespace quor
