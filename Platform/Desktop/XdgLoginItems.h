#pragma once

#include "Platform/Desktop/LoginItems.h"

#include <optional>
#include <string>

namespace platform {

// The application's login item as an XDG autostart entry: "<folder>/velaquor.desktop", which the desktop
// session starts at login. It runs the executable with the argument that tells the application it was
// launched at login. Written whole to a temporary file and renamed over the entry, so a session never reads
// half of one.
class XdgLoginItems final : public LoginItems {
public:
    static constexpr const char* kEntryName = "velaquor.desktop";

    // folder: the autostart folder (made when missing); executable: the absolute path the entry runs.
    XdgLoginItems(std::string folder, std::string executable);

    // $XDG_CONFIG_HOME/autostart, else $HOME/.config/autostart; empty when neither is set (relative values
    // do not count, as the base-directory rules say).
    static std::string defaultFolder();
    // The running executable's absolute path (/proc/self/exe); empty when it cannot be read.
    static std::string currentExecutable();

    // enabled while the entry exists and is not hidden or switched off; notFound without an executable.
    Status status() override;
    std::optional<std::string> registerMain() override;
    // Removing an entry that is not there is no error.
    std::optional<std::string> unregisterMain() override;

    std::string entryPath() const;
    // The entry's text for an executable; nothing when the path cannot be written into an entry.
    static std::optional<std::string> entryText(const std::string& executable);

private:
    std::string folder_;
    std::string executable_;
};

} // namespace platform
