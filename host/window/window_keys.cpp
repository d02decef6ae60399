/*
 * Turns desktop keyboard input into the characters a DOS program reads. Key presses and typed text
 * take separate paths: key_down_action handles Ctrl combinations, editing keys and extended keys,
 * and gives a default KeyAction for the rest, such as a plain letter. Printable text goes through
 * text_input_characters, which decodes UTF-8 into code page 437 bytes. Neither path keeps state
 * between calls.
 */
#include "host/window/window_keys.h"

#include <SDL_keyboard.h>

#include <algorithm>
#include <optional>

#include "platform/pc/code_page_437.h"

namespace host {

namespace {

constexpr char k_enter = 0x0D;
constexpr char k_backspace = 0x08;
constexpr char k_tab = 0x09;
constexpr char k_escape = 0x1B;

// The PC's scan codes of the keys that DOS reads as 0 and the code.
std::optional<std::uint8_t> extended_scan_code(SDL_Keycode key) {
    switch (key) {
    case SDLK_F1: return 0x3B;
    case SDLK_F2: return 0x3C;
    case SDLK_F3: return 0x3D;
    case SDLK_F4: return 0x3E;
    case SDLK_F5: return 0x3F;
    case SDLK_F6: return 0x40;
    case SDLK_F7: return 0x41;
    case SDLK_F8: return 0x42;
    case SDLK_F9: return 0x43;
    case SDLK_HOME: return 0x47;
    case SDLK_UP: return 0x48;
    case SDLK_PAGEUP: return 0x49;
    case SDLK_LEFT: return 0x4B;
    case SDLK_RIGHT: return 0x4D;
    case SDLK_END: return 0x4F;
    case SDLK_DOWN: return 0x50;
    case SDLK_PAGEDOWN: return 0x51;
    case SDLK_INSERT: return 0x52;
    case SDLK_DELETE: return 0x53;
    default: return std::nullopt;
    }
}

KeyAction characters(std::string text) { return {KeyAction::Kind::characters, std::move(text)}; }

}  // namespace

KeyAction key_down_action(SDL_Keycode key, std::uint16_t modifiers) {
    const bool ctrl = (modifiers & KMOD_CTRL) != 0;
    const bool alt = (modifiers & (KMOD_ALT | KMOD_GUI)) != 0;
    if (ctrl && (key == SDLK_PAUSE || key == SDLK_CANCEL || key == SDLK_SCROLLLOCK)) {
        return {KeyAction::Kind::ctrl_break, {}};
    }
    // Ctrl+A to Ctrl+Z become 1 to 26, so Ctrl+C gives 3. With Alt or GUI also held, a letter
    // falls through to the empty action.
    if (ctrl && !alt && key >= SDLK_a && key <= SDLK_z) {
        return characters(std::string(1, static_cast<char>(key - SDLK_a + 1)));
    }
    switch (key) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return characters(std::string(1, k_enter));
    case SDLK_BACKSPACE: return characters(std::string(1, k_backspace));
    case SDLK_TAB: return characters(std::string(1, k_tab));
    case SDLK_ESCAPE: return characters(std::string(1, k_escape));
    default: break;
    }
    if (const auto scan = extended_scan_code(key)) {
        // The list of two chars keeps the leading zero, which a C string literal would take as its
        // end. Up gives 0x00, 0x48.
        return characters(std::string{'\0', static_cast<char>(*scan)});
    }
    return {};
}

std::string text_input_characters(std::string_view utf8) {
    std::string out;
    for (std::size_t at = 0; at < utf8.size();) {
        const auto lead = static_cast<std::uint8_t>(utf8[at]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // The shift leaves the lead byte's payload bits: for é, 0xC3 & 0x1F is 3, and the next
        // byte, 0xA9, makes it 0xE9.
        char32_t value = length == 1 ? lead : lead & (0x7Fu >> length);
        // The size check stops a sequence cut short from reading past the end.
        for (std::size_t i = 1; i < length && at + i < utf8.size(); ++i) {
            value = value << 6 | (static_cast<std::uint8_t>(utf8[at + i]) & 0x3F);
        }
        at += length;
        if (value >= 0x20 && value < 0x7F) {
            out += static_cast<char>(value);
            continue;
        }
        // Above ASCII the PC's own characters: accented letters, signs.
        const auto found = std::find(pc::k_code_page_437.begin() + 0x80, pc::k_code_page_437.end(), value);
        // A character the code page lacks, such as the euro sign, is dropped without a substitute.
        if (found != pc::k_code_page_437.end()) {
            // The position in the table is the byte itself: é is found at 0x82.
            out += static_cast<char>(found - pc::k_code_page_437.begin());
        }
    }
    return out;
}

}  // namespace host
