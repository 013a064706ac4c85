// The control's command line and the URL it hands over.
#include "VelaquorControl/ControlCommand.h"

#include <gtest/gtest.h>

namespace {

using velaquorcontrol::ControlCommand;
using Kind = ControlCommand::Kind;

// Only a single argument in exact lower case is accepted. An empty list, an empty word, a leading
// dash or a second word gives the invalid kind, even when the first word is valid.
TEST(ControlCommand, OneWordAsTheUsageSpellsIt) {
    struct Case {
        std::vector<std::string> arguments;
        Kind kind;
    };
    const Case cases[] = {
        {{"status"}, Kind::status},
        {{"on"}, Kind::on},
        {{"off"}, Kind::off},
        {{"toggle"}, Kind::toggle},
        {{}, Kind::invalid},
        {{"On"}, Kind::invalid},
        {{"on", "off"}, Kind::invalid},
        {{"--on"}, Kind::invalid},
        {{"1"}, Kind::invalid},
        {{""}, Kind::invalid},
        {{"status", "x"}, Kind::invalid},
    };
    for (const auto& c : cases) {
        // Names the argument list in a failure, since the cases share the same assertions.
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        ControlCommand command = velaquorcontrol::parseControlCommand(c.arguments);
        EXPECT_EQ(command.kind, c.kind);
        // The problem text is filled exactly when the kind is invalid, so either can signal a
        // rejected command line.
        EXPECT_EQ(command.problem.empty(), c.kind != Kind::invalid);
    }
}

TEST(ControlCommand, TheLogoURLCarriesADigit) {
    EXPECT_EQ(velaquorcontrol::logoURL(true), "velaquor://logo?on=1");
    EXPECT_EQ(velaquorcontrol::logoURL(false), "velaquor://logo?on=0");
}

} // namespace
