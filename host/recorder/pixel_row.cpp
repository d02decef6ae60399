#include "host/recorder/pixel_row.h"

#include <cstddef>

namespace host {

namespace {

// Four pixels at a time, each lane one pixel's own arithmetic, the same
// operations in the same order as for one pixel alone: every byte is the
// same whichever way it was made. Built for AVX2 and for any x86-64, the
// right one picked when the program loads.
constexpr std::size_t k_lanes = 4;
using Doubles = double __attribute__((vector_size(k_lanes * sizeof(double))));
using Ints = std::int32_t __attribute__((vector_size(k_lanes * sizeof(std::int32_t))));

// A pixel's worth of scale, in the units of an integral over its slot.
struct Scale {
    double black;
    double grey_per_integral;
    double threshold;
    bool bilevel;
};

double integral_to(const PixelSlots& slots, double u) {
    const double from_origin = u - slots.origin;
    const auto i = static_cast<std::int64_t>(from_origin);
    const double t = from_origin - static_cast<double>(i);
    const double here = slots.hz[i];
    return slots.integrals[i] + here * t + (slots.hz[i + 1] - here) * t * t / 2.0;
}

std::uint8_t pixel(double area, const Scale& scale) {
    if (scale.bilevel) return area >= scale.threshold ? 255 : 0;
    const double grey = (area - scale.black) * scale.grey_per_integral;
    const double floored = grey < 0.0 ? 0.0 : grey;
    return static_cast<std::uint8_t>((255.0 < floored ? 255.0 : floored) + 0.5);
}

// Pixels [0, whole) in vectors, whole a multiple of the lanes; returns the
// integral to the last one's end.
[[gnu::target_clones("avx2", "default")]] double vector_pixels(const PixelSlots& slots, const Scale& scale,
                                                               double integral_from, std::size_t whole,
                                                               std::uint8_t* row) {
    const Doubles zero = {};
    const Doubles full = zero + 255.0;
    const Doubles lane = {1.0, 2.0, 3.0, 4.0};
    Doubles before = zero + integral_from;  // lane 3: the integral to the last pixel's end
    for (std::size_t x = 0; x < whole; x += k_lanes) {
        const Doubles u = slots.first + (static_cast<double>(x) + lane) * slots.step;
        const Doubles from_origin = u - slots.origin;
        const Ints i = __builtin_convertvector(from_origin, Ints);
        const Doubles t = from_origin - __builtin_convertvector(i, Doubles);
        const Doubles here = {slots.hz[i[0]], slots.hz[i[1]], slots.hz[i[2]], slots.hz[i[3]]};
        const Doubles next = {slots.hz[i[0] + 1], slots.hz[i[1] + 1], slots.hz[i[2] + 1], slots.hz[i[3] + 1]};
        const Doubles base = {slots.integrals[i[0]], slots.integrals[i[1]], slots.integrals[i[2]],
                              slots.integrals[i[3]]};
        const Doubles integral = base + here * t + (next - here) * t * t / 2.0;
        const Doubles area = integral - __builtin_shufflevector(before, integral, 3, 4, 5, 6);
        before = integral;
        Ints bytes;
        if (scale.bilevel) {
            bytes = __builtin_convertvector(area >= scale.threshold ? full : zero, Ints);
        } else {
            const Doubles grey = (area - scale.black) * scale.grey_per_integral;
            const Doubles floored = grey < 0.0 ? zero : grey;
            bytes = __builtin_convertvector((255.0 < floored ? full : floored) + 0.5, Ints);
        }
        for (std::size_t l = 0; l < k_lanes; ++l) row[x + l] = static_cast<std::uint8_t>(bytes[l]);
    }
    return before[3];
}

}  // namespace

void make_pixels(const PixelSlots& slots, const PixelScale& scale, std::span<std::uint8_t> row) {
    // A pixel's mean is its integral over its width, which is `step`.
    const Scale per_slot{scale.black_hz * slots.step,
                         255.0 / ((scale.white_hz - scale.black_hz) * slots.step),
                         scale.threshold_hz * slots.step, scale.bilevel};
    const std::size_t whole = row.size() / k_lanes * k_lanes;
    double integral_from = vector_pixels(slots, per_slot, integral_to(slots, slots.first), whole, row.data());
    for (std::size_t x = whole; x < row.size(); ++x) {
        const double integral_at = integral_to(slots, slots.first + static_cast<double>(x + 1) * slots.step);
        row[x] = pixel(integral_at - integral_from, per_slot);
        integral_from = integral_at;
    }
}

}  // namespace host
