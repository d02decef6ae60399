/*
 * Checks the table that turns one-byte PC characters into Unicode, once through the lookup
 * function with known pairs and once directly for duplicates.
 */
#include "platform/pc/code_page_437.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(CodePage437Test, CharactersTheProgramDrawsMapToTheirShapes) {
    struct Case {
        std::uint8_t character;
        char32_t shown;
    };
    const Case cases[] = {
        {0x00, U' '},       {0x41, U'A'},       {0xB3, U'\u2502'}, {0xBF, U'\u2510'},
        {0xC0, U'\u2514'},  {0xC4, U'\u2500'},  {0xD9, U'\u2518'}, {0xDA, U'\u250C'},
        {0xDB, U'\u2588'},  {0xDC, U'\u2584'},  {0xDF, U'\u2580'}, {0xFF, U' '},
        {0x01, U'\u263A'},  {0x7F, U'\u2302'},  {0xE1, U'\u00DF'}, {0xFE, U'\u25A0'},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pc::code_page_437_to_unicode(c.character), c.shown) << int{c.character};
    }
}

TEST(CodePage437Test, NoTwoVisibleCharactersShareAShape) {
    std::set<char32_t> seen;
    // 0x00 and 0xFF lie outside the loop and 0x20 is skipped because they are blanks and may share
    // a shape. A failed insert means the shape was already taken by a lower character.
    for (int c = 0x01; c < 0xFF; ++c) {
        if (c == 0x20) continue;
        EXPECT_TRUE(seen.insert(pc::k_code_page_437[static_cast<std::size_t>(c)]).second) << c;
    }
}

}  // namespace
