#include "QuorKit/AgentActivity.h"

#include <gtest/gtest.h>

using quorkit::AgentActivity;
using Names = std::vector<std::string>;

namespace {

TEST(AgentActivityTest, AskingInTheMiddleOfATaskAndComingBack) {
    AgentActivity activity;
    activity.started("A");
    activity.needsYou("A", true);
    EXPECT_EQ(activity.working(), Names{});
    EXPECT_EQ(activity.needingYou(), Names{"A"});
    activity.youReturned();
    EXPECT_EQ(activity.working(), Names{"A"});
    EXPECT_EQ(activity.needingYou(), Names{});
}

TEST(AgentActivityTest, AskingAfterTheTurnEndedLeavesNobodyBusy) {
    AgentActivity activity;
    activity.started("A");
    activity.needsYou("A", false);
    activity.youReturned();
    EXPECT_EQ(activity, AgentActivity{});
}

TEST(AgentActivityTest, OperationsOnEachSet) {
    AgentActivity activity;
    activity.finished("Nobody");
    activity.stoppedWorking("Nobody");
    EXPECT_EQ(activity, AgentActivity{});

    activity.needsYou("B", false);
    activity.started("B"); // from the needing list to the working list
    EXPECT_EQ(activity.working(), Names{"B"});
    EXPECT_EQ(activity.needingYou(), Names{});

    activity.needsYou("C", true);
    activity.active("C"); // still asking: tool use does not hide the call-out
    EXPECT_EQ(activity.needingYou(), Names{"C"});
    activity.stoppedWorking("C");
    EXPECT_EQ(activity.needingYou(), Names{"C"});
    activity.youReturned();
    EXPECT_EQ(activity.working(), Names{"B"});

    activity.needsYou("D", true);
    activity.finished("D");
    activity.allStoppedWorking();
    EXPECT_EQ(activity, AgentActivity{});
}

TEST(AgentActivityTest, NamesAreExactAndSortedByCodePoint) {
    AgentActivity activity;
    for (const char* name : {"Codex", "Claude Code", "An agent", "codex", "\xC3\x89lan"}) activity.started(name);
    EXPECT_EQ(activity.working(), (Names{"An agent", "Claude Code", "Codex", "codex", "\xC3\x89lan"}));
    activity.needsYou("codex", false);
    activity.needsYou("An agent", true);
    EXPECT_EQ(activity.needingYou(), (Names{"An agent", "codex"}));
    EXPECT_EQ(activity.working(), (Names{"Claude Code", "Codex", "\xC3\x89lan"}));
}

} // namespace
