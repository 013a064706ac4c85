// The prepared support mails and the site's page links, built from the machine's facts and the settings.
#include "Quor/Interface/Models/SupportMail.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using quor::SupportFacts;

// The complete set of facts. Tests copy it and reset single optional fields to reach the fallback
// texts, so a new field should get a value here too.
SupportFacts facts() {
    SupportFacts f;
    f.version = "1.2";
    f.build = "45";
    f.osVersion = "Version 15.1";
    f.model = "Mac17,10";
    f.supportAddress = "help@example.com";
    f.siteAddress = "https://example.com";
    return f;
}

TEST(SupportMail, TheFeedbackMailLeavesRoomAboveTheFactsOfThisRun) {
    EXPECT_EQ(quor::FeedbackEmail::body(facts()), "\n\n\nVelaquor 1.2 (45)\nmacOS Version 15.1\nMac17,10");
    SupportFacts bare = facts();
    // With the optionals cleared, the first line falls back piece by piece: "dev" stands in for
    // the version and "?" for the build.
    bare.version.reset();
    bare.build.reset();
    EXPECT_EQ(quor::FeedbackEmail::body(bare), "\n\n\nVelaquor dev (?)\nmacOS Version 15.1\nMac17,10");
    // The link carries the same body percent-encoded: each newline becomes %0A, the brackets
    // around 45 become %28 and %29 and the comma in the model becomes %2C, while dots stay as they
    // are.
    EXPECT_EQ(quor::FeedbackEmail::url(facts()),
              "mailto:help@example.com?subject=Velaquor%20feedback"
              "&body=%0A%0A%0AVelaquor%201.2%20%2845%29%0AmacOS%20Version%2015.1%0AMac17%2C10");
}

TEST(SupportMail, TheHelpMailNamesTheModelTheSystemAndTheVersion) {
    EXPECT_EQ(quor::HelpEmail::body(facts()), "Velaquor says this Mac has no glowing logo, but it does.\n\n"
                                              "Model: Mac17,10\nmacOS: Version 15.1\nVelaquor: 1.2");
    // Only the version is cleared, because this body has no build number in it.
    SupportFacts bare = facts();
    bare.version.reset();
    EXPECT_TRUE(quor::HelpEmail::body(bare).ends_with("\nVelaquor: dev"));
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // check. The rest of the text is pinned by the body check above.
    EXPECT_EQ(quor::HelpEmail::url(facts()).rfind(
                  "mailto:help@example.com?subject=My%20Mac%27s%20logo%20does%20glow"
                  "&body=Velaquor%20says",
                  0),
              0u);
}

// In the address the plus is encoded but the @ stays. The é becomes two escapes, %C3%A9, because
// encoding works on UTF-8 bytes.
TEST(SupportMail, EveryCharacterAMailProgramCouldMisreadIsEncoded) {
    // A plus sign, an ampersand or an equals sign in the text must not end a field or turn into a blank.
    EXPECT_EQ(quor::SupportMail::mailURL("a+b@example.com", "1 + 1 & x=y?", "é#"),
              "mailto:a%2Bb@example.com?subject=1%20%2B%201%20%26%20x%3Dy%3F&body=%C3%A9%23");
    // An address that cannot be a path: the bare fallback.
    EXPECT_EQ(quor::SupportMail::mailURL("", "s", "b"), "mailto:");
    // A line break in the address also takes the fallback: the address follows the scheme
    // unencoded, and subject and body are dropped.
    EXPECT_EQ(quor::SupportMail::mailURL("a\n@b.co", "s", "b"), "mailto:a\n@b.co");
}

TEST(SupportMail, TheWhatsNewLinksAndTheSitesPages) {
    EXPECT_EQ(quor::SupportMail::versionFeedbackURL("help@example.com", "1.1"),
              "mailto:help@example.com?subject=Velaquor%201.1%20feedback");
    // One slash joins site and page whether or not the site ends in one, a bare host gets https,
    // and an empty site gives an empty link instead of a scheme without a host.
    const struct {
        const char* site;
        const char* page;
    } cases[] = {
        {"https://example.com", "https://example.com/terms.html"},
        {"https://example.com/", "https://example.com/terms.html"},
        {"example.com", "https://example.com/terms.html"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(quor::SupportMail::sitePage(c.site, "/terms.html"), c.page) << c.site;
}

} // namespace
