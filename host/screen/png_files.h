// PNG files of what the machine shows: the monitor's RGB image, and 1-bit
// pictures, made in memory for the host's one writer of files
// (host/output/file_set.h), which never follows a link nor leaves a file
// half written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/pc/monitor.h"

namespace host {

// A PNG that libpng could not make.
class PngError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::vector<std::uint8_t> rgb_png(const pc::RgbImage& image);

// `rows` of `width` pixels, 8 a byte, bit 7 the leftmost; a set bit is
// black, as in the picture plane. A 1-bit greyscale PNG.
std::vector<std::uint8_t> bilevel_png(int width, int rows, std::span<const std::uint8_t> bits);

// `png` into `dir` as STEM.png, or STEM-2.png ... where that is taken:
// the name it went under, or throws PngError saying why not.
std::filesystem::path save_new_png(const std::filesystem::path& dir, const std::string& stem,
                                   std::vector<std::uint8_t> png);

}  // namespace host
