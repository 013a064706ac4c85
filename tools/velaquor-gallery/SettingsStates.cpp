// The settings window and the hot-key recorder in their states.
#include "tools/velaquor-gallery/Gallery.h"

#include "Platform/Core/Platform.h"
#include "Platform/Desktop/ScriptedHotKeys.h"
#include "Quor/Interface/Widgets/Form.h"
#include "Quor/Interface/Widgets/GeneralPageView.h"
#include "Quor/Interface/Widgets/SettingsWindow.h"
#include "Quor/Interface/Widgets/ShortcutRow.h"

#include <QWidget>

namespace {

using quor::testing::FakeInterfaceEngine;

// Addresses of the pictures' own: the real ones are settings of the build.
quor::GeneralPage::Addresses exampleAddresses() {
    quor::GeneralPage::Addresses a;
    a.supportAddress = "help@example.org";
    a.socialLabel = "@velaquor";
    a.socialURL = "https://social.example.org/@velaquor";
    a.termsURL = "https://example.org/terms.html";
    a.privacyURL = "https://example.org/privacy.html";
    return a;
}

// The layout's names for the keys the pictures show.
void nameKeys() {
    // The cast yields null when the platform's hot keys are another kind or are not there, and
    // then no names are set and the pictures show whatever the platform supplies.
    if (auto* keys = dynamic_cast<platform::ScriptedHotKeys*>(platform::services().hotKeys)) {
        keys->setCharacter(11, "b");
        keys->setCharacter(40, "k");
    }
}

// Registers a maker for the general tab only. Key names are set first, so they are in place before
// any widget is built.
std::unique_ptr<QWidget> settingsWindow(FakeInterfaceEngine& engine) {
    nameKeys();
    quor::SettingsPages pages;
    // The maker captures nothing: it gets the context as an argument and builds fresh addresses at
    // each call, so it holds no reference to this function's locals.
    pages.add(quor::SettingsTab::general, [](quor::SettingsPageContext& context) {
        return std::make_unique<quor::GeneralPageView>(context, exampleAddresses());
    });
    return std::make_unique<quor::SettingsWindow>(engine, pages, nullptr);
}

std::unique_ptr<QWidget> recorder(FakeInterfaceEngine& engine, bool recording) {
    nameKeys();
    auto page = std::make_unique<quor::FormPage>();
    auto* row = new quor::ShortcutRow(engine);
    page->addSection()->addRow(row);
    if (recording) {
        // The row is refreshed after the recorder has started, because a refresh made earlier
        // could only show the idle state.
        row->recorder().start();
        row->refresh();
    }
    return page;
}

// Each entry pairs a name with a maker. The name is both the command-line argument and the file
// name, so "recorder-idle" becomes recorder-idle.png. Makers fill in the engine before building
// the widget, and that engine must outlive the widget.
gallery::Registration settingsStates{
    {"settings-general",
     [](FakeInterfaceEngine& engine) {
         engine.current.hasLogo = true;
         engine.current.openAtLogin = true;
         engine.current.quitWithLogoOff = quor::EngineState::QuitWithLogoOff::keepOff;
         engine.current.shortVersion = "1.2";
         engine.current.hasUpdater = true;
         engine.current.usageSharing = true;
         return settingsWindow(engine);
     }},
    {"settings-nologo",
     [](FakeInterfaceEngine& engine) {
         engine.current.hasLogo = false;
         engine.current.menuIconHidden = true;
         engine.current.osVersion = {26, 1, 0};
         return settingsWindow(engine);
     }},
    {"recorder-idle",
     [](FakeInterfaceEngine& engine) {
         // Key 40 is the one nameKeys() calls "k"; changing one number means changing the other.
         engine.current.shortcut = quor::Shortcut{40, 0x300};
         return recorder(engine, false);
     }},
    {"recorder-recording", [](FakeInterfaceEngine& engine) { return recorder(engine, true); }},
};

} // namespace
