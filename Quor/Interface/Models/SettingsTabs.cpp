/*
 * Looks up tab names and symbols in one constant table and decides, from the arguments alone,
 * which pages a Mac offers and what showing the window must do.
 */
#include "Quor/Interface/Models/SettingsTabs.h"

#include <algorithm>

namespace quor::SettingsTabs {

namespace {
struct Entry {
    SettingsTab tab;
    const char* raw;
    const char* symbol;
};
constexpr Entry kEntries[] = {
    {SettingsTab::general, "General", "gearshape"},
    {SettingsTab::logo, "Logo", "laptopcomputer"},
    {SettingsTab::music, "Music", "music.note"},
    {SettingsTab::agents, "Agents", "sparkles"},
};
const Entry& entry(SettingsTab tab) {
    for (const Entry& e : kEntries)
        if (e.tab == tab) return e;
    // Reached only by a value outside the table, which then reads as General.
    return kEntries[0];
}
} // namespace

const char* rawValue(SettingsTab tab) {
    return entry(tab).raw;
}

std::optional<SettingsTab> fromRawValue(std::string_view raw) {
    for (const Entry& e : kEntries)
        if (raw == e.raw) return e.tab;
    return std::nullopt;
}

const char* symbol(SettingsTab tab) {
    return entry(tab).symbol;
}

std::vector<SettingsTab> offered(bool hasLogo) {
    if (!hasLogo) return {SettingsTab::general};
    return {SettingsTab::general, SettingsTab::logo, SettingsTab::music, SettingsTab::agents};
}

SettingsTab pageFor(std::optional<SettingsTab> tab, bool hasLogo) {
    if (!tab) return SettingsTab::general;
    std::vector<SettingsTab> pages = offered(hasLogo);
    return std::find(pages.begin(), pages.end(), *tab) != pages.end() ? *tab : SettingsTab::general;
}

ShowPlan planShow(bool exists, bool visible, std::optional<SettingsTab> tab,
                  const std::vector<SettingsTab>& tabs) {
    ShowPlan plan;
    plan.make = !exists;
    if (!tab) {
        // A hidden window goes back to index 0; an empty tab list selects nothing, so no index
        // points past its end.
        if (exists && !visible && !tabs.empty()) plan.select = 0;
        return plan;
    }
    auto found = std::find(tabs.begin(), tabs.end(), *tab);
    // The index is the position in the caller's list, not the enum value: with General and Music
    // offered, Music gives 1.
    if (found != tabs.end()) plan.select = static_cast<size_t>(found - tabs.begin());
    return plan;
}

} // namespace quor::SettingsTabs
