// Hears the stop signal that ends a chart: the tone alternating between
// black and white 450 times a second, or a plain 450 Hz audio tone, as
// some transmitters send, for at least 3 s.
//
// The alternation is looked for in the demodulated frequency, the plain
// tone in the audio, each in blocks of 50 ms (see ToneBlocks). A chart's
// own fine hatching looks like the alternation for a line or two but
// never lasts seconds; the start signal's 300 and 675 Hz and the phasing
// lines' 2 Hz put nothing at 450 Hz. The signal is gathered over its
// whole length: a fade of up to a second within it does not break it
// (BlockRun::Fades::bridged).
#pragma once

#include <cstdint>
#include <span>

#include "signals/detectors/tone_blocks.h"
#include "signals/dsp/demodulation.h"

namespace signals {

class StopSignalDetector final : public FrequencyListener, public AudioListener {
public:
    // `hearing.rate_hz`, the demodulated frequencies' rate, above 1,000 Hz so that
    // 450 Hz and the frequencies beside it are there to be heard. Throws
    // std::invalid_argument otherwise.
    explicit StopSignalDetector(const Hearing& hearing);

    void on_frequencies(std::span<const float> hz, std::uint64_t first) override;
    void on_audio(std::span<const float> samples, std::uint64_t first) override;

    // Latched until reset().
    bool heard() const { return heard_ != nullptr; }
    // Heard as a plain tone, not as the alternation.
    bool plain_tone() const { return heard_ == &tone_run_; }
    // In frequency samples: the first of the block where the signal was
    // first heard, and of the block that completed the 3 s.
    std::uint64_t began_at() const { return heard_ ? heard_->began_at() : 0; }
    std::uint64_t heard_at() const { return heard_ ? heard_->heard_at() : 0; }
    // Listens afresh, for the next chart.
    void reset();

private:
    void take(BlockRun& run, bool hit, std::uint64_t first);

    std::uint32_t decimation_;
    ToneBlocks alternation_blocks_;
    AudioToneBlocks tone_blocks_;
    BlockRun alternation_run_;
    BlockRun tone_run_;
    const BlockRun* heard_ = nullptr;
};

}  // namespace signals
