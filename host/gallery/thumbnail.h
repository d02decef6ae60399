// A chart's thumbnail for the gallery, made once when the chart is saved:
// the chart's PNG shrunk by a whole factor to at most 320 pixels wide,
// each pixel the mean of the block it stands for, in 8-bit grey.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <vector>

namespace host {

inline constexpr std::uint32_t k_thumbnail_width = 320;

class ThumbnailError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws ThumbnailError for bytes that are not a PNG.
std::vector<std::uint8_t> thumbnail_png(std::span<const std::uint8_t> chart_png);

// The same from a chart's grey rows, read one at a time into `row`
// (`width` bytes), for a chart of any length. Throws ThumbnailError.
using RowReader = std::function<void(std::uint64_t index, std::span<std::uint8_t> row)>;
std::vector<std::uint8_t> thumbnail_png(std::uint32_t width, std::uint64_t height, const RowReader& read);

}  // namespace host
