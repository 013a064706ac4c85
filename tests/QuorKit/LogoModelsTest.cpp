/*
 * Checks the set of four models that have the logo, and knownWithout, which judges a model from
 * the family and numbers in its identifier.
 */
#include "QuorKit/LogoModels.h"

#include <gtest/gtest.h>

namespace {

TEST(LogoModels, WithLogoList) {
    for (const char* m : {"Mac17,10", "Mac17,11", "Mac17,12", "Mac17,13"})
        EXPECT_TRUE(quorkit::LogoModels::withLogo().contains(m)) << m;
    EXPECT_EQ(quorkit::LogoModels::withLogo().size(), 4u);
}

TEST(LogoModels, KnownWithout) {
    // False does not mean that a model has the logo: Mac19,1 and malformed text such as "Mac17,x"
    // give it too. A sign is accepted in a number, so "Mac17,-1" counts as below 17,10, while a
    // number too large to hold gives false.
    const std::pair<const char*, bool> cases[] = {
        {"Mac17,10", false}, {"Mac17,9", true},        {"Mac17,14", false},      {"Mac16,12", true},
        {"Mac18,1", true},   {"Mac18,2", false},       {"Mac19,1", false},       {"MacBookPro18,3", true},
        {"Macmini9,1", true}, {"iMac21,1", true},      {"Mac", false},           {"Mac17,", false},
        {"VirtualMac2,1", false}, {"Mac,3", false},    {"Mac17,x", false},       {"Mac+16,1", true},
        {"Mac-3,1", true},   {"Mac17,-1", true},       {"Mac+-16,1", false},     {"Mac 16,1", false},
        {"Mac99999999999999999999,1", false},           {"", false},              {"MacPro7,1", true},
        {"Xserve3,1", true}, {"MacBookAir10,1", true},  {"Mac18,1x", false},
    };
    for (const auto& [model, without] : cases)
        EXPECT_EQ(quorkit::LogoModels::knownWithout(model), without) << model;
}

} // namespace
