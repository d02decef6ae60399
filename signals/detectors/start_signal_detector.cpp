#include "signals/detectors/start_signal_detector.h"

namespace signals {

namespace {

constexpr std::uint32_t k_blocks_to_hear = 3 * k_tone_blocks_per_second;
constexpr std::array<std::uint32_t, 2> k_iocs = {576, 288};

// Black to white is 800 Hz: an alternation's fundamental swings by 510 Hz.
// The demodulator's video filter takes 300 Hz through whole and leaves
// about a sixth of 675 Hz, 80 Hz, and at 0 dB noise brings a block's
// share down to half that; noise at 675 Hz is cut as much, so the
// contrast with the frequencies beside it is what tells.
const std::vector<BlockTone> k_alternations = {{300.0, 120.0, 0.0}, {675.0, 30.0, 0.0}};
// As the stop signal's plain tone (see StopSignalDetector).
const std::vector<BlockTone> k_plain_tones = {{300.0, 0.0, 0.05}, {675.0, 0.0, 0.05}};

}  // namespace

StartSignalDetector::StartSignalDetector(const Hearing& hearing)
    : decimation_(hearing.decimation),
      alternation_blocks_(hearing.rate_hz, k_alternations),
      tone_blocks_(hearing.rate_hz * hearing.decimation, heard_with(k_plain_tones, hearing)),
      runs_{Runs{BlockRun(k_blocks_to_hear), BlockRun(k_blocks_to_hear)},
            Runs{BlockRun(k_blocks_to_hear), BlockRun(k_blocks_to_hear)}} {}

void StartSignalDetector::reset() {
    alternation_blocks_.reset();
    tone_blocks_.reset();
    for (Runs& runs : runs_) {
        runs.alternation.reset();
        runs.plain_tone.reset();
    }
    heard_.reset();
}

void StartSignalDetector::on_frequencies(std::span<const float> hz, std::uint64_t first) {
    alternation_blocks_.take(hz, first, [this](int tone, std::uint64_t block_first) {
        for (std::size_t ioc = 0; ioc < k_iocs.size(); ++ioc) {
            take(ioc, false, tone == static_cast<int>(ioc), block_first);
        }
    });
}

void StartSignalDetector::on_audio(std::span<const float> samples, std::uint64_t first) {
    tone_blocks_.take(samples, first, [this](int tone, std::uint64_t block_first) {
        for (std::size_t ioc = 0; ioc < k_iocs.size(); ++ioc) {
            take(ioc, true, tone == static_cast<int>(ioc), block_first / decimation_);
        }
    });
}

void StartSignalDetector::take(std::size_t ioc, bool plain, bool hit, std::uint64_t first) {
    if (heard_) return;
    BlockRun& run = plain ? runs_[ioc].plain_tone : runs_[ioc].alternation;
    run.take(hit, first);
    if (run.heard()) heard_ = StartHeard{k_iocs[ioc], plain, run.began_at(), run.heard_at()};
}

}  // namespace signals
