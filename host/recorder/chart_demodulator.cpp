#include "host/recorder/chart_demodulator.h"

#include <liquid/liquid.h>

#include <algorithm>

#include "signals/dsp/demodulation.h"

namespace host {

namespace {

// The recorder's bands. The program's (baseband flat to +-500 Hz, video
// at half amplitude at 600 Hz) are matched to its 1,280 reads a second;
// the chart's pixel lasts 276 us at 120 lines a minute and 138 us at 240.
// Measured on the test chart sent through the generator (pixels that
// agree at mid-grey within one position, 120 and 240 lines a minute):
//
//   baseband pass/stop, video pass/stop   10 dB          0 dB
//   1200/2000, 1400/2200 Hz               99.6, 98.9 %   76, 74 %
//    900/1600, 1000/1600                  100,  99.9     87, 86
//    600/1200,  500/1000                  100,  99.3     93, 92
//    500/1100,  400/800 (the program's)   100,  98.8     94, 93
//
// The discriminator's noise grows with the cube of the video band, and
// near 0 dB its clicks with the baseband's width, so wider bands lose
// most where the signal is weak; the program's own bands, narrower still,
// dull the edges most where a pixel is shortest (240 lines a minute at
// 10 dB). The third row keeps the edges and nearly all of the weak
// signal.
constexpr double k_band_pass_hz = 600.0;
constexpr double k_band_stop_hz = 1'200.0;
constexpr float k_band_attenuation_db = 50.0f;
constexpr double k_video_pass_hz = 500.0;
constexpr double k_video_stop_hz = 1'000.0;
constexpr float k_video_attenuation_db = 40.0f;
// Aliases of the baseband from beyond its stop band land outside its pass
// band, and the video band fits below half the rate.
constexpr double k_least_output_rate_hz = std::max(k_band_pass_hz + k_band_stop_hz, 2.0 * k_video_stop_hz);

constexpr std::size_t k_chunk = 4096;

// A Kaiser-window lowpass with unit gain at 0 Hz, as short as its
// transition allows, of the parity asked for.
std::vector<float> kaiser_lowpass(double rate_hz, double pass_hz, double stop_hz, float attenuation_db,
                                  bool odd_length) {
    const auto transition = static_cast<float>((stop_hz - pass_hz) / rate_hz);
    std::size_t length = std::max(3U, estimate_req_filter_len(transition, attenuation_db));
    if ((length % 2 == 1) != odd_length) ++length;
    std::vector<float> taps(length);
    liquid_firdes_kaiser(static_cast<unsigned>(length),
                         static_cast<float>((pass_hz + stop_hz) / 2.0 / rate_hz), attenuation_db, 0.0f,
                         taps.data());
    double sum = 0.0;
    for (const float tap : taps) sum += tap;
    for (float& tap : taps) tap = static_cast<float>(tap / sum);
    return taps;
}

// The largest decimation that divides the rate exactly and leaves the
// least output rate.
std::uint32_t decimation_for(std::uint32_t rate_hz) {
    const auto most = static_cast<std::uint32_t>(rate_hz / k_least_output_rate_hz);
    for (std::uint32_t decimation = std::max(most, 1U); decimation > 1; --decimation) {
        if (rate_hz % decimation == 0) return decimation;
    }
    return 1;
}

}  // namespace

// Filters whose delays add up to whole input samples, as the program's
// demodulator's: the band filter's (L - 1) / 2, half a decimated sample
// for the discriminator's step and the video filter's (P - 1) / 2
// decimated samples.
struct ChartDemodulator::Design {
    std::uint32_t decimation;
    std::vector<float> band;
    std::vector<float> video;
    std::uint64_t delay;  // input samples

    explicit Design(std::uint32_t rate_hz)
        : decimation(decimation_for(rate_hz)),
          band(kaiser_lowpass(rate_hz, k_band_pass_hz, k_band_stop_hz, k_band_attenuation_db,
                              decimation % 2 == 0)),
          video(kaiser_lowpass(static_cast<double>(rate_hz) / decimation, k_video_pass_hz, k_video_stop_hz,
                               k_video_attenuation_db, true)),
          delay((band.size() - 1 + decimation) / 2 + decimation * ((video.size() - 1) / 2)) {}
};

ChartDemodulator::ChartDemodulator(std::uint32_t input_rate_hz, double offset_hz)
    : ChartDemodulator(input_rate_hz, offset_hz, Design(input_rate_hz)) {}

// Output m of the band filter ends at input sample phase + m D; with the
// phase at the delay modulo D, output m stands for input sample
// (m - delay / D) D, so the first delay / D outputs are dropped.
ChartDemodulator::ChartDemodulator(std::uint32_t input_rate_hz, double offset_hz, const Design& design)
    : input_rate_hz_(input_rate_hz),
      decimation_(design.decimation),
      lookahead_(design.delay),
      decimator_(input_rate_hz, decimation_, signals::k_centre_hz + offset_hz, design.band,
                 static_cast<std::uint32_t>(design.delay % decimation_)),
      discriminator_(output_rate_hz(), decimation_, input_rate_hz, signals::k_centre_hz + offset_hz,
                     signals::k_centre_hz),
      video_(design.video),
      to_drop_(design.delay / decimation_) {
    baseband_.resize(decimator_.max_outputs(k_chunk));
    raw_hz_.resize(baseband_.size());
}

std::size_t ChartDemodulator::process(std::span<const float> input, std::span<float> output) {
    std::size_t written = 0;
    for (std::size_t at = 0; at < input.size(); at += k_chunk) {
        const auto chunk = input.subspan(at, std::min(k_chunk, input.size() - at));
        const std::size_t count = decimator_.process(chunk, baseband_);
        discriminator_.process(std::span(baseband_).first(count), raw_hz_);
        const auto out = output.subspan(written, count);
        video_.process(std::span(raw_hz_).first(count), out);
        const auto drop = static_cast<std::size_t>(std::min<std::uint64_t>(to_drop_ - dropped_, count));
        if (drop > 0) {
            std::copy(out.begin() + static_cast<std::ptrdiff_t>(drop), out.end(), out.begin());
            dropped_ += drop;
        }
        written += count - drop;
    }
    return written;
}

}  // namespace host
