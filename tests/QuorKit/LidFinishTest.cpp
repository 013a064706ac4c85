/*
 * Checks the text form of the lid finish in both directions, and the choice of finish from an
 * optional enclosure answer, which goes through enclosureCode and then lidFinish.
 */
#include "QuorKit/LidFinish.h"

#include <gtest/gtest.h>

using platform::Value;
using quorkit::LidFinish;

namespace {

TEST(LidFinish, RawValues) {
    EXPECT_STREQ(quorkit::rawValue(LidFinish::spaceBlack), "spaceBlack");
    EXPECT_STREQ(quorkit::rawValue(LidFinish::silver), "silver");
    EXPECT_EQ(quorkit::lidFinishFromRaw("silver"), LidFinish::silver);
    EXPECT_EQ(quorkit::lidFinishFromRaw("gold"), std::nullopt);
}

TEST(LidFinish, FromEnclosureAnswer) {
    struct Case {
        std::optional<Value> answer;
        LidFinish finish;
    };
    // Just the integer 1 and the exact text "1" give silver. A trailing space, a byte array
    // holding 1 or no answer at all falls back to spaceBlack.
    const Case cases[] = {
        {Value(int64_t{1}), LidFinish::silver},
        {Value("1"), LidFinish::silver},
        {Value(int64_t{2}), LidFinish::spaceBlack},
        {Value("2"), LidFinish::spaceBlack},
        {Value("one"), LidFinish::spaceBlack},
        {Value("1 "), LidFinish::spaceBlack},
        {Value(Value::Bytes{1}), LidFinish::spaceBlack},
        {std::nullopt, LidFinish::spaceBlack},
    };
    for (const auto& c : cases)
        EXPECT_EQ(quorkit::lidFinish(quorkit::enclosureCode(c.answer)), c.finish)
            << (c.answer ? c.answer->describe() : "none");
}

} // namespace
