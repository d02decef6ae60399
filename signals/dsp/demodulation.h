// How the tone on the radio's audio becomes the game port's picture bit.
#pragma once

#include <cstdint>
#include <span>

namespace signals {

inline constexpr double k_black_hz = 1500.0;
inline constexpr double k_white_hz = 2300.0;
inline constexpr double k_centre_hz = 1900.0;

struct DemodulatorSettings {
    // Below it the tone is black and the input bit is set.
    double threshold_hz = k_centre_hz;
    // The radio's tuning error: every tone arrives this much higher. With
    // follow_offset it is where the demodulator starts, and the error is
    // measured from the signal and followed (--offset auto).
    double offset_hz = 0.0;
    bool follow_offset = true;
    // For equipment wired the other way: the bit is set for white.
    bool invert = false;
};

// Hears the demodulated signal beside the program: the stop-signal
// detector, the phasing measurement, the tuning view.
class FrequencyListener {
public:
    virtual ~FrequencyListener() = default;
    // hz[i] is the tone's instantaneous frequency, the offset taken off, at
    // demodulator output sample `first + i`. Blocks arrive in order, none
    // skipped.
    virtual void on_frequencies(std::span<const float> hz, std::uint64_t first) = 0;
};

// Hears the audio itself, before demodulation (the tuning view's spectrum).
class AudioListener {
public:
    virtual ~AudioListener() = default;
    // samples[i] is input sample `first + i`, in order, none skipped.
    virtual void on_audio(std::span<const float> samples, std::uint64_t first) = 0;
};

}  // namespace signals
