// The window's keys as DOS reads them.
#include "host/window/window_keys.h"

#include <gtest/gtest.h>

namespace host {
namespace {

using Kind = KeyAction::Kind;

TEST(WindowKeys, KeysAsDosDeliversThem) {
    struct Case {
        SDL_Keycode key;
        std::uint16_t modifiers;
        KeyAction action;
    };
    const Case cases[] = {
        {SDLK_RETURN, KMOD_NONE, {Kind::characters, "\r"}},
        {SDLK_KP_ENTER, KMOD_NONE, {Kind::characters, "\r"}},
        {SDLK_BACKSPACE, KMOD_NONE, {Kind::characters, "\b"}},
        {SDLK_ESCAPE, KMOD_NONE, {Kind::characters, "\x1b"}},
        {SDLK_TAB, KMOD_NONE, {Kind::characters, "\t"}},
        {SDLK_c, KMOD_LCTRL, {Kind::characters, "\x03"}},
        {SDLK_a, KMOD_RCTRL, {Kind::characters, "\x01"}},
        {SDLK_z, KMOD_LCTRL, {Kind::characters, "\x1a"}},
        {SDLK_F1, KMOD_NONE, {Kind::characters, std::string("\0\x3b", 2)}},
        {SDLK_F9, KMOD_NONE, {Kind::characters, std::string("\0\x43", 2)}},
        {SDLK_UP, KMOD_NONE, {Kind::characters, std::string("\0\x48", 2)}},
        {SDLK_LEFT, KMOD_NONE, {Kind::characters, std::string("\0\x4b", 2)}},
        {SDLK_PAGEDOWN, KMOD_NONE, {Kind::characters, std::string("\0\x51", 2)}},
        {SDLK_DELETE, KMOD_NONE, {Kind::characters, std::string("\0\x53", 2)}},
        {SDLK_PAUSE, KMOD_LCTRL, {Kind::ctrl_break, ""}},
        {SDLK_SCROLLLOCK, KMOD_RCTRL, {Kind::ctrl_break, ""}},
        // Printable keys come as text; Pause alone and Alt with a letter do nothing.
        {SDLK_g, KMOD_NONE, {}},
        {SDLK_g, KMOD_SHIFT, {}},
        {SDLK_PAUSE, KMOD_NONE, {}},
        {SDLK_c, KMOD_LCTRL | KMOD_LALT, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(key_down_action(c.key, c.modifiers), c.action) << c.key << " " << c.modifiers;
    }
}

TEST(WindowKeys, TextInCodePage437) {
    EXPECT_EQ(text_input_characters("gG x;"), "gG x;");
    EXPECT_EQ(text_input_characters("\xC3\xA9t\xC3\xA9"), "\x82t\x82");    // é
    EXPECT_EQ(text_input_characters("\xC2\xA3"), "\x9c");                  // £
    EXPECT_EQ(text_input_characters("\xE2\x82\xAC!"), "!");                // € is not in it
    EXPECT_EQ(text_input_characters("\xE2\x96\x91"), "\xb0");              // light shade
}

}  // namespace
}  // namespace host
