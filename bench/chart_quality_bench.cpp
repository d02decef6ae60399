// The station's chart against the picture sent, per line rate and IOC,
// clean, at 10 dB and at 0 dB, and for charts of 3,000 lines: how many of
// its pixels agree with the picture (within one position), how far its
// rows lean (pixels a row) and where its left edge stands (pixels right of
// the generator's line start, of the chart's width). The figures are the
// counters; the time is the recorder's, demodulation and all.
//
//   build/velmoranth_bench --benchmark_filter=chart_quality
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "host/recorder/recorder_fixture.h"

namespace {

// A folder of its own for the spools, gone afterwards.
class SpoolFolder {
public:
    SpoolFolder()
        : path_(std::filesystem::temp_directory_path() /
                ("velmoranth-chart-quality-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(path_);
    }
    ~SpoolFolder() { std::filesystem::remove_all(path_); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// args: lines a minute, IOC, SNR in dB (99: no noise), picture lines.
void chart_quality(benchmark::State& bench) {
    const auto lines_per_minute = static_cast<std::uint32_t>(bench.range(0));
    const auto ioc = static_cast<std::uint32_t>(bench.range(1));
    const auto snr_db = bench.range(2);
    const auto lines = static_cast<std::uint32_t>(bench.range(3));
    const std::uint32_t width = host::chart_width(ioc);
    const auto picture = test_support::test_chart_band(width, lines > 1512 ? 0 : 300, lines);
    signals::TransmissionSettings settings;
    settings.lines_per_minute = lines_per_minute;
    settings.ioc = ioc;
    if (snr_db != 99) settings.snr_db = static_cast<double>(snr_db);
    settings.clock_error_ppb = 30'000;  // the transmitter's clock 30 ppm fast
    settings.phasing_ms = 20'000;
    settings.black_ms = 2'000;
    const SpoolFolder folder;
    host::RecorderSettings recorder;
    recorder.spool_dir = folder.path();
    test_support::ChartComparison compared;
    double rows = 0.0, charts = 0.0;
    for (auto _ : bench) {
        const test_support::Recording recording = test_support::record({{picture, settings}}, recorder);
        charts = static_cast<double>(recording.charts.size());
        if (recording.charts.empty()) continue;
        const host::RowSpool& spool = *recording.charts.front().rows;
        rows = static_cast<double>(spool.rows());
        compared = test_support::compare_chart(test_support::spool_rows(spool),
                                               static_cast<std::uint32_t>(spool.rows()), *picture);
    }
    bench.counters["charts"] = charts;
    bench.counters["rows"] = rows;
    bench.counters["agree_pct"] = 100.0 * compared.agreement;
    bench.counters["slant_px_row"] = compared.slant;
    // In pixels of 1,809, as the target is given.
    bench.counters["left_edge_px1809"] = compared.left_edge * 1809.0 / width;
}

void every_case(benchmark::internal::Benchmark* bench) {
    bench->ArgNames({"lpm", "ioc", "snr_db", "lines"});
    for (const std::int64_t lpm : {60, 90, 120, 240}) {
        for (const std::int64_t ioc : {576, 288}) {
            for (const std::int64_t snr : {99, 10, 0}) bench->Args({lpm, ioc, snr, 80});
        }
    }
    for (const std::int64_t snr : {10, 0}) {
        bench->Args({120, 576, snr, 3'000});
        bench->Args({240, 288, snr, 3'000});
    }
}
BENCHMARK(chart_quality)->Apply(every_case)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
