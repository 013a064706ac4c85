#include "Platform/Desktop/KeyCodes.h"
#include "Platform/Desktop/XkbCharacters.h"

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon.h>

#include <string>
#include <vector>

namespace {

using platform::evdevKeyCode;
using platform::XkbCharacters;
using platform::XkbNames;

struct KeyCase {
    uint32_t keyCode;
    // What the US layout puts on the mapped key, or <the key's name> where it puts no plain keysym there
    // (F13 to F20 carry multimedia keysyms or none).
    const char* keysym;
};

// Checked against libxkbcommon's US layout rather than against a second copy of the table: a wrong evdev
// code shows as the wrong key's name.
TEST(KeyCodes, LettersDigitsFunctionAndNamedKeysLandOnTheirUsKeys) {
    const std::vector<KeyCase> cases{
        {0, "a"},         {11, "b"},       {8, "c"},       {2, "d"},        {14, "e"},
        {3, "f"},         {5, "g"},        {4, "h"},       {34, "i"},       {38, "j"},
        {40, "k"},        {37, "l"},       {46, "m"},      {45, "n"},       {31, "o"},
        {35, "p"},        {12, "q"},       {15, "r"},      {1, "s"},        {17, "t"},
        {32, "u"},        {9, "v"},        {13, "w"},      {7, "x"},        {16, "y"},
        {6, "z"},         {29, "0"},       {18, "1"},      {19, "2"},       {20, "3"},
        {21, "4"},        {23, "5"},       {22, "6"},      {26, "7"},       {28, "8"},
        {25, "9"},        {122, "F1"},     {120, "F2"},    {99, "F3"},      {118, "F4"},
        {96, "F5"},       {97, "F6"},      {98, "F7"},     {100, "F8"},     {101, "F9"},
        {109, "F10"},     {103, "F11"},    {111, "F12"},   {105, "<FK13>"}, {107, "<FK14>"},
        {113, "<FK15>"},  {106, "<FK16>"}, {64, "<FK17>"}, {79, "<FK18>"},  {80, "<FK19>"},
        {90, "<FK20>"},   {49, "space"},   {36, "Return"}, {48, "Tab"},     {51, "BackSpace"},
        {117, "Delete"},  {53, "Escape"},  {123, "Left"},  {124, "Right"},  {126, "Up"},
        {125, "Down"},    {115, "Home"},   {119, "End"},   {116, "Prior"},  {121, "Next"},
        {76, "KP_Enter"}, {27, "minus"},   {24, "equal"},  {50, "grave"},   {47, "period"},
    };
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    xkb_rule_names us{"evdev", "pc105", "us", "", ""};
    xkb_keymap* keymap = xkb_keymap_new_from_names(context, &us, XKB_KEYMAP_COMPILE_NO_FLAGS);
    ASSERT_NE(keymap, nullptr);
    for (const KeyCase& c : cases) {
        auto evdev = evdevKeyCode(c.keyCode);
        ASSERT_TRUE(evdev) << c.keyCode;
        if (c.keysym[0] == '<') {
            const char* keyName = xkb_keymap_key_get_name(keymap, *evdev + platform::xKeycodeOffset);
            EXPECT_EQ("<" + std::string(keyName ? keyName : "") + ">", c.keysym) << "key code " << c.keyCode;
            continue;
        }
        const xkb_keysym_t* syms = nullptr;
        ASSERT_GT(xkb_keymap_key_get_syms_by_level(keymap, *evdev + platform::xKeycodeOffset, 0, 0, &syms), 0)
            << c.keyCode;
        char name[64];
        xkb_keysym_get_name(syms[0], name, sizeof name);
        EXPECT_STREQ(name, c.keysym) << "key code " << c.keyCode;
    }
    xkb_keymap_unref(keymap);
    xkb_context_unref(context);
}

TEST(KeyCodes, CodesWithoutAKeyMapToNothing) {
    for (uint32_t code : {52u, 63u, 66u, 68u, 70u, 77u, 93u, 102u, 127u, 128u, 0xFFFFu, 0xFFFFFFFFu})
        EXPECT_FALSE(evdevKeyCode(code)) << code;
}

struct CharacterCase {
    const char* layout;
    uint32_t keyCode;
    std::optional<std::string> character;
};

TEST(XkbCharacters, CharactersFollowTheLayout) {
    const std::vector<CharacterCase> cases{
        {"us", 11, "b"},
        {"us", 18, "1"},
        {"us", 42, "\\"},
        // No character: a function key, the space bar (trimmed), a code without a key.
        {"us", 96, std::nullopt},
        {"us", 49, std::nullopt},
        {"us", 36, std::nullopt},
        {"us", 52, std::nullopt},
        // German swaps Y and Z; its key beside the zero types ß and the next one is a dead accent.
        {"de", 16, "z"},
        {"de", 6, "y"},
        {"de", 27, "ß"},
        {"de", 24, std::nullopt},
        {"fr", 0, "q"},
        // A Cyrillic first group: labels come from the Latin one.
        {"ru,us", 11, "b"},
        {"ru", 11, "и"},
    };
    for (const CharacterCase& c : cases) {
        XkbCharacters characters(XkbNames{"evdev", "pc105", c.layout, "", ""});
        EXPECT_EQ(characters.character(c.keyCode), c.character) << c.layout << " " << c.keyCode;
    }
}

TEST(XkbCharacters, UnknownLayoutGivesNothing) {
    XkbCharacters characters(XkbNames{"evdev", "pc105", "no-such-layout", "", ""});
    EXPECT_EQ(characters.character(11), std::nullopt);
}

} // namespace
