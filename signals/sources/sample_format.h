// How raw audio lays out its samples: the formats that SDR programs and
// sox write to a pipe or a datagram.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace signals {

enum class SampleFormat { s16le, s16be, s32le, f32le, u8 };

// "s16le", "s16be", "s32le", "f32le" or "u8".
std::optional<SampleFormat> sample_format_named(std::string_view name);
std::string_view sample_format_name(SampleFormat format);
std::size_t sample_bytes(SampleFormat format);

// The whole samples in `bytes` (a multiple of sample_bytes), scaled to
// [-1, 1), into `out`, which holds at least as many.
void decode_samples(SampleFormat format, std::span<const std::uint8_t> bytes, std::span<float> out);

}  // namespace signals
