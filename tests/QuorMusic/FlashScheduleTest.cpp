/*
 * Runs a table of cases through FlashSchedule::keeps, one test per row. A time is kept when it
 * lies close to any planned time, before or after it, or when it is no later than the heard time.
 * The rows put the limit of closeness between 4 and 6 ms.
 */
#include "QuorMusic/FlashSchedule.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace quormusic {
namespace {

struct KeepCase {
    // Becomes part of the test's name through the lambda at the end, so it must be unique and made
    // of letters and digits.
    const char* name;
    double time;
    std::vector<double> planned;
    double heard;
    bool keeps;
};

class FlashScheduleKeeps : public ::testing::TestWithParam<KeepCase> {};

TEST_P(FlashScheduleKeeps, Table) {
    const KeepCase& c = GetParam();
    EXPECT_EQ(FlashSchedule::keeps(c.time, c.planned, c.heard), c.keeps);
}

// Comparisons with NaN are false, so such a time must match neither a plan nor the heard time.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(Cases, FlashScheduleKeeps,
                         ::testing::Values(KeepCase{"PlannedFourMsAway", 1.0, {1.004}, 0.5, true},
                                           KeepCase{"PlannedSixMsAway", 1.0, {1.006}, 0.5, false},
                                           KeepCase{"PlannedJustBefore", 1.0, {0.996}, 0.5, true},
                                           KeepCase{
                                               "OneOfSeveralPlanned", 2.0, {0.5, 1.5, 2.003, 3.0}, 1.0, true},
                                           KeepCase{"NothingPlannedButHeard", 0.4, {}, 0.5, true},
                                           KeepCase{"AtTheHeardTime", 0.5, {}, 0.5, true},
                                           KeepCase{"NothingPlannedNotHeard", 0.6, {}, 0.5, false},
                                           KeepCase{"NotANumberTime", nan, {1.0}, 0.5, false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace quormusic
