// The model identifier and the rule that tells whether this Mac has the logo LED.
#include "Quor/Hardware/LogoHardware.h"

#include "Platform/Core/Platform.h"
#include "Platform/Machine/Registry.h"
#include "Platform/Machine/SystemInfo.h"
#include "Platform/Preferences/Preferences.h"
#include "QuorKit/LogoModels.h"

namespace quor::LogoHardware {

namespace {

// UTF-8 with every invalid byte sequence replaced by U+FFFD.
std::string decodeUtf8(const uint8_t* p, size_t n) {
    static const char kReplacement[] = "\xEF\xBF\xBD";
    std::string out;
    size_t i = 0;
    while (i < n) {
        uint8_t b = p[i];
        size_t len = 0;
        uint32_t cp = 0;
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        } else if (b >= 0xC2 && b <= 0xDF) {
            len = 2, cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3, cp = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4, cp = b & 0x07;
        }
        // len is still 0 for a stray continuation byte, for 0xC0 and 0xC1, and for anything above
        // 0xF4. The length test keeps the loop below from reading past the end when a sequence is
        // cut off.
        bool ok = len > 0 && i + len <= n;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        for (size_t k = 1; ok && k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) ok = false;
            else cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are invalid too.
        if (ok && ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
                   (cp >= 0xD800 && cp <= 0xDFFF)))
            ok = false;
        if (ok) {
            out.append(reinterpret_cast<const char*>(p + i), len);
            i += len;
        } else {
            out += kReplacement;
            // Only the one byte is skipped, so a good character after a broken start survives: E2
            // 41 gives one replacement, then "A".
            ++i;
        }
    }
    return out;
}

// Stored evidence for a logo that the registry does not show now. The model list is asked first,
// so no preference can overrule a model known to have none.
bool vouchedFor() {
    if (quorkit::LogoModels::knownWithout(model())) return false;
    auto& prefs = platform::defaults();
    if (prefs.boolFor("logoSeen")) return true;
    if (prefs.hasObject("appleLogoMapping")) return true;
    return prefs.boolFor("logoUseAnyway");
}

} // namespace

std::string model() {
    platform::SystemInfo* info = platform::services().systemInfo;
    if (!info) return {};
    auto bytes = info->sysctl(platform::systeminfo::kModel);
    if (!bytes) return {};
    // Only the bytes before the first zero count; an answer without a terminator gives an empty
    // model, just like no answer.
    for (size_t i = 0; i < bytes->size(); ++i)
        if ((*bytes)[i] == 0) return decodeUtf8(bytes->data(), i);
    return {};
}

bool logoNodeFound() {
    platform::Registry* registry = platform::services().registry;
    if (!registry) return false;
    platform::RegistryEntry entry = registry->entryAtPath(platform::registry::kLogoPath);
    if (!entry) entry = registry->firstMatchingName(platform::registry::kLogoNode);
    return static_cast<bool>(entry);
}

// Records a logo once it is found, so that vouchedFor() can still answer for an unlisted model
// when its node is not found later. The mark is only ever set here, not cleared.
void noteLogo() {
    std::string m = model();
    if (quorkit::LogoModels::withLogo().contains(m)) {
        platform::defaults().set("logoSeen", true);
        return;
    }
    if (quorkit::LogoModels::knownWithout(m)) return;
    if (logoNodeFound()) platform::defaults().set("logoSeen", true);
}

// The model lists come before the registry: a node found on a model known to have no logo does not
// count.
bool hasLogo() {
    std::string m = model();
    if (quorkit::LogoModels::withLogo().contains(m)) return true;
    if (quorkit::LogoModels::knownWithout(m)) return vouchedFor();
    if (logoNodeFound()) return true;
    return vouchedFor();
}

} // namespace quor::LogoHardware
