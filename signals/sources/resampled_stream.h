// A stream at a rate the demodulator takes slowly, brought to one it takes
// fast. The demodulator decimates by a whole factor that divides the rate;
// at a rate that no fitting factor divides (a prime such as 383,983 Hz) it
// would filter every input sample at the full rate, slower than real time.
// Such a stream is resampled (libsoxr) to k_friendly_rate_hz first; every
// other stream is left as it is, so that its picture is the same as ever.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "signals/sources/sample_stream.h"

struct soxr;

namespace signals {

// Decimated by 10 to 1,600 Hz, the least the demodulator's band needs, and
// well above the tones' 2,300 Hz and their sidebands.
inline constexpr std::uint32_t k_friendly_rate_hz = 16'000;

// Whether the demodulator would take `rate_hz` too slowly to decode a
// recording many times faster than real time.
bool needs_resampling(std::uint32_t rate_hz);

// `stream` itself, or resampled to k_friendly_rate_hz where it needs it.
std::unique_ptr<SampleStream> at_a_friendly_rate(std::unique_ptr<SampleStream> stream);

class ResampledStream final : public SampleStream {
public:
    ResampledStream(std::unique_ptr<SampleStream> inner, std::uint32_t rate_hz);
    ~ResampledStream() override;
    ResampledStream(const ResampledStream&) = delete;
    ResampledStream& operator=(const ResampledStream&) = delete;

    std::uint32_t rate_hz() const override { return rate_hz_; }
    std::size_t read(std::span<float> out) override;
    // The inner stream's length at this rate.
    std::optional<std::uint64_t> length_samples() const override;
    std::string error() const override;

private:
    static std::size_t supply(void* state, const float** data, std::size_t wanted);

    std::unique_ptr<SampleStream> inner_;
    std::uint32_t rate_hz_;
    soxr* resampler_ = nullptr;
    std::vector<float> input_;
    std::string error_;
};

}  // namespace signals
