// A chart line's pixels from its demodulated frequency: each the mean of
// the frequency over the pixel's slot, the samples joined by straight
// lines, as a grey (1,500 Hz black 0 to 2,300 Hz white 255) or, bilevel,
// black or white at a threshold.
#pragma once

#include <cstdint>
#include <span>

namespace host {

struct PixelSlots {
    // The frequency at samples origin, origin + 1, ..., and the integral
    // of the joined samples from the first to each; both reach one sample
    // past the last slot's end.
    const double* hz = nullptr;
    const double* integrals = nullptr;
    double origin = 0.0;
    // Where the first slot starts and how long each is, in samples.
    double first = 0.0;
    double step = 0.0;
};

struct PixelScale {
    double black_hz = 0.0;
    double white_hz = 0.0;
    double threshold_hz = 0.0;
    bool bilevel = false;
};

// Writes one pixel a slot, row.size() of them.
void make_pixels(const PixelSlots& slots, const PixelScale& scale, std::span<std::uint8_t> row);

}  // namespace host
