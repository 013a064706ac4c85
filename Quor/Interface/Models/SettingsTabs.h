#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace quor {

// The settings window's pages, in their order. The raw value ("General", ...) is the tab's title, label and
// identity.
enum class SettingsTab { general, logo, music, agents };

namespace SettingsTabs {

const char* rawValue(SettingsTab tab);
// Nothing for any other text (case matters).
std::optional<SettingsTab> fromRawValue(std::string_view raw);
// The tab's symbol name: "gearshape", "laptopcomputer", "music.note", "sparkles".
const char* symbol(SettingsTab tab);

// The pages a Mac has: all four with the logo LED, General alone without it.
std::vector<SettingsTab> offered(bool hasLogo);
// The page a view made for `tab` shows: that tab when the Mac has it, else General.
SettingsTab pageFor(std::optional<SettingsTab> tab, bool hasLogo);

// What showing the settings window does, given the window as it is.
struct ShowPlan {
    // Build the window (centred, kept in the table from then on).
    bool make = false;
    // Select this tab (an index into the window's tabs) and fit the window to it at once.
    std::optional<size_t> select;
};
// Without a tab: a visible window only comes to the front; a hidden one goes back to its first tab; a
// missing one is made (on its first tab). With a tab: the window is made when missing, then the tab is
// selected when the window offers it (the one-page window offers only General and selects nothing).
// `tabs` is what the window offers as tabs (empty for the one-page window).
ShowPlan planShow(bool exists, bool visible, std::optional<SettingsTab> tab,
                  const std::vector<SettingsTab>& tabs);

} // namespace SettingsTabs

} // namespace quor
