// The PC's character set, code page 437, as Unicode: what each character
// byte of text memory looks like.
#pragma once

#include <array>
#include <cstdint>

namespace pc {

// The glyph each byte shows on the PC. 0x00 shows blank, as 0x20 and 0xFF
// do; 0x01-0x1F and 0x7F are the PC's pictures (faces, card suits, arrows),
// not control characters.
extern const std::array<char32_t, 256> k_code_page_437;

inline char32_t code_page_437_to_unicode(std::uint8_t character) {
    return k_code_page_437[character];
}

}  // namespace pc
