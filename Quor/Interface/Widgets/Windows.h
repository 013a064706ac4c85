#pragma once

// The window table: the application's four windows besides the panel, each made the first time it is asked
// for, kept under its key for the rest of the run and shown again from there (closing only hides it).
//
//   "settings"    the settings window (SettingsWindow.h), made here from the registered pages
//   "whatsnew12"  what's new in 1.2   } content views registered as WindowContents::windows factories,
//   "whatsnew"    what's new in 1.1   } each put in a decorated window of the common style (QuorWindow)
//   "nologo"      the no-logo window  }
//
// Showing a window brings the application to the front (Application::activate) and raises the window and
// makes it active. A key without a registered factory shows nothing. Main thread only.

#include "Quor/Interface/Models/InterfaceEngine.h"
#include "Quor/Interface/Models/SettingsTabs.h"
#include "Quor/Interface/Widgets/QuorWindow.h"
#include "Quor/Interface/Widgets/SettingsWindow.h"
#include "Quor/Shell/ShellParts.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace quor {

struct WindowContents {
    // A window's content, made with the engine and `close`, which closes its window by key (a done button).
    using Factory =
        std::function<std::unique_ptr<QWidget>(InterfaceEngine& engine, std::function<void()> close)>;

    SettingsPages settings;
    // By key: "whatsnew12", "whatsnew", "nologo".
    std::map<std::string, Factory> windows;

    // The application's contents (WindowContents.cpp): every page and window it has. A window registers
    // with one line there, e.g.  contents.windows[WindowTable::kWhatsNew] = &makeWhatsNewView;
    static WindowContents standard();
};

class WindowTable {
public:
    static constexpr const char* kSettings = "settings";
    static constexpr const char* kWhatsNew12 = "whatsnew12";
    static constexpr const char* kWhatsNew = "whatsnew";
    static constexpr const char* kNoLogo = "nologo";

    // The engine outlives the table.
    WindowTable(InterfaceEngine& engine, WindowContents contents);
    ~WindowTable();
    WindowTable(const WindowTable&) = delete;
    WindowTable& operator=(const WindowTable&) = delete;

    // Without a tab: a visible window only comes to the front, a hidden one comes back on its first tab, a
    // new one opens centred on its first tab. With a tab: that tab when the window has it (on a Mac without
    // the LED the one page, General).
    void showSettings(std::optional<SettingsTab> tab = std::nullopt);
    void showWhatsNew12();
    void showWhatsNew();
    // With quitsOnClose, closing the window ends the application; the first such call sets that up, and no
    // later call adds a second one.
    void showNoLogo(bool quitsOnClose);

    // The window under a key; null until it was first shown.
    QuorWindow* window(const std::string& key) const;
    SettingsWindow* settings() const;
    // Closes (hides) the window under the key; nothing when there is none.
    void close(const std::string& key);
    // How many close watches that end the application exist (at most one).
    int quitWatches() const { return quitWatch_ ? 1 : 0; }

private:
    QuorWindow* make(const std::string& key);
    void bringToFront(QuorWindow* window);

    InterfaceEngine& engine_;
    WindowContents contents_;
    std::map<std::string, std::unique_ptr<QuorWindow>> open_;
    std::unique_ptr<QObject> quitWatch_;
};

// The table as the application reaches it: main installs its table for the run; the menu's rows and the
// shell call these. Each does nothing while no table is installed (a run without a display).
namespace Windows {
void install(WindowTable* table);
WindowTable* installed();
void showSettings(std::optional<SettingsTab> tab = std::nullopt);
void showWhatsNew12();
void showWhatsNew();
void showNoLogo(bool quitsOnClose);
} // namespace Windows

// The first windows of the launch and reopen over a table (null: a run without windows). The two launch
// rules come in as functions; each is asked once per launch, in the delegate's order.
class TableFirstWindows final : public FirstWindows {
public:
    using Rule = std::function<bool(bool hasLogo)>;
    TableFirstWindows(WindowTable* table, Rule whatsNew12Due, Rule emailAskLaunched);

    bool whatsNew12Due(bool hasLogo) override;
    bool emailAskLaunched(bool hasLogo) override;
    void showWhatsNew12() override;
    void showWhatsNew() override;
    void showSettings() override;
    void showNoLogo(bool quitsOnClose) override;

private:
    WindowTable* table_;
    Rule whatsNew12Due_;
    Rule emailAskLaunched_;
};

} // namespace quor
