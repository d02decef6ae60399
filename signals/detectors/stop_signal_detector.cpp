#include "signals/detectors/stop_signal_detector.h"

namespace signals {

namespace {

constexpr double k_stop_hz = 450.0;
constexpr std::uint32_t k_blocks_to_hear = 3 * k_tone_blocks_per_second;

// Black to white is 800 Hz: the alternation's fundamental swings by 510 Hz.
constexpr BlockTone k_alternation{k_stop_hz, 120.0, 0.0};
// A plain tone holds nearly all of a block's power when it comes alone,
// still a third of it under noise as strong as itself in 3 kHz at 11,025
// samples a second; mains hum at 450 Hz under a chart holds a few
// thousandths.
constexpr BlockTone k_plain_tone{k_stop_hz, 0.0, 0.05};

}  // namespace

StopSignalDetector::StopSignalDetector(const Hearing& hearing)
    : decimation_(hearing.decimation),
      alternation_blocks_(hearing.rate_hz, {k_alternation}),
      tone_blocks_(hearing.rate_hz * hearing.decimation, {heard_with(k_plain_tone, hearing)}),
      alternation_run_(k_blocks_to_hear, BlockRun::Fades::bridged),
      tone_run_(k_blocks_to_hear, BlockRun::Fades::bridged) {}

void StopSignalDetector::reset() {
    alternation_blocks_.reset();
    tone_blocks_.reset();
    alternation_run_.reset();
    tone_run_.reset();
    heard_ = nullptr;
}

void StopSignalDetector::on_frequencies(std::span<const float> hz, std::uint64_t first) {
    alternation_blocks_.take(hz, first, [this](int tone, std::uint64_t block_first) {
        take(alternation_run_, tone == 0, block_first);
    });
}

void StopSignalDetector::on_audio(std::span<const float> samples, std::uint64_t first) {
    tone_blocks_.take(samples, first, [this](int tone, std::uint64_t block_first) {
        take(tone_run_, tone == 0, block_first / decimation_);
    });
}

void StopSignalDetector::take(BlockRun& run, bool hit, std::uint64_t first) {
    if (heard_) return;
    run.take(hit, first);
    if (run.heard()) heard_ = &run;
}

}  // namespace signals
