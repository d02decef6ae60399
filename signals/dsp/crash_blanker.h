// Static crashes: where the level jumps far above the signal's running
// level, the discriminator would follow the burst's noise; the blanker
// marks those baseband samples so that it holds its last frequency
// instead.
//
// The running level is the mean power over about 0.3 s, into which a
// sample enters at most at the threshold, so that a crash hardly raises
// it; a fade, even a deep one, is too slow and too shallow on its way
// back up to pass for a crash (a Rayleigh path rises 10 dB above its mean
// one moment in 20,000). A jump that lasts longer than a crash does (a
// stronger signal, the carrier after a gap of silence) becomes the new
// level after 30 ms. For its first 50 ms the blanker only learns the
// level.
#pragma once

#include <complex>
#include <cstdint>
#include <span>

namespace signals {

class CrashBlanker {
public:
    // `rate_hz`: the baseband's.
    explicit CrashBlanker(std::uint32_t rate_hz);
    void reset();
    // held[i] is set where baseband[i] belongs to a crash, cleared elsewhere;
    // both of the same size.
    void process(std::span<const std::complex<float>> baseband, std::span<std::uint8_t> held);

private:
    float smoothing_;            // of the running level, a sample
    std::uint32_t learning_;     // samples of the level's first learning
    std::uint32_t longest_run_;  // samples held in a row before the jump counts as the level
    float level_ = 0.0f;
    std::uint32_t seen_ = 0;
    std::uint32_t run_ = 0;      // samples held in a row
    double run_power_ = 0.0;     // their power, summed
};

}  // namespace signals
