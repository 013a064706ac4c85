/*
 * Looks for the script in two places and answers with its path or nullopt. The bundle's resource
 * is tried first, then a path computed from the executable, and both must pass the same
 * regular-file test.
 */
#include "Quor/Interface/Models/LogoLab.h"

#include "Platform/Machine/SystemInfo.h"

#include <filesystem>
#include <system_error>

namespace quor::LogoLab {

namespace {

const std::string kFileName = std::string(kName) + "." + kExtension;

// The error_code overload does not throw on a path that is missing or cannot be examined; such a
// path reads as false.
bool isRegularFile(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

} // namespace

std::optional<std::string> inResourceFolder(const std::string& executablePath,
                                            const std::function<bool(const std::string&)>& isFile) {
    std::filesystem::path exe(executablePath);
    if (executablePath.empty() || !exe.is_absolute()) return std::nullopt;
    // Two parent steps drop the file name and its folder: /opt/x/bin/app gives
    // /opt/x/share/velaquor/logo-lab.command.
    std::filesystem::path script = exe.parent_path().parent_path() / "share" / "velaquor" / kFileName;
    std::string path = script.lexically_normal().string();
    if (!isFile(path)) return std::nullopt;
    return path;
}

std::optional<std::string> find(platform::SystemInfo& info) {
    if (auto bundled = info.bundleResource(kName, kExtension);
        bundled && std::filesystem::path(*bundled).is_absolute() && isRegularFile(*bundled))
        return bundled;
    if (auto exe = info.executablePath()) return inResourceFolder(*exe, isRegularFile);
    return std::nullopt;
}

} // namespace quor::LogoLab
