// Hears the start signal that opens a chart, and from it the chart's
// index of cooperation (IOC): the tone alternating between black and
// white 300 times a second for IOC 576, 675 times for IOC 288, or a
// plain audio tone of 300 or 675 Hz, as some transmitters send, for at
// least 3 s.
//
// The alternations are looked for in the demodulated frequency, the
// plain tones in the audio, each in blocks of 50 ms (see ToneBlocks).
// The stop signal's 450 Hz and the phasing lines' 2 Hz put nothing at
// either frequency.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "signals/detectors/tone_blocks.h"
#include "signals/dsp/demodulation.h"

namespace signals {

struct StartHeard {
    std::uint32_t ioc = 576;
    bool plain_tone = false;  // heard as a plain tone, not as the alternation
    // In frequency samples: the first of the block where the signal was
    // first heard, and of the block that completed the 3 s.
    std::uint64_t began_at = 0;
    std::uint64_t heard_at = 0;
};

class StartSignalDetector final : public FrequencyListener, public AudioListener {
public:
    // `hearing.rate_hz`, the demodulated frequencies' rate, above 1,450 Hz so that
    // 675 Hz and the frequencies beside it are there to be heard. Throws
    // std::invalid_argument otherwise.
    explicit StartSignalDetector(const Hearing& hearing);

    void on_frequencies(std::span<const float> hz, std::uint64_t first) override;
    void on_audio(std::span<const float> samples, std::uint64_t first) override;

    // Latched until reset().
    const std::optional<StartHeard>& heard() const { return heard_; }
    // Listens afresh, for the next chart.
    void reset();

private:
    // One for each IOC, in the order of the tones' table.
    struct Runs {
        BlockRun alternation;
        BlockRun plain_tone;
    };
    void take(std::size_t ioc, bool plain, bool hit, std::uint64_t first);

    std::uint32_t decimation_;
    ToneBlocks alternation_blocks_;
    AudioToneBlocks tone_blocks_;
    std::array<Runs, 2> runs_;
    std::optional<StartHeard> heard_;
};

}  // namespace signals
