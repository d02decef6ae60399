// Two charts received from the same transmission, compared as a person
// would: pixel by pixel, forgiving a pixel's shift.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace test_support {

inline bool pixel(const std::vector<std::uint8_t>& file, std::size_t row, std::size_t x) {
    return (file[row + x / 8] >> (7 - x % 8) & 1) != 0;
}

// The share of the pixels of `got` that `expected` has within one position
// of theirs, in the rows of `expected` that hold more than one level: the
// program's samples fall anywhere on a sent pixel, so a chart received
// again is one pixel off here and there.
inline double agreement(const std::vector<std::uint8_t>& got, const std::vector<std::uint8_t>& expected) {
    constexpr std::size_t k_header = 480;
    constexpr std::size_t k_row_bytes = 80;
    constexpr std::size_t k_width = 8 * k_row_bytes;
    std::size_t same = 0;
    std::size_t compared = 0;
    for (std::size_t row = k_header; row + k_row_bytes <= expected.size(); row += k_row_bytes) {
        const auto first = expected.begin() + static_cast<std::ptrdiff_t>(row);
        if (std::all_of(first, first + k_row_bytes, [&](std::uint8_t byte) {
                return byte == *first && (byte == 0 || byte == 0xFF);
            })) {
            continue;
        }
        for (std::size_t x = 1; x + 1 < k_width; ++x) {
            const bool value = pixel(got, row, x);
            same += value == pixel(expected, row, x - 1) || value == pixel(expected, row, x) ||
                    value == pixel(expected, row, x + 1);
            ++compared;
        }
    }
    return compared == 0 ? 0.0 : static_cast<double>(same) / static_cast<double>(compared);
}

}  // namespace test_support
