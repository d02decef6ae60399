// The picture as it passes between graphics memory and a file: a 480-byte
// file header and the 64,000-byte image side by side in one array, then
// the variables of the save and load commands.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmoranth {

inline constexpr std::size_t k_header_bytes = 480;
inline constexpr std::size_t k_image_bytes = 64'000;
inline constexpr std::size_t k_picture_array_bytes = k_header_bytes + k_image_bytes;
// A file is the array's first 64,000 bytes: the header and image rows 0-793.
inline constexpr std::size_t k_picture_file_bytes = 64'000;
inline constexpr std::size_t k_file_name_bytes = 35;

using HeaderBytes = std::array<std::uint8_t, k_header_bytes>;
using PictureArray = std::array<std::uint8_t, k_picture_array_bytes>;

// The header template that `header` holds from program start: a
// little-endian TIFF header of one 640-pixel-wide, 1-bit image whose strip
// begins at byte 480.
extern const HeaderBytes k_header_template;
// The template followed by 0x20 in every image byte.
extern const PictureArray k_initial_picture_array;

struct PictureBuffer {
    // header (480 bytes), then image (800 rows of 80 bytes): array position
    // n is header byte n below 480 and image byte n - 480 from there on.
    PictureArray array = k_initial_picture_array;
    std::uint16_t file_handle = 0;
    std::array<char, k_file_name_bytes> file_name{};  // zero-terminated
    std::uint16_t load_offset = 0;
    std::uint16_t redraw_offset = 0;  // the redraw's video offset: 0 at its start
    std::uint8_t redraw_mask = 0x7F;  // not 0x80: the first redraw's first byte

    std::uint8_t* header() { return array.data(); }
    std::uint8_t* image() { return array.data() + k_header_bytes; }
    const std::uint8_t* header() const { return array.data(); }
    const std::uint8_t* image() const { return array.data() + k_header_bytes; }
};

// Holds the initial values at program start; `picture = {}` restores them.
extern PictureBuffer picture;

// The record as the PC holds it, 64,522 bytes: header, image, file_handle,
// file_name, load_offset, redraw_offset, redraw_mask; words little-endian.
inline constexpr std::size_t k_picture_buffer_bytes = 64'522;
std::vector<std::uint8_t> pack(const PictureBuffer& record);

}  // namespace velmoranth
