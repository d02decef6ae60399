// The radio's tuning error, heard in the fax itself: black and white are
// two tones 800 Hz apart, and wherever both are sent (the start signal's
// alternation, the phasing lines' black and their white pulses, a chart's
// picture) the demodulated frequency gathers in two heaps that far apart.
// Their place against 1,500 and 2,300 Hz is the error.
//
// The demodulated frequencies, where they hold still for 2 ms, go into a
// histogram of 5 Hz bins around black and white, which forgets half of itself every half second; half
// seconds of the start and stop signals' alternations, which the video
// filter keeps from reaching their tones, are not looked at. Each half second the pair of heaps (60 Hz wide) 800 Hz
// apart that holds the most is looked for within 300 Hz either way; it
// counts when each heap stands well out of what lies beside it (noise
// spreads evenly) and holds a share of what was heard, and each heap's
// place is its peak.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace signals {

class OffsetTracker {
public:
    explicit OffsetTracker(std::uint32_t rate_hz);
    void reset();
    // `hz` less `shift_hz`: the frequencies with the offset in force taken
    // off; samples marked in `held` (crashes) are left out.
    void process(std::span<const float> hz, std::span<const std::uint8_t> held, double shift_hz);
    // The error beyond the offset in force, from the last half second's
    // look: from both heaps wherever they stand within reach (none while
    // black and white are not both heard), and from either heap within
    // 15 Hz of where the offset in force puts it, for following it.
    std::optional<double> error_hz() const { return error_hz_; }
    std::optional<double> near_error_hz() const { return near_error_hz_; }
    // A look has been taken since the last call.
    bool looked() {
        const bool fresh = looked_;
        looked_ = false;
        return fresh;
    }
    // The heaps' place is measured against the offset in force: after it
    // changes, what was heard before is forgotten.
    void forget();

private:
    void look();
    double smoothed(std::size_t bin) const;

    std::uint32_t per_look_;
    std::uint32_t since_look_ = 0;
    std::vector<float> histogram_;
    std::vector<float> heaps_;  // the histogram summed over a heap's width
    double heard_ = 0.0;  // samples in the histogram, as it forgets
    std::uint32_t crossings_ = 0;  // of the middle, since the last look
    bool was_black_ = false;
    std::array<float, 4> last_hz_{};  // the last samples, the newest last
    std::optional<double> error_hz_;
    std::optional<double> near_error_hz_;
    bool looked_ = false;
};

}  // namespace signals
