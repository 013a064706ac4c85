#pragma once

#include <functional>
#include <optional>
#include <string>

namespace platform {
class SystemInfo;
}

namespace quor {

// The developer script "logo-lab.command" that adds the Logo Lab row. It is part of an install, never of the
// place the application was started from: the bundle's resource when the platform has a bundle, else the
// install's resource folder "share/velaquor" beside the executable's "bin" folder (an install under PREFIX
// puts Velaquor in PREFIX/bin and the script in PREFIX/share/velaquor). A relative path is never tried, so
// the current directory cannot put a script in.
namespace LogoLab {

inline constexpr const char* kName = "logo-lab";
inline constexpr const char* kExtension = "command";

// The script's path in the install's resource folder of the executable at executablePath, when isFile says a
// regular file is there; nullopt for an empty or relative executable path.
std::optional<std::string> inResourceFolder(const std::string& executablePath,
                                            const std::function<bool(const std::string&)>& isFile);

// The bundle's resource first, then the resource folder; only an absolute path to a regular file counts.
std::optional<std::string> find(platform::SystemInfo& info);

} // namespace LogoLab

} // namespace quor
