#pragma once

#include "Quor/Interface/Models/InterfaceEngine.h"

#include <string>
#include <string_view>

namespace quor {

// The prepared mails to the support address and the product site's pages. Every address is built here from
// the settings and the machine's facts, and opened through InterfaceEngine::openURL.
namespace SupportMail {

// "mailto:" with the address as its path and "subject" then "body" as query items, each percent-encoded (a
// line feed as %0A, a space as %20, a plus sign as %2B, so no mail program reads one as a blank). An address
// that cannot be a path (empty, or holding a control character) gives "mailto:" and the address alone.
std::string mailURL(const std::string& address, std::string_view subject, std::string_view body);
// The what's-new windows' feedback link: "mailto:" + address + "?subject=Velaquor%20<version>%20feedback".
std::string versionFeedbackURL(const std::string& address, std::string_view version);
// A page of the product site by its path ("/terms.html"); https is assumed when the setting names a bare
// host. Empty when the site is not set.
std::string sitePage(const std::string& siteAddress, std::string_view path);
// The facts' version, or "dev" without one.
std::string versionText(const SupportFacts& facts);

} // namespace SupportMail

// The mail of the menu's Send Feedback row: three empty lines for the user's text, then the version and
// build, the system and the model.
namespace FeedbackEmail {
std::string body(const SupportFacts& facts);
std::string url(const SupportFacts& facts);
} // namespace FeedbackEmail

// The mail the no-logo window opens when the user says this Mac's logo does glow.
namespace HelpEmail {
std::string body(const SupportFacts& facts);
std::string url(const SupportFacts& facts);
} // namespace HelpEmail

} // namespace quor
