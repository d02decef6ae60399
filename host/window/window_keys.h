// The window's keyboard as DOS delivers it: characters by case, Enter,
// Backspace and Esc as their control codes, function and cursor keys as 0
// and the scan code, Ctrl with a letter as its control code (Ctrl-C 0x03),
// and Ctrl-Break (Ctrl with Pause, Break or Scroll Lock).
#pragma once

#include <SDL_keycode.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace host {

struct KeyAction {
    enum class Kind { none, characters, ctrl_break };
    Kind kind = Kind::none;
    std::string characters;  // what DOS reads, in order
    bool operator==(const KeyAction&) const = default;
};

// A key pressed; printable characters come as text instead (below), so
// that the keyboard layout and Shift decide them.
KeyAction key_down_action(SDL_Keycode key, std::uint16_t modifiers);

// Typed text, UTF-8, in code page 437; characters it lacks are dropped.
std::string text_input_characters(std::string_view utf8);

}  // namespace host
