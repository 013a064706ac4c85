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
// VELAQUOR_UPDATE_FEED_URL: the address of the signed update feed (its signature is at the address + ".sig").
std::string updateFeedURL();
// VELAQUOR_UPDATE_PUBLIC_KEY: base64 of the Ed25519 public key the feed is signed with.
std::string updatePublicKey();
// VELAQUOR_SITE_URL: the product web site's address (scheme and host), without a trailing slash.
std::string productSite();
// The terms-of-use page: the product site's "/terms.html"; empty without a site.
std::string termsURL();
// The privacy page: the product site's "/privacy.html"; empty without a site.
std::string privacyURL();
// VELAQUOR_SOCIAL_URL and VELAQUOR_SOCIAL_LABEL: the maker's social-media profile and its link's label.
std::string socialProfileURL();
std::string socialProfileLabel();

} // namespace ServiceSettings

} // namespace quor
