#include "QuorKit/AlertURL.h"

#include <gtest/gtest.h>

#include <random>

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
    for (const auto& c : cases) EXPECT_EQ(AlertURL::parse(c.url), c.expected) << c.url;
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

TEST(AlertURLTest, UTF8Checks) {
    EXPECT_TRUE(quorkit::isValidUTF8("plain \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"));
    for (const char* bad : {"\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "\x80"})
        EXPECT_FALSE(quorkit::isValidUTF8(bad)) << bad;
    EXPECT_EQ(quorkit::truncatedUTF8("ab\xE2\x82\xAC", 4), "ab");
    EXPECT_EQ(quorkit::truncatedUTF8("ab\xE2\x82\xAC", 5), "ab\xE2\x82\xAC");
}

// Random and mutated URLs: the parse never crashes, and anything it accepts has a bounded, valid name.
TEST(AlertURLTest, FuzzedURLsNeverBreakTheParse) {
    const std::string seeds[] = {"velaquor://alert?from=Claude%20Code&working=1", "velaquor://clear?from=",
                                 "velaquor://u:p@active:1/p?from=x#f"};
    const std::string alphabet = "velaquor:/?&=#%@+ 0123456789abcdefABCDEF\xC3\xA9\xFF";
    std::mt19937 random(12345);
    for (int round = 0; round < 20000; ++round) {
        std::string url = seeds[random() % 3];
        const int edits = 1 + static_cast<int>(random() % 6);
        for (int e = 0; e < edits; ++e) {
            const size_t at = url.empty() ? 0 : random() % url.size();
            const char c = alphabet[random() % alphabet.size()];
            switch (random() % 3) {
            case 0: url.insert(url.begin() + static_cast<long>(at), c); break;
            case 1: if (!url.empty()) url.erase(at, 1); break;
            default: if (!url.empty()) url[at] = c; break;
            }
        }
        auto parsed = AlertURL::parse(url);
        if (parsed && parsed->from) {
            EXPECT_LE(parsed->from->size(), AlertURL::kMaxNameBytes);
            EXPECT_TRUE(quorkit::isValidUTF8(*parsed->from)) << url;
        }
        if (parsed && parsed->kind != AlertURL::Kind::clear) {
            EXPECT_TRUE(parsed->from.has_value());
        }
    }
}

} // namespace
