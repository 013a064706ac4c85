#include "QuorKit/AlertURL.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <random>
#include <vector>

using quorkit::AlertURL;

namespace {

struct Case {
    const char* url;
    std::optional<AlertURL> expected;
};

TEST(AlertURLTest, ParsesTheAgentRoutes) {
    const Case cases[] = {
        {"velaquor://working", AlertURL::working("An agent")},
        {"velaquor://working?from=Codex", AlertURL::working("Codex")},
        {"velaquor://active?from=Codex", AlertURL::active("Codex")},
        {"velaquor://active", AlertURL::active("An agent")},
        {"velaquor://alert?from=Codex&working=1", AlertURL::alert("Codex", true)},
        {"velaquor://alert?working=1&from=Codex", AlertURL::alert("Codex", true)},
        {"velaquor://alert?from=Codex&working=true", AlertURL::alert("Codex", false)},
        {"velaquor://alert?from=Codex&working", AlertURL::alert("Codex", false)},
        {"velaquor://alert?from=Codex&working=0&working=1", AlertURL::alert("Codex", false)},
        {"velaquor://alert?from=Codex", AlertURL::alert("Codex", false)},
        {"velaquor://working?from=Claude%20Code", AlertURL::working("Claude Code")},
        {"velaquor://working?from=Claude+Code", AlertURL::working("Claude+Code")},
        {"velaquor://working?from=A&from=B", AlertURL::working("A")},
        {"velaquor://working?from&from=B", AlertURL::working("An agent")},
        {"velaquor://working?from=", AlertURL::working("")},
        {"velaquor://working?from=%C3%A9t%C3%A9", AlertURL::working("\xC3\xA9t\xC3\xA9")},
        {"velaquor://clear", AlertURL::clear()},
        {"velaquor://clear?from", AlertURL::clear()},
        {"velaquor://clear?from=", AlertURL::clear("")},
        {"velaquor://clear?from=Codex", AlertURL::clear("Codex")},
        // Path, fragment, user, password, port and other items are ignored.
        {"velaquor://me:secret@working:8080/some/path?x=1&from=Codex#frag", AlertURL::working("Codex")},
        {"velaquor://working/?from=Codex", AlertURL::working("Codex")},
        {"velaquor://working#from=Codex", AlertURL::working("An agent")},
        // Not ours.
        {"velaquor://Working?from=Codex", std::nullopt},
        {"velaquor://logo?on=1", std::nullopt},
        {"velaquor://elsewhere?from=Codex", std::nullopt},
        {"velaquor:working", std::nullopt},
        {"velaquor:///working", std::nullopt},
        {"VELAQUOR://working", std::nullopt},
        {"https://working?from=Codex", std::nullopt},
        {"working?from=Codex", std::nullopt},
        {"", std::nullopt},
        // Malformed outside input.
        {"velaquor://working?from=%zz", std::nullopt},
        {"velaquor://working?from=%4", std::nullopt},
        {"velaquor://working?from=%", std::nullopt},
        {"velaquor://working?from=%FF", std::nullopt},
        {"velaquor://working?from=\xFF", std::nullopt},
        {"velaquor://working?from=a\nb", std::nullopt},
        {"velaquor://working:80x", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AlertURL::parse(c.url), c.expected) << c.url;
}

TEST(AlertURLTest, BoundsOutsideInput) {
    // Names are cut at 64 bytes without splitting a character.
    std::string longName(63, 'a');
    auto parsed = AlertURL::parse("velaquor://working?from=" + longName + "%C3%A9");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed->from, longName);
    parsed = AlertURL::parse("velaquor://working?from=" + std::string(100, 'b'));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed->from, std::string(64, 'b'));

    std::string atLimit = "velaquor://clear?x=";
    atLimit += std::string(AlertURL::kMaxLength - atLimit.size(), 'x');
    EXPECT_EQ(AlertURL::parse(atLimit), AlertURL::clear());
    EXPECT_EQ(AlertURL::parse(atLimit + "x"), std::nullopt);
}

