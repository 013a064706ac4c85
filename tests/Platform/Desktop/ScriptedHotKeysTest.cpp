#include "Platform/Desktop/ScriptedHotKeys.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using platform::HotKeys;
using platform::ScriptedHotKeys;

constexpr uint32_t vlqr = 0x564C5152;

TEST(ScriptedHotKeys, RecordsRefusesAndPresses) {
    ScriptedHotKeys keys;
    std::vector<std::pair<uint32_t, uint32_t>> pressed;
    keys.installHandler([&](uint32_t signature, uint32_t id) { pressed.emplace_back(signature, id); });

    // Refusing makes the next registration fail as if another program held the combination;
    // nothing is stored, so pressing it finds no target.
    keys.refuse(11, HotKeys::control | HotKeys::command);
    EXPECT_EQ(keys.registerHotKey(11, HotKeys::control | HotKeys::command, vlqr, 1), HotKeys::taken);
    EXPECT_TRUE(keys.registered().empty());
    EXPECT_FALSE(keys.press(11, HotKeys::control | HotKeys::command));

    // A status of 0 lifts the refusal, and the same call then succeeds.
    keys.refuse(11, HotKeys::control | HotKeys::command, 0);
    EXPECT_EQ(keys.registerHotKey(11, HotKeys::control | HotKeys::command, vlqr, 1), 0);
    // The same combination under another id is held already.
    EXPECT_EQ(keys.registerHotKey(11, HotKeys::control | HotKeys::command, vlqr, 2), HotKeys::taken);
    // Registering the same id again replaces its combination.
    EXPECT_EQ(keys.registerHotKey(96, 0, vlqr, 1), 0);
    // Still one entry, since id 1 moved from key 11 to key 96 and id 2 was turned down. The
    // attempts count all four calls, failed ones included.
    ASSERT_EQ(keys.registered().size(), 1u);
    EXPECT_EQ(keys.registered()[0], (ScriptedHotKeys::Registration{96, 0, vlqr, 1}));
    EXPECT_EQ(keys.attempts().size(), 4u);
    EXPECT_EQ(keys.attempts()[0].second, HotKeys::taken);

    // The replaced combination no longer fires; only the new one does, which leaves a single press
    // recorded.
    EXPECT_FALSE(keys.press(11, HotKeys::control | HotKeys::command));
    EXPECT_TRUE(keys.press(96, 0));
    EXPECT_EQ(pressed, (std::vector<std::pair<uint32_t, uint32_t>>{{vlqr, 1}}));

    keys.unregisterHotKey(vlqr, 1);
    EXPECT_TRUE(keys.registered().empty());
    EXPECT_FALSE(keys.press(96, 0));
    // Only the explicit call counts; replacing the combination earlier did not add one.
    EXPECT_EQ(keys.unregisterCalls(), 1);
}

TEST(ScriptedHotKeys, CharactersAreWhatTheTestSets) {
    ScriptedHotKeys keys;
    // A key has no character until one is set, which is distinct from an empty string.
    EXPECT_EQ(keys.character(0), std::nullopt);
    keys.setCharacter(0, "a");
    EXPECT_EQ(keys.character(0), "a");
}

} // namespace
