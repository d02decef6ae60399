// PNG files of what the machine shows: the monitor's RGB image, and 1-bit
// pictures.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "platform/pc/monitor.h"

namespace host {

// Empty on success, else why the file could not be written.
std::string write_rgb_png(const std::filesystem::path& path, const pc::RgbImage& image);

// `rows` of `width` pixels, 8 a byte, bit 7 the leftmost; a set bit is
// black, as in the picture plane. Written as a 1-bit greyscale PNG.
std::string write_bilevel_png(const std::filesystem::path& path, int width, int rows,
                              std::span<const std::uint8_t> bits);

}  // namespace host