// Names reach log lines, the panel's lists and power-assertion names: none may carry a character that forges
// a line or makes the name read as another.
TEST(AlertURLTest, ANameWithControlsOrLayoutCharactersGivesNoName) {
    const Case cases[] = {
        {"velaquor://working?from=a%0Ab", AlertURL::working("An agent")},
        {"velaquor://working?from=a%00b", AlertURL::working("An agent")},
        {"velaquor://active?from=%1B%5B31mred", AlertURL::active("An agent")},
        {"velaquor://alert?from=a%09b&working=1", AlertURL::alert("An agent", true)},
        {"velaquor://working?from=a%7Fb", AlertURL::working("An agent")},
        {"velaquor://working?from=a%C2%80b", AlertURL::working("An agent")}, // U+0080
        {"velaquor://working?from=a%C2%85b", AlertURL::working("An agent")}, // next line
        {"velaquor://working?from=a%C2%9Fb", AlertURL::working("An agent")}, // U+009F
        {"velaquor://working?from=a\xC2\x9B"
         "b",
         AlertURL::working("An agent")},                                        // raw, not escaped
        {"velaquor://working?from=a%E2%80%A8b", AlertURL::working("An agent")}, // line separator
        {"velaquor://working?from=a%E2%80%A9b", AlertURL::working("An agent")}, // paragraph separator
        {"velaquor://working?from=%E2%80%AAx", AlertURL::working("An agent")},  // U+202A
        {"velaquor://working?from=%E2%80%AEx", AlertURL::working("An agent")},  // right-to-left override
        {"velaquor://working?from=%E2%81%A6x", AlertURL::working("An agent")},  // U+2066
        {"velaquor://working?from=%E2%81%A9x", AlertURL::working("An agent")},  // U+2069
        {"velaquor://clear?from=a%0Db", AlertURL::clear()},
        // Their neighbours are names like any other.
        {"velaquor://working?from=a%C2%A0b", AlertURL::working("a\xC2\xA0"
                                                               "b")},
        {"velaquor://working?from=%E2%80%A7%E2%80%AF%E2%81%A5%E2%81%AA",
         AlertURL::working("\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA")},
        {"velaquor://working?from=%7E", AlertURL::working("~")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AlertURL::parse(c.url), c.expected) << c.url;
}

TEST(AlertURLTest, UTF8Checks) {
    EXPECT_TRUE(quorkit::isValidUTF8("plain \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"));
    for (const char* bad :
         {"\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "\x80"})
        EXPECT_FALSE(quorkit::isValidUTF8(bad)) << bad;
    EXPECT_EQ(quorkit::truncatedUTF8("ab\xE2\x82\xAC", 4), "ab");
    EXPECT_EQ(quorkit::truncatedUTF8("ab\xE2\x82\xAC", 5), "ab\xE2\x82\xAC");
}

// The code points of valid UTF-8.
std::vector<uint32_t> codePoints(const std::string& text) {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        uint32_t code = length == 1 ? c : c & (0xFF >> (length + 1));
        for (size_t k = 1; k < length; ++k)
            code = code << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out.push_back(code);
        i += length;
    }
    return out;
}

bool forgesOrDisguises(uint32_t code) {
    return code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x2028 || code == 0x2029 ||
           (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

// Random and mutated URLs: the parse never crashes, and anything it accepts has a bounded, valid name without
// controls, separators or bidirectional overrides, however they were escaped.
TEST(AlertURLTest, FuzzedURLsNeverBreakTheParse) {
    const std::string seeds[] = {"velaquor://alert?from=Claude%20Code&working=1",
                                 "velaquor://clear?from=", "velaquor://u:p@active:1/p?from=x#f",
                                 "velaquor://working?from=Codex"};
    const std::string alphabet = "velaquor:/?&=#%@+ 0123456789abcdefABCDEF\xC3\xA9\xFF\xC2\x85\x9B";
    const std::string escapes[] = {"%0A",       "%00",       "%1B",    "%7F",       "%09",       "%C2%80",
                                   "%C2%85",    "%C2%9F",    "%C2%A0", "%E2%80%A8", "%E2%80%A9", "%E2%80%AE",
                                   "%E2%81%A6", "%E2%81%A9", "%C3%A9", "%C2",       "%E2%80"};
    std::mt19937 random(12345);
    int accepted = 0, named = 0;
    for (int round = 0; round < 40000; ++round) {
        std::string url = seeds[random() % 4];
        const int edits = 1 + static_cast<int>(random() % 6);
        for (int e = 0; e < edits; ++e) {
            const size_t at = url.empty() ? 0 : random() % url.size();
            const char c = alphabet[random() % alphabet.size()];
            switch (random() % 4) {
            case 0:
                url.insert(url.begin() + static_cast<long>(at), c);
                break;
            case 1:
                if (!url.empty()) url.erase(at, 1);
                break;
            case 2:
                url.insert(at, escapes[random() % std::size(escapes)]);
                break;
            default:
                if (!url.empty()) url[at] = c;
                break;
            }
        }
        auto parsed = AlertURL::parse(url);
        accepted += parsed.has_value();
        if (parsed && parsed->from) {
            EXPECT_LE(parsed->from->size(), AlertURL::kMaxNameBytes);
            ASSERT_TRUE(quorkit::isValidUTF8(*parsed->from)) << url;
            for (uint32_t code : codePoints(*parsed->from))
                EXPECT_FALSE(forgesOrDisguises(code)) << url << " gave U+" << std::hex << code;
            named += *parsed->from != AlertURL::kUnnamed;
        }
        if (parsed && parsed->kind != AlertURL::Kind::clear) {
            EXPECT_TRUE(parsed->from.has_value());
        }
    }
    // The mutations must leave enough URLs whole for the property to mean something.
    EXPECT_GT(accepted, 4000);
    EXPECT_GT(named, 1000);
}

} // namespace
