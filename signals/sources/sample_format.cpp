/*
 * Maps format names to layouts and turns raw bytes into floats. decode_samples takes its sample
 * count from sample_bytes but steps by a fixed width in each case, so the two must agree. Samples
 * wider than a byte are put together byte by byte, which makes the result independent of the
 * host's byte order and of alignment.
 */
#include "signals/sources/sample_format.h"

#include <bit>

namespace signals {

namespace {

// Dividing by the size of the most negative value maps -32768 to exactly -1 and 32767 to just
// under 1.
constexpr float k_16_bit_scale = 1.0f / 32'768.0f;
constexpr float k_32_bit_scale = 1.0f / 2'147'483'648.0f;

std::uint32_t little_endian_32(const std::uint8_t* at) {
    return std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8 | std::uint32_t{at[2]} << 16 |
           std::uint32_t{at[3]} << 24;
}

}  // namespace

// Names match exactly, case included; a format added to the enum must also join this list to be
// found.
std::optional<SampleFormat> sample_format_named(std::string_view name) {
    for (const SampleFormat format :
         {SampleFormat::s16le, SampleFormat::s16be, SampleFormat::s32le, SampleFormat::f32le,
          SampleFormat::u8}) {
        if (name == sample_format_name(format)) return format;
    }
    return std::nullopt;
}

std::string_view sample_format_name(SampleFormat format) {
    switch (format) {
    case SampleFormat::s16le: return "s16le";
    case SampleFormat::s16be: return "s16be";
    case SampleFormat::s32le: return "s32le";
    case SampleFormat::f32le: return "f32le";
    case SampleFormat::u8: return "u8";
    }
    return {};
}

std::size_t sample_bytes(SampleFormat format) {
    switch (format) {
    case SampleFormat::s16le:
    case SampleFormat::s16be: return 2;
    case SampleFormat::s32le:
    case SampleFormat::f32le: return 4;
    case SampleFormat::u8: return 1;
    }
    // A value outside the enum gets width 1, so decode_samples never divides by zero.
    return 1;
}

void decode_samples(SampleFormat format, std::span<const std::uint8_t> bytes, std::span<float> out) {
    const std::size_t count = bytes.size() / sample_bytes(format);
    const std::uint8_t* in = bytes.data();
    switch (format) {
    case SampleFormat::s16le:
        for (std::size_t i = 0; i < count; ++i, in += 2) {
            // The cast to 16 bits brings back the sign: bytes 00 80 join to 32768, become -32768
            // and scale to -1.
            out[i] = static_cast<float>(static_cast<std::int16_t>(in[0] | in[1] << 8)) * k_16_bit_scale;
        }
        return;
    case SampleFormat::s16be:
        for (std::size_t i = 0; i < count; ++i, in += 2) {
            out[i] = static_cast<float>(static_cast<std::int16_t>(in[0] << 8 | in[1])) * k_16_bit_scale;
        }
        return;
    case SampleFormat::s32le:
        for (std::size_t i = 0; i < count; ++i, in += 4) {
            out[i] = static_cast<float>(static_cast<std::int32_t>(little_endian_32(in))) * k_32_bit_scale;
        }
        return;
    case SampleFormat::f32le:
        for (std::size_t i = 0; i < count; ++i, in += 4) {
            // The bits already form a float, so no scale is applied.
            out[i] = std::bit_cast<float>(little_endian_32(in));
        }
        return;
    case SampleFormat::u8:
        for (std::size_t i = 0; i < count; ++i) {
            // Silence is 128 here: 0 gives -1 and 255 gives 0.9921875.
            out[i] = static_cast<float>(static_cast<int>(in[i]) - 128) / 128.0f;
        }
        return;
    }
}

}  // namespace signals
