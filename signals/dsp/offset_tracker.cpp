#include "signals/dsp/offset_tracker.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "signals/dsp/demodulation.h"

namespace signals {

namespace {

constexpr double k_bin_hz = 5.0;
constexpr double k_reach_hz = 300.0;  // the errors looked for, either way
// Room beyond the reach for a heap and what lies beside it.
constexpr double k_lowest_hz = k_black_hz - k_reach_hz - 200.0;
constexpr double k_highest_hz = k_white_hz + k_reach_hz + 200.0;
constexpr auto k_bins = static_cast<std::size_t>((k_highest_hz - k_lowest_hz) / k_bin_hz) + 1;
constexpr auto k_apart_bins = static_cast<std::size_t>((k_white_hz - k_black_hz) / k_bin_hz);
constexpr auto k_reach_bins = static_cast<std::size_t>(k_reach_hz / k_bin_hz);
constexpr std::size_t k_heap_bins = 6;  // 30 Hz either side of a heap's peak
constexpr std::size_t k_near_bins = 3;  // a heap near where it is expected
constexpr double k_look_seconds = 0.5;
constexpr float k_kept_per_look = 0.5f;
// A heap stands out of what lies 90 to 150 Hz beside it, and holds a
// share of all that was heard (the phasing lines' white pulses are 5 % of
// them).
constexpr std::size_t k_beside_from_bins = 18;
constexpr std::size_t k_beside_to_bins = 30;
constexpr float k_over_beside = 3.0f;
constexpr double k_least_share = 0.01;
constexpr float k_steady_hz = 40.0f;  // over the last samples
// The start and stop signals' alternations (600 and 900 crossings of the
// middle a second) do not reach their tones through the video filter: no
// look is taken from them, and what they brought is forgotten. A chart
// crosses far less often.
constexpr double k_most_crossings_per_second = 250.0;


// Bin k holds the frequencies nearest k_lowest_hz + k x k_bin_hz.
double bin_hz(std::size_t bin) { return k_lowest_hz + static_cast<double>(bin) * k_bin_hz; }

}  // namespace

OffsetTracker::OffsetTracker(std::uint32_t rate_hz)
    : per_look_(static_cast<std::uint32_t>(k_look_seconds * rate_hz)),
      histogram_(k_bins),
      heaps_(k_bins) {}

void OffsetTracker::reset() {
    forget();
    error_hz_.reset();
    near_error_hz_.reset();
    looked_ = false;
}

void OffsetTracker::forget() {
    std::fill(histogram_.begin(), histogram_.end(), 0.0f);
    heard_ = 0.0;
    since_look_ = 0;
    crossings_ = 0;
}

// In runs up to the next look, with the state in locals: the histogram's
// stores could otherwise reach the members.
void OffsetTracker::process(std::span<const float> hz, std::span<const std::uint8_t> held,
                            double shift_hz) {
    const auto lowest = static_cast<float>(k_lowest_hz + shift_hz);
    const auto middle = static_cast<float>(k_centre_hz + shift_hz);
    const auto per_bin = static_cast<float>(1.0 / k_bin_hz);
    while (!hz.empty()) {
        const std::size_t run = std::min<std::size_t>(hz.size(), per_look_ - since_look_);
        std::array<float, 4> last = last_hz_;
        std::uint32_t crossings = crossings_;
        bool was_black = was_black_;
        for (std::size_t i = 0; i < run; ++i) {
            const float here = hz[i];
            // Only where the tone holds still for a while: the edges between
            // black and white pass through every frequency between, and a
            // thin line's trough lies short of its tone.
            last = {last[1], last[2], last[3], here};
            const float low = std::min(std::min(last[0], last[1]), std::min(last[2], last[3]));
            const float high = std::max(std::max(last[0], last[1]), std::max(last[2], last[3]));
            const float place = (here - lowest) * per_bin + 0.5f;
            if (high - low < k_steady_hz && held[i] == 0 && place >= 0.0f &&
                place < static_cast<float>(k_bins)) {
                histogram_[static_cast<std::size_t>(place)] += 1.0f;
            }
            const bool black = here < middle;
            crossings += black != was_black ? 1U : 0U;
            was_black = black;
        }
        last_hz_ = last;
        crossings_ = crossings;
        was_black_ = was_black;
        // Everything counts in the shares, noise as well.
        heard_ += static_cast<double>(run);
        since_look_ += static_cast<std::uint32_t>(run);
        hz = hz.subspan(run);
        held = held.subspan(run);
        if (since_look_ == per_look_) look();
    }
}

double OffsetTracker::smoothed(std::size_t bin) const {
    return 0.25 * histogram_[bin - 1] + 0.5 * histogram_[bin] + 0.25 * histogram_[bin + 1];
}

void OffsetTracker::look() {
    since_look_ = 0;
    looked_ = true;
    error_hz_.reset();
    near_error_hz_.reset();
    if (crossings_ > k_most_crossings_per_second * k_look_seconds) {
        forget();
        return;
    }
    crossings_ = 0;
    // Heaps: the histogram summed over a heap's width around each bin.
    std::vector<float>& heaps = heaps_;
    std::fill(heaps.begin(), heaps.end(), 0.0f);
    float sum_around = 0.0f;
    for (std::size_t near = 0; near < 2 * k_heap_bins; ++near) sum_around += histogram_[near];
    for (std::size_t bin = k_heap_bins; bin + k_heap_bins < k_bins; ++bin) {
        sum_around += histogram_[bin + k_heap_bins];
        heaps[bin] = sum_around;
        sum_around -= histogram_[bin - k_heap_bins];
    }
    const auto heap_at = [&](std::size_t peak) {
        float beside = 0.0f;
        for (std::size_t away = k_beside_from_bins; away <= k_beside_to_bins; ++away)
            beside += heaps[peak - away] + heaps[peak + away];
        beside /= 2.0f * static_cast<float>(k_beside_to_bins - k_beside_from_bins + 1);
        return heard_ > 0.0 && heaps[peak] >= k_least_share * heard_ &&
               heaps[peak] > k_over_beside * beside;
    };
    // A heap's place is its mode: the tails a chart's fine lines and edges
    // leave on one side move its centre of mass, not its peak.
    const auto place_of = [this](std::size_t heap) {
        std::size_t peak = heap - k_heap_bins;
        for (std::size_t near = peak; near <= heap + k_heap_bins; ++near) {
            if (smoothed(near) > smoothed(peak)) peak = near;
        }
        const double below = smoothed(peak - 1), here = smoothed(peak), above = smoothed(peak + 1);
        const double curve = below - 2.0 * here + above;
        const double shift = curve < 0.0 ? 0.5 * (below - above) / curve : 0.0;
        return bin_hz(peak) + shift * k_bin_hz;
    };
    const auto black_bin = static_cast<std::size_t>(std::lround((k_black_hz - k_lowest_hz) / k_bin_hz));
    const auto white_bin = black_bin + k_apart_bins;

    // Both heaps anywhere within reach.
    std::size_t best = 0;
    float most = -1.0f;
    for (std::size_t black = black_bin - k_reach_bins; black <= black_bin + k_reach_bins; ++black) {
        const float both = std::min(heaps[black], heaps[black + k_apart_bins]);
        if (both > most) {
            most = both;
            best = black;
        }
    }
    if (heap_at(best) && heap_at(best + k_apart_bins)) {
        error_hz_ = (place_of(best) - k_black_hz + place_of(best + k_apart_bins) - k_white_hz) / 2.0;
    }

    // Either heap where the offset in force puts it: a chart's black may be
    // only thin lines, too short to hold still.
    double sum = 0.0;
    int heaps_near = 0;
    for (const auto& [tone_bin, tone_hz] : {std::pair{black_bin, k_black_hz}, std::pair{white_bin, k_white_hz}}) {
        std::size_t peak = tone_bin - k_near_bins;
        for (std::size_t near = peak; near <= tone_bin + k_near_bins; ++near) {
            if (heaps[near] > heaps[peak]) peak = near;
        }
        if (!heap_at(peak)) continue;
        sum += place_of(peak) - tone_hz;
        ++heaps_near;
    }
    if (heaps_near > 0) near_error_hz_ = sum / heaps_near;

    for (float& count : histogram_) count *= k_kept_per_look;
    heard_ *= k_kept_per_look;
}

}  // namespace signals
