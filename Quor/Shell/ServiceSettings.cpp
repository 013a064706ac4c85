/*
 * Looks each setting up in the process environment first and falls back to the string compiled in
 * through the macros below. Most functions hand that string on unchanged, while the analytics and
 * site addresses are first trimmed of trailing slashes so that a path can be joined to them.
 * Nothing is cached here, so each call reads the environment again.
 */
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
#ifndef VELAQUOR_UPDATE_FEED_URL
#define VELAQUOR_UPDATE_FEED_URL ""
#endif
#ifndef VELAQUOR_UPDATE_PUBLIC_KEY
#define VELAQUOR_UPDATE_PUBLIC_KEY ""
#endif
#ifndef VELAQUOR_SITE_URL
#define VELAQUOR_SITE_URL ""
#endif
#ifndef VELAQUOR_SOCIAL_URL
#define VELAQUOR_SOCIAL_URL ""
#endif
#ifndef VELAQUOR_SOCIAL_LABEL
#define VELAQUOR_SOCIAL_LABEL ""
#endif

namespace quor::ServiceSettings {

namespace {
std::string setting(const char* name, const char* built) {
    // A variable that is set but empty counts as unset, so it cannot blank out a built-in value.
    if (const char* value = std::getenv(name); value && value[0]) return value;
    return built;
}
} // namespace

std::string analyticsEndpoint() {
    std::string base = setting("VELAQUOR_ANALYTICS_URL", VELAQUOR_ANALYTICS_URL);
    // Leaves before the suffix is added, or an unset address would come back as "/batch/" and no
    // longer test as empty. With an address, "host//" becomes "host/batch/".
    if (base.empty()) return base;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + "/batch/";
}

std::string analyticsKey() { return setting("VELAQUOR_ANALYTICS_KEY", VELAQUOR_ANALYTICS_KEY); }

std::string newsletterEndpoint() { return setting("VELAQUOR_NEWSLETTER_URL", VELAQUOR_NEWSLETTER_URL); }

std::string supportAddress() { return setting("VELAQUOR_SUPPORT_ADDRESS", VELAQUOR_SUPPORT_ADDRESS); }

std::string updateFeedURL() { return setting("VELAQUOR_UPDATE_FEED_URL", VELAQUOR_UPDATE_FEED_URL); }

std::string updatePublicKey() { return setting("VELAQUOR_UPDATE_PUBLIC_KEY", VELAQUOR_UPDATE_PUBLIC_KEY); }

std::string productSite() {
    std::string site = setting("VELAQUOR_SITE_URL", VELAQUOR_SITE_URL);
    while (!site.empty() && site.back() == '/') site.pop_back();
    return site;
}

namespace {
std::string sitePage(const char* path) {
    std::string site = productSite();
    // The path brings its own leading slash, which is the only one at the join because
    // productSite() has trimmed the rest.
    return site.empty() ? site : site + path;
}
} // namespace

std::string termsURL() { return sitePage("/terms.html"); }

std::string privacyURL() { return sitePage("/privacy.html"); }

std::string socialProfileURL() { return setting("VELAQUOR_SOCIAL_URL", VELAQUOR_SOCIAL_URL); }

std::string socialProfileLabel() { return setting("VELAQUOR_SOCIAL_LABEL", VELAQUOR_SOCIAL_LABEL); }

} // namespace quor::ServiceSettings
