#pragma once

#include "Quor/Interface/Models/InterfaceEngine.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quor {

// The General page of the settings window: which rows it holds for this Mac and this state, their texts and
// values, and the one engine call behind each control. Plain C++; the page's widget renders `rows()` and
// forwards clicks here.
class GeneralPage {
public:
    // A link of the footer under the sign-up.
    struct Link {
        std::string label;
        std::string url;
        bool operator==(const Link&) const = default;
    };
    // The outside addresses of the footer, from the build or the environment (ServiceSettings); an empty
    // one leaves its link out.
    struct Addresses {
        std::string supportAddress;
        std::string socialLabel;
        std::string socialURL;
        std::string termsURL;
        std::string privacyURL;
        static Addresses fromSettings();
    };

    struct Rows {
        // Main section.
        std::string name = "Velaquor";
        std::string versionText;      // "Version 1.2", or "Version dev"
        bool checkForUpdates = false; // the header's button (only with an updater)
        bool openAtLogin = false;
        bool shortcutRow = false; // the hot-key recorder
        bool menuBarModeRow = false;
        bool menuBarShowsMode = false;
        // The quitting row with its detail, when the user's answer is stored.
        std::optional<std::string> quitDetail;
        // The hidden-icon warning's detail, while the status item is hidden.
        std::optional<std::string> hiddenIconDetail;
        // The agent connection rows (a Mac without the LED has no Agents page).
        bool agentRows = false;
        bool usageSharing = false;
        // The footer links in order: support mail, social profile, Terms, Privacy.
        std::vector<Link> links;
    };

    static constexpr const char* kMenuBarShowsModeKey = "menuBarShowsMode";
    static constexpr const char* kHiddenIconTitle = " Menu bar icon hidden";
    static constexpr const char* kSignupTitle = "Get an email when there's something new";

    GeneralPage(InterfaceEngine& engine, Addresses addresses);

    // The rows for the engine's state now.
    Rows rows() const;
    static Rows rowsFor(const EngineState& state, bool menuBarShowsMode, const Addresses& addresses);

    // ---- The controls' calls ----
    void setOpenAtLogin(bool on);
    void setMenuBarShowsMode(bool on);
    // "Ask Again": the engine's setter stores "ask" and republishes, and the row goes.
    void askAgain();
    void setUsageSharing(bool on);
    void checkForUpdates();
    void open(const Link& link);

private:
    InterfaceEngine& engine_;
    Addresses addresses_;
};

} // namespace quor
