// A chart's PNG scaled down as a person sees it on a screen of `width`
// pixels: its pixels square, each of the screen's the mean of the chart's
// under it, as many lines as the chart's height comes to.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "support/png_read.h"

namespace test_support {

struct ScaledChart {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> grey;
    std::uint8_t at(std::uint32_t x, std::uint32_t y) const { return grey[std::size_t{y} * width + x]; }
};

inline ScaledChart scaled_chart(const ReadPng& chart, std::uint32_t width) {
    ScaledChart scaled{width, static_cast<std::uint32_t>(std::uint64_t{chart.height} * width / chart.width), {}};
    const auto edge = [&](std::uint32_t i) { return static_cast<std::uint32_t>(std::uint64_t{chart.width} * i / width); };
    for (std::uint32_t y = 0; y < scaled.height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint64_t sum = 0, count = 0;
            for (std::uint32_t cy = edge(y); cy < std::max(edge(y) + 1, edge(y + 1)) && cy < chart.height; ++cy) {
                for (std::uint32_t cx = edge(x); cx < std::max(edge(x) + 1, edge(x + 1)); ++cx) {
                    sum += chart.at(cx, cy);
                    ++count;
                }
            }
            scaled.grey.push_back(static_cast<std::uint8_t>(sum / count));
        }
    }
    return scaled;
}

}  // namespace test_support
