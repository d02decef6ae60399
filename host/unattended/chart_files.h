// A received chart on the host's disk: the program's own 64,000-byte
// picture file (TIFF header and 794 rows) and the same rows as a 1-bit PNG,
// black on white. Each file appears under its name only once it is whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace host {

inline constexpr std::uint32_t k_chart_width = 640;
inline constexpr std::uint32_t k_chart_rows = 794;

// A chart that could not be written, in one line.
class ChartFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ChartPaths {
    std::filesystem::path tif;
    std::filesystem::path png;
};

// The rows of a picture file as a PNG: bits of 1 black.
std::vector<std::uint8_t> chart_png(std::span<const std::uint8_t> picture_file);

// PATH.tif for the first chart, PATH-2.tif for the second, and so on.
std::filesystem::path numbered_chart_path(const std::filesystem::path& first, int number);

// The chart as `tif` and the PNG beside it, replacing files of those names.
// Throws ChartFileError.
ChartPaths write_chart(const std::filesystem::path& tif, std::span<const std::uint8_t> picture_file);

// The chart in `dir` as STEM.tif and STEM.png, or STEM-2, STEM-3 ... where
// those are taken: never over an existing file. Throws ChartFileError.
ChartPaths write_new_chart(const std::filesystem::path& dir, const std::string& stem,
                           std::span<const std::uint8_t> picture_file);

}  // namespace host
