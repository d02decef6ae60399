// Short transmissions for the tests that feed the runner audio: a band of
// the test chart, sent with short phasing, as samples or as a WAV file.
#pragma once

#include <sndfile.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <stdexcept>
#include <vector>

#include "signals/synth/test_chart.h"
#include "signals/synth/transmission.h"

namespace test_support {

// `rows` rows of the test chart from `first` on.
inline std::shared_ptr<const signals::GreyImage> chart_band(std::uint32_t rows, std::uint32_t first = 0) {
    static const signals::GreyImage whole = signals::make_test_chart();
    auto band = std::make_shared<signals::GreyImage>();
    band->width = whole.width;
    band->height = rows;
    const auto from = whole.pixels.begin() + std::ptrdiff_t{first} * whole.width;
    band->pixels.assign(from, from + std::ptrdiff_t{band->height} * whole.width);
    return band;
}

// 10 s of phasing, 3 s of black and 3 s between charts.
inline signals::TransmissionSettings short_transmission(std::uint32_t rate_hz = 11'025) {
    signals::TransmissionSettings settings;
    settings.rate_hz = rate_hz;
    settings.phasing_ms = 10'000;
    settings.black_ms = 3'000;
    settings.gap_ms = 3'000;
    return settings;
}

// Every sample of `charts` bands of `rows` rows from `first` on, sent with `settings`.
inline std::vector<float> transmission_samples(int charts, std::uint32_t rows,
                                               const signals::TransmissionSettings& settings,
                                               std::uint32_t first = 0) {
    signals::Transmission sent(std::vector<std::shared_ptr<const signals::GreyImage>>(
                                   static_cast<std::size_t>(charts), chart_band(rows, first)),
                               settings);
    std::vector<float> samples;
    std::vector<float> block(8192);
    while (const std::size_t got = sent.read(block)) {
        samples.insert(samples.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(got));
    }
    return samples;
}

// The samples as a mono 16-bit WAV file.
inline void write_wav(const std::filesystem::path& path, std::span<const float> samples,
                      std::uint32_t rate_hz) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(rate_hz);
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) throw std::runtime_error("cannot write " + path.string());
    sf_write_float(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(file);
}

}  // namespace test_support
