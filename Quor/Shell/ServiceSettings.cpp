#include "Quor/Shell/ServiceSettings.h"

#include <cstdlib>

#ifndef VELAQUOR_ANALYTICS_URL
#define VELAQUOR_ANALYTICS_URL ""
#endif
#ifndef VELAQUOR_ANALYTICS_KEY
#define VELAQUOR_ANALYTICS_KEY ""
#endif
#ifndef VELAQUOR_NEWSLETTER_URL
#define VELAQUOR_NEWSLETTER_URL ""
#endif
#ifndef VELAQUOR_SUPPORT_ADDRESS
#define VELAQUOR_SUPPORT_ADDRESS ""
#endif
#ifndef VELAQUOR_SITE_URL
#define VELAQUOR_SITE_URL ""
#endif
#ifndef VELAQUOR_SOCIAL_URL
#define VELAQUOR_SOCIAL_URL ""
#endif

namespace quor::ServiceSettings {

namespace {
std::string setting(const char* name, const char* built) {
    if (const char* value = std::getenv(name); value && value[0]) return value;
    return built;
}
} // namespace

std::string analyticsEndpoint() {
    std::string base = setting("VELAQUOR_ANALYTICS_URL", VELAQUOR_ANALYTICS_URL);
    if (base.empty()) return base;
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base + "/batch/";
}

std::string analyticsKey() {
    return setting("VELAQUOR_ANALYTICS_KEY", VELAQUOR_ANALYTICS_KEY);
}

std::string newsletterEndpoint() {
    return setting("VELAQUOR_NEWSLETTER_URL", VELAQUOR_NEWSLETTER_URL);
}

std::string supportAddress() {
    return setting("VELAQUOR_SUPPORT_ADDRESS", VELAQUOR_SUPPORT_ADDRESS);
}

std::string siteAddress() {
    return setting("VELAQUOR_SITE_URL", VELAQUOR_SITE_URL);
}

std::string socialAddress() {
    return setting("VELAQUOR_SOCIAL_URL", VELAQUOR_SOCIAL_URL);
}

} // namespace quor::ServiceSettings
