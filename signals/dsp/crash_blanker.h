// Static crashes: where the level jumps far above the signal's running
// level, the discriminator would follow the burst's noise; the blanker
// marks those baseband samples so that it holds its last frequency
// instead.
//
// A crash starts at once: the power jumps within a sample or two to well
// above both the running level (rising as the mean over 0.3 s, falling
// ten times slower, so that a fade's noise does not pass for crashes
// against the faded signal; crashes do not enter it) and the level of
// 2 ms a few samples before. A fade, even a deep one, comes
// back up too slowly for the second, and a Rayleigh path stands 8 dB above
// its mean one moment in 400. The crash lasts while the power stays 2 dB
// above the running level (within a burst of noise it swings from sample
// to sample, and the quieter moments between are left as they are: held
// longer, the frequency loses more of the picture than the noise does); a rise that lasts longer than a crash does (a
// stronger signal, the carrier after a gap of silence) becomes the new
// level after 30 ms. For its first 50 ms the blanker only learns the
// level. A crash clipped at the radio's full scale may stand only some
// 10 dB above a strong signal, so the thresholds cannot be higher.
#pragma once

#include <array>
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
    // both of the same size. True when any is set.
    bool process(std::span<const std::complex<float>> baseband, std::span<std::uint8_t> held);

private:
    float smoothing_;            // of the running level, a sample, as it rises
    float falling_smoothing_;    // and as it falls
    float recent_smoothing_;     // of the last 2 ms' level
    std::uint32_t learning_;     // samples of the level's first learning
    std::uint32_t longest_run_;  // samples held in a row before the jump counts as the level
    float level_ = 0.0f;
    float recent_ = 0.0f;
    std::array<float, 8> recent_before_{};  // k_recent_delay  // the recent level, the last samples
    std::size_t recent_next_ = 0;
    std::uint32_t seen_ = 0;
    std::uint32_t run_ = 0;      // samples of the crash so far
    double run_power_ = 0.0;     // their power, summed
};

}  // namespace signals
