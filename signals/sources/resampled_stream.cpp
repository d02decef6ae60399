#include "signals/sources/resampled_stream.h"

#include <soxr.h>

#include "signals/dsp/demodulator.h"

namespace signals {

namespace {

// The demodulator's work a second of input: its band filter's length grows
// with the rate, and it runs at the decimated rate. The most that a rate
// with a whole factor costs (384,000 Hz, decimated by 240 to 1,600 Hz),
// four times over, still decodes a couple of hundred times faster than
// real time; a rate that costs more is resampled.
constexpr double k_most_work = 4.0 * 384'000.0 * 1'600.0;

constexpr std::size_t k_input_block = 16'384;

}  // namespace

bool needs_resampling(std::uint32_t rate_hz) {
    const double output_rate = static_cast<double>(rate_hz) / Demodulator::decimation_for(rate_hz);
    return static_cast<double>(rate_hz) * output_rate > k_most_work;
}

std::unique_ptr<SampleStream> at_a_friendly_rate(std::unique_ptr<SampleStream> stream) {
    if (!needs_resampling(stream->rate_hz())) return stream;
    return std::make_unique<ResampledStream>(std::move(stream), k_friendly_rate_hz);
}

ResampledStream::ResampledStream(std::unique_ptr<SampleStream> inner, std::uint32_t rate_hz)
    : inner_(std::move(inner)), rate_hz_(rate_hz), input_(k_input_block) {
    soxr_error_t failure = nullptr;
    // 16-bit quality: far beyond what a radio's audio holds.
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_MQ, 0);
    resampler_ = soxr_create(inner_->rate_hz(), rate_hz_, 1, &failure, nullptr, &quality, nullptr);
    if (resampler_ != nullptr) {
        failure = soxr_set_input_fn(resampler_, reinterpret_cast<soxr_input_fn_t>(&supply), this,
                                    input_.size());
    }
    if (failure != nullptr) error_ = std::string("cannot resample the recording: ") + failure;
}

ResampledStream::~ResampledStream() { soxr_delete(resampler_); }

std::size_t ResampledStream::supply(void* state, const float** data, std::size_t wanted) {
    auto& self = *static_cast<ResampledStream*>(state);
    const std::size_t got = self.inner_->read(std::span(self.input_).first(std::min(wanted, self.input_.size())));
    // Nothing more with the data set is the end; a failure is told by the
    // inner stream's error.
    *data = self.input_.data();
    return got;
}

std::size_t ResampledStream::read(std::span<float> out) {
    if (!error_.empty() || out.empty()) return 0;
    return soxr_output(resampler_, out.data(), out.size());
}

std::optional<std::uint64_t> ResampledStream::length_samples() const {
    const std::optional<std::uint64_t> inner = inner_->length_samples();
    if (!inner) return std::nullopt;
    __extension__ typedef unsigned __int128 Wide;
    return static_cast<std::uint64_t>(Wide{*inner} * rate_hz_ / inner_->rate_hz());
}

std::string ResampledStream::error() const { return error_.empty() ? inner_->error() : error_; }

}  // namespace signals
