#pragma once

#include "Platform/Core/Value.h"

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct OsVersion {
    int major = 0;
    int minor = 0;
    int patch = 0;
    auto operator<=>(const OsVersion&) const = default;
    bool operator==(const OsVersion&) const = default;
};

// Facts about the machine, the OS and this process. Thread-safe.
class SystemInfo {
public:
    virtual ~SystemInfo() = default;

    // The system control's raw value bytes (as the platform hands them, normally NUL-terminated); nullopt when
    // the size query fails.
    virtual std::optional<Value::Bytes> sysctl(const std::string& name) = 0;
    virtual OsVersion osVersion() = 0;
    // "MGCopyAnswer" for the key; nullopt when the library or the symbol is missing or there is no answer.
    virtual std::optional<Value> gestaltAnswer(const std::string& key) = 0;

    virtual std::vector<std::string> arguments() = 0;
    virtual std::optional<std::string> executablePath() = 0;
    virtual int32_t pid() = 0;
    // The process that started this one (a changed parent means the starter is gone).
    virtual int32_t parentPid() = 0;
    virtual std::string homeDirectory() = 0;
    virtual std::optional<std::string> bundleIdentifier() = 0;
    // The bundle's information ("CFBundleShortVersionString", "CFBundleVersion", ...); nullopt when missing.
    virtual std::optional<Value> bundleInfo(const std::string& key) = 0;
    // The path of a bundled resource; nullopt when the bundle has none.
    virtual std::optional<std::string> bundleResource(const std::string& name, const std::string& extension) = 0;
    // BCP 47 tags, most preferred first ("en-US").
    virtual std::vector<std::string> preferredLanguages() = 0;
    virtual std::optional<std::string> regionCode() = 0;
    // The accessibility setting that asks displays to reduce motion.
    virtual bool reduceMotion() = 0;
};

namespace systeminfo {
inline constexpr const char* kModel = "hw.model";
inline constexpr const char* kEnclosureColor = "DeviceEnclosureColor";
} // namespace systeminfo

} // namespace platform
