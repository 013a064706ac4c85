// Lifting and restoring the ambient limits the brightness service puts on the logo.
#include "Quor/Hardware/LogoHardware.h"

#include "Platform/Core/Platform.h"
#include "Platform/Machine/BrightnessService.h"
#include "Platform/Machine/Tools.h"

namespace quor::LogoHardware {

namespace {

// Quotes text for a double-quoted script string: backslashes first, then double quotes.
std::string escaped(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else
            out += c;
    }
    return out;
}

std::string tableRows(const std::string& nits) {
    return std::string("-array '<array><real>0</real><real>") + nits +
           "</real></array>' '<array><real>3.4e38</real><real>" + nits + "</real></array>'";
}

// The action names what the command does, for a platform that cannot run the text itself.
bool runAsAdmin(platform::AdminAction action, const std::string& script, const std::string& prompt) {
    platform::Tools* tools = platform::services().tools;
    if (!tools) return false;
    // A script that cannot be made ran nothing: that is no success.
    return tools->runAsAdministrator({action, adminScript(script, prompt)}) == platform::AdminResult::ran;
}

} // namespace

std::string adminScript(const std::string& command, const std::string& prompt) {
    return "do shell script \"" + escaped(command) + "\" with prompt \"" + escaped(prompt) +
           "\" with administrator privileges";
}

bool setFullRange(bool on) {
    const std::string domain = platform::brightness::kDomain;
    const std::string minKey = platform::brightness::kLuxToMinNits;
    const std::string maxKey = platform::brightness::kLuxToMaxNits;
    if (on) {
        std::string command = "/usr/bin/defaults write " + domain + " " + minKey + " " + tableRows("12.5") +
                              " && /usr/bin/defaults write " + domain + " " + maxKey + " " +
                              tableRows("1000") + " && /usr/bin/killall corebrightnessd";
        return runAsAdmin(
            platform::AdminAction::liftBrightnessLimits, command,
            "Velaquor wants to lift the brightness limits macOS puts on your logo, so it can glow at "
            "full strength in any room. These limits are a system setting, so macOS asks for your "
            "password once.");
    }
    std::string command = "/usr/bin/defaults delete " + domain + " " + minKey +
                          " 2>/dev/null; /usr/bin/defaults delete " + domain + " " + maxKey +
                          " 2>/dev/null; true && /usr/bin/killall corebrightnessd";
    return runAsAdmin(
        platform::AdminAction::restoreBrightnessLimits, command,
        "Velaquor wants to put back the brightness limits macOS puts on your logo. These limits are a "
        "system setting, so macOS asks for your password.");
}

} // namespace quor::LogoHardware
