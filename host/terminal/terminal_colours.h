// The EGA's 64 colours in a terminal: as the nearest of the 16 ANSI
// colours, of the 256-colour palette's cube and grey ramp, or exactly
// where the terminal takes 24-bit colour.
#pragma once

#include <cstdint>
#include <string>

namespace host {

enum class ColourDepth { ansi16, palette256, truecolour };

// From $COLORTERM ("truecolor", "24bit") and $TERM ("...-256color");
// either may be null.
ColourDepth colour_depth(const char* colorterm, const char* term);
ColourDepth colour_depth_from_environment();

// The SGR sequence that selects a foreground and a background, each a
// 6-bit EGA colour (r' g' b' R G B).
std::string colour_sequence(std::uint8_t foreground, std::uint8_t background, ColourDepth depth);

}  // namespace host
