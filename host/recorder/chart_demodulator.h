// The chart recorder's demodulation: the demodulator's blocks (a band
// decimator, the discriminator, a video lowpass) with bands of its own,
// wider than the program's, which are matched to its 1,280 reads a
// second. Output k stands for the moment of input sample k * decimation().
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "signals/dsp/demodulator.h"

namespace host {

class ChartDemodulator {
public:
    // Tones arrive `offset_hz` above their nominal frequency; the outputs
    // are the nominal frequencies.
    ChartDemodulator(std::uint32_t input_rate_hz, double offset_hz);

    // As Demodulator::process.
    std::size_t process(std::span<const float> input, std::span<float> output);
    std::size_t max_outputs(std::size_t inputs) const { return decimator_.max_outputs(inputs); }

    std::uint32_t decimation() const { return decimation_; }
    std::uint32_t output_rate_hz() const { return input_rate_hz_ / decimation_; }
    // Silence this long after the last sample brings out the outputs up to it.
    std::uint64_t lookahead_samples() const { return lookahead_; }

private:
    struct Design;
    ChartDemodulator(std::uint32_t input_rate_hz, double offset_hz, const Design& design);

    std::uint32_t input_rate_hz_;
    std::uint32_t decimation_;
    std::uint64_t lookahead_;
    signals::BandDecimator decimator_;
    signals::Discriminator discriminator_;
    signals::VideoFilter video_;
    std::uint64_t to_drop_;  // outputs before label 0, at the start
    std::uint64_t dropped_ = 0;
    std::vector<signals::Complex> baseband_;
    std::vector<float> raw_hz_;
};

}  // namespace host
