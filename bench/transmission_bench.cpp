// The synthesizer's pace: the test chart's whole 13.4-minute transmission
// at 11,025 Hz, clean and with noise and fading, read in blocks as the
// demodulator reads a stream.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "signals/synth/test_chart.h"
#include "signals/synth/transmission.h"

namespace {

void generate_test_chart(benchmark::State& bench, const signals::TransmissionSettings& settings) {
    const auto chart = std::make_shared<const signals::GreyImage>(signals::make_test_chart());
    std::vector<float> block(4096);
    std::uint64_t samples = 0;
    for (auto _ : bench) {
        signals::Transmission transmission({chart}, settings);
        while (const std::size_t count = transmission.read(block)) {
            benchmark::DoNotOptimize(block.data());
            samples += count;
        }
    }
    bench.SetItemsProcessed(static_cast<std::int64_t>(samples));
}

void BM_transmission_clean(benchmark::State& bench) {
    generate_test_chart(bench, signals::TransmissionSettings{});
}
BENCHMARK(BM_transmission_clean)->Unit(benchmark::kMillisecond);

void BM_transmission_noise_and_fading(benchmark::State& bench) {
    signals::TransmissionSettings settings;
    settings.snr_db = 10.0;
    settings.fading_depth = 0.5;
    generate_test_chart(bench, settings);
}
BENCHMARK(BM_transmission_noise_and_fading)->Unit(benchmark::kMillisecond);

}  // namespace
