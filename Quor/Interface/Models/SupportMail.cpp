/*
 * Builds mail links and site addresses as plain strings; nothing is opened here. Each mail's url
 * function passes its own body, made from the machine's facts, to mailURL, which encodes address,
 * subject and body. The what's-new feedback link is put together directly instead.
 */
#include "Quor/Interface/Models/SupportMail.h"

#include <algorithm>

namespace quor {

namespace {

// The characters RFC 3986 lets stand unescaped in a URL, tested by ASCII range so the locale plays
// no part.
bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// Everything but the unreserved characters (and, in a path, "@") as %XX of its UTF-8 bytes.
std::string percentEncoded(std::string_view text, bool path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // Unsigned, because a plain char may be negative for a UTF-8 byte and c >> 4 would then index
    // before the table. The byte 0xC3 gives %C3.
    for (unsigned char c : text) {
        if (unreserved(c) || (path && c == '@')) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string joinedLines(std::initializer_list<std::string> lines) {
    std::string out;
    // The flag, not out.empty(), tells the first line, so leading empty strings keep their line
    // feeds: "", "", "a" gives two line feeds and then a.
    bool first = true;
    for (const std::string& line : lines) {
        if (!first) out += '\n';
        out += line;
        first = false;
    }
    return out;
}

} // namespace

std::string SupportMail::mailURL(const std::string& address, std::string_view subject,
                                 std::string_view body) {
    const bool usable = !address.empty() && std::none_of(address.begin(), address.end(), [](unsigned char c) {
        return c < 0x20 || c == 0x7f;
    });
    if (!usable) return "mailto:" + address;
    return "mailto:" + percentEncoded(address, true) + "?subject=" + percentEncoded(subject, false) +
           "&body=" + percentEncoded(body, false);
}

std::string SupportMail::versionFeedbackURL(const std::string& address, std::string_view version) {
    return "mailto:" + address + "?subject=Velaquor%20" + std::string(version) + "%20feedback";
}

std::string SupportMail::sitePage(const std::string& siteAddress, std::string_view path) {
    if (siteAddress.empty()) return {};
    std::string base = siteAddress.find("://") == std::string::npos ? "https://" + siteAddress : siteAddress;
    // Trailing slashes are dropped because paths such as "/terms.html" begin with one, and two
    // would meet at the join.
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base + std::string(path);
}

std::string SupportMail::versionText(const SupportFacts& facts) {
    return facts.version.value_or("dev");
}

std::string FeedbackEmail::body(const SupportFacts& facts) {
    return joinedLines(
        {"", "", "", "Velaquor " + SupportMail::versionText(facts) + " (" + facts.build.value_or("?") + ")",
         "macOS " + facts.osVersion, facts.model});
}

std::string FeedbackEmail::url(const SupportFacts& facts) {
    return SupportMail::mailURL(facts.supportAddress, "Velaquor feedback", body(facts));
}

std::string HelpEmail::body(const SupportFacts& facts) {
    return joinedLines({"Velaquor says this Mac has no glowing logo, but it does.", "",
                        "Model: " + facts.model, "macOS: " + facts.osVersion,
                        "Velaquor: " + SupportMail::versionText(facts)});
}

std::string HelpEmail::url(const SupportFacts& facts) {
    return SupportMail::mailURL(facts.supportAddress, "My Mac's logo does glow", body(facts));
}

} // namespace quor
