#include "host/terminal/terminal_keys.h"

#include <cstdint>
#include <optional>

#include "platform/pc/code_page_437.h"

namespace host {

namespace {

constexpr char k_escape = 0x1B;

// PC scan codes of the keys DOS delivers as 0 and a second byte.
enum Scan : std::uint8_t {
    k_f1 = 0x3B, k_home = 0x47, k_up = 0x48, k_page_up = 0x49, k_left = 0x4B, k_right = 0x4D,
    k_end = 0x4F, k_down = 0x50, k_page_down = 0x51, k_insert = 0x52, k_delete = 0x53,
    k_back_tab = 0x0F,
};

TerminalKey character(std::uint8_t byte) {
    return {TerminalKey::Kind::characters, std::string(1, static_cast<char>(byte))};
}
TerminalKey extended(std::uint8_t scan) {
    return {TerminalKey::Kind::characters, std::string{'\0', static_cast<char>(scan)}};
}
TerminalKey ctrl_break() { return {TerminalKey::Kind::ctrl_break, {}}; }

// One step of decoding: how many bytes a key took and the key, if it is
// one the PC has. Zero bytes: the key is not complete yet.
struct Step {
    std::size_t length = 0;
    std::optional<TerminalKey> key;
};

std::optional<TerminalKey> function_key(int number) {
    if (number >= 1 && number <= 10) return extended(static_cast<std::uint8_t>(k_f1 + number - 1));
    return std::nullopt;  // F11 and F12 never reach a DOS program
}

// The final letters shared by CSI and SS3 sequences: cursor keys, Home,
// End and F1-F4.
std::optional<TerminalKey> letter_key(char final) {
    switch (final) {
    case 'A': return extended(k_up);
    case 'B': return extended(k_down);
    case 'C': return extended(k_right);
    case 'D': return extended(k_left);
    case 'H': return extended(k_home);
    case 'F': return extended(k_end);
    case 'P': return function_key(1);
    case 'Q': return function_key(2);
    case 'R': return function_key(3);
    case 'S': return function_key(4);
    case 'Z': return extended(k_back_tab);
    default: return std::nullopt;
    }
}

// ESC [ N ~ : the editing keys and F1-F12 (VT220 and rxvt numbering).
std::optional<TerminalKey> tilde_key(int number) {
    switch (number) {
    case 1: case 7: return extended(k_home);
    case 2: return extended(k_insert);
    case 3: return extended(k_delete);
    case 4: case 8: return extended(k_end);
    case 5: return extended(k_page_up);
    case 6: return extended(k_page_down);
    case 11: case 12: case 13: case 14: case 15: return function_key(number - 10);
    case 17: case 18: case 19: case 20: case 21: return function_key(number - 11);
    case 23: case 24: return function_key(number - 12);
    default: return std::nullopt;
    }
}

// The first parameter of a CSI sequence; a modifier after ';' is dropped,
// as the PC has no modified cursor keys to deliver.
int first_parameter(std::string_view parameters) {
    int number = 0;
    for (const char c : parameters) {
        if (c < '0' || c > '9') break;
        number = number * 10 + (c - '0');
    }
    return number;
}

// After ESC [: parameter bytes, intermediate bytes, one final byte. The
// Linux console sends F1-F5 as ESC [ [ A-E.
Step csi(std::string_view bytes) {
    if (bytes.size() < 3) return {};
    if (bytes[2] == '[') {
        if (bytes.size() < 4) return {};
        const char final = bytes[3];
        if (final >= 'A' && final <= 'E') return {4, function_key(final - 'A' + 1)};
        return {4, std::nullopt};
    }
    std::size_t at = 2;
    while (at < bytes.size() && bytes[at] >= 0x20 && bytes[at] <= 0x3F) ++at;
    if (at == bytes.size()) return {};
    const char final = bytes[at];
    if (final < 0x40 || final > 0x7E) return {1, character(k_escape)};  // not a sequence
    const std::string_view parameters = bytes.substr(2, at - 2);
    if (final == '~') return {at + 1, tilde_key(first_parameter(parameters))};
    return {at + 1, letter_key(final)};
}

Step escape(std::string_view bytes) {
    if (bytes.size() < 2) return {};
    if (bytes[1] == '[') return csi(bytes);
    if (bytes[1] == 'O') {
        if (bytes.size() < 3) return {};
        return {3, letter_key(bytes[2])};
    }
    return {1, character(k_escape)};
}

// A character typed beyond ASCII reaches DOS as its code page 437 byte;
// one that code page lacks is dropped.
std::optional<TerminalKey> from_unicode(char32_t code_point) {
    for (int byte = 0x80; byte < 0xFF; ++byte) {
        if (pc::code_page_437_to_unicode(static_cast<std::uint8_t>(byte)) == code_point) {
            return character(static_cast<std::uint8_t>(byte));
        }
    }
    return std::nullopt;
}

Step utf8(std::string_view bytes) {
    const auto lead = static_cast<std::uint8_t>(bytes[0]);
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (length == 1) return {1, std::nullopt};  // a stray continuation byte
    if (bytes.size() < length) return {};
    char32_t code_point = lead & (0x3F >> (length - 1));
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<std::uint8_t>(bytes[i]);
        if ((next & 0xC0) != 0x80) return {i, std::nullopt};
        code_point = code_point << 6 | (next & 0x3F);
    }
    return {length, from_unicode(code_point)};
}

Step decode(std::string_view bytes) {
    const auto byte = static_cast<std::uint8_t>(bytes[0]);
    if (byte == k_escape) return escape(bytes);
    if (byte == 0x7F || byte == 0x08) return {1, character(0x08)};
    if (byte == 0x1C) return {1, ctrl_break()};
    if (byte < 0x80) return {1, character(byte)};
    return utf8(bytes);
}

}  // namespace

std::vector<TerminalKey> KeyDecoder::feed(std::string_view bytes) {
    pending_.append(bytes);
    std::vector<TerminalKey> keys;
    std::string_view rest = pending_;
    while (!rest.empty()) {
        const Step step = decode(rest);
        if (step.length == 0) break;
        if (step.key) keys.push_back(*step.key);
        rest.remove_prefix(step.length);
    }
    pending_ = std::string(rest);
    return keys;
}

std::vector<TerminalKey> KeyDecoder::flush() {
    std::vector<TerminalKey> keys;
    std::string_view rest = pending_;
    while (!rest.empty()) {
        Step step = decode(rest);
        // Cut off: an Esc on its own, or the bytes of a character that
        // never came whole.
        if (step.length == 0) {
            step = rest[0] == k_escape ? Step{1, character(0x1B)} : Step{rest.size(), std::nullopt};
        }
        if (step.key) keys.push_back(*step.key);
        rest.remove_prefix(step.length);
    }
    pending_.clear();
    return keys;
}

}  // namespace host
