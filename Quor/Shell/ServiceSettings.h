#pragma once

#include <string>

namespace quor {

// Hosts and keys of the outside services: never in the source. Each comes from the environment, else from
// the build (a CMake cache option of the same name), else is empty, and an empty one turns its service off.
namespace ServiceSettings {

// VELAQUOR_ANALYTICS_URL: the analytics service's base address; the batch endpoint is it with "/batch/".
std::string analyticsEndpoint();
// VELAQUOR_ANALYTICS_KEY: the analytics project's public key.
std::string analyticsKey();
// VELAQUOR_NEWSLETTER_URL: the newsletter form's subscribe address.
std::string newsletterEndpoint();
// VELAQUOR_SUPPORT_ADDRESS: the support mail address.
std::string supportAddress();
// VELAQUOR_SITE_URL: the product site's base address; its pages are found by path.
std::string siteAddress();
// VELAQUOR_SOCIAL_URL: the maker's social-media profile.
std::string socialAddress();

} // namespace ServiceSettings

} // namespace quor
