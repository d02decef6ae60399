// The demodulator's pace, block by block, against liquid-dsp's own blocks
// for the same filters, and a whole recording demodulated under the
// program's reads against merely reading it with libsndfile.
//
// The recording is the test chart's 13.4-minute transmission at 11,025 Hz
// with noise, written once to a temporary WAV file.
#include <benchmark/benchmark.h>

#include <complex>
#include <liquid/liquid.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <numbers>
#include <vector>

#include "signals/sources/demodulated_source.h"
#include "signals/dsp/demodulator.h"
#include "signals/sources/recording_stream.h"
#include "signals/synth/test_chart.h"
#include "signals/synth/transmission.h"

namespace {

// Times two routes through the same signal path (mix down, decimate, discriminate, smooth), first
// as whole chains and then stage by stage. square_wave and kaiser supply input and taps, and
// over_blocks hands the input on in pieces of at most k_block samples and counts input samples.
// The stages after decimation loop over one fixed buffer instead and count its samples. Input,
// taps and filters are built before the timed loops, so their cost stays out of the figures. The
// two recording benchmarks share one file through chart_recording, and they do time opening it on
// every iteration.
constexpr std::size_t k_block = 4096;

// Ten seconds of black and white alternating 300 times a second.
const std::vector<float>& square_wave(std::uint32_t rate_hz) {
    // One buffer serves all rates and is refilled only when the rate changes. The returned
    // reference therefore shows new contents after a call with another rate, so it must not be
    // kept across such a call.
    static std::vector<float> samples;
    static std::uint32_t made_at = 0;
    if (made_at != rate_hz) {
        samples.resize(std::size_t{rate_hz} * 10);
        double phase = 0.0;
        for (std::size_t n = 0; n < samples.size(); ++n) {
            samples[n] = static_cast<float>(0.5 * std::sin(phase));
            // Integer division numbers the half periods, 600 a second, and the even ones are
            // black. At 11,025 Hz samples 0 to 18 give 0 (18 * 600 / 11025) and are black, 19 to
            // 36 give 1 and are white, and 37 starts black again.
            const bool black = (n * 600 / rate_hz) % 2 == 0;
            // The phase is accumulated rather than computed from n, so the tone changes frequency
            // without a jump in the waveform. Wrapping at a full turn keeps it small over the ten
            // seconds.
            phase = std::fmod(phase + 2.0 * std::numbers::pi * (black ? 1500.0 : 2300.0) / rate_hz,
                              2.0 * std::numbers::pi);
        }
        made_at = rate_hz;
    }
    return samples;
}

// The filters of the demodulator, as liquid designs them: the same
// Kaiser parameters, so that each pair of benchmarks does the same work.
std::vector<float> kaiser(double rate_hz, double pass_hz, double stop_hz, float attenuation_db) {
    // liquid takes frequencies as fractions of the sample rate. The band filter at 11,025 Hz has a
    // transition of 600 / 11025, about 0.054, and its cutoff in the middle of that transition, 800
    // / 11025, about 0.073.
    const auto transition = static_cast<float>((stop_hz - pass_hz) / rate_hz);
    std::vector<float> taps(estimate_req_filter_len(transition, attenuation_db));
    liquid_firdes_kaiser(static_cast<unsigned>(taps.size()),
                         static_cast<float>((pass_hz + stop_hz) / 2.0 / rate_hz), attenuation_db, 0.0f,
                         taps.data());
    return taps;
}
std::vector<float> band_taps(std::uint32_t rate_hz) { return kaiser(rate_hz, 500, 1100, 50); }
// Takes the rate after decimation, not the input rate. At 2,205 Hz the cutoff is 600 / 2205, about
// 0.27; a rate of 1,200 Hz or less would push it to half the sample rate or beyond.
std::vector<float> video_taps(std::uint32_t output_rate_hz) {
    return kaiser(output_rate_hz, 400, 800, 40);
}

// The input argument is evaluated before the timed loop starts, so making the square wave is not
// measured. Filter state held by run carries over from block to block and from one iteration to
// the next.
template <typename Run>
void over_blocks(benchmark::State& bench, std::span<const float> input, Run run) {
    for (auto _ : bench) {
        for (std::size_t at = 0; at < input.size(); at += k_block) {
            // The last block may be short: 110,250 samples make 26 full blocks and one of 3,754,
            // so run must go by the size of the block it is given.
            run(input.subspan(at, std::min(k_block, input.size() - at)));
        }
    }
    bench.SetItemsProcessed(bench.iterations() * static_cast<std::int64_t>(input.size()));
}

std::uint32_t rate_of(const benchmark::State& bench) { return static_cast<std::uint32_t>(bench.range(0)); }

// The whole chain, input samples a second.
void BM_demodulator(benchmark::State& bench) {
    const std::uint32_t rate = rate_of(bench);
    signals::Demodulator demodulator(rate, 0.0);
    // Sized for the largest block over_blocks can pass, so the one buffer serves every call.
    std::vector<float> out(demodulator.max_outputs(k_block));
    over_blocks(bench, square_wave(rate), [&](std::span<const float> block) {
        benchmark::DoNotOptimize(demodulator.process(block, out));
    });
}
BENCHMARK(BM_demodulator)->Arg(8000)->Arg(11025)->Arg(44100)->Arg(48000)->Arg(192000);

// liquid-dsp's blocks for the same chain: an oscillator mixing down at the
// input rate, a decimating FIR, its discriminator and an FIR.
void BM_liquid_chain(benchmark::State& bench) {
    const std::uint32_t rate = rate_of(bench);
    // The decimation comes from the program's own demodulator, so both chains bring the signal
    // down to the same output rate.
    const std::uint32_t decimation = signals::Demodulator::decimation_for(rate);
    std::vector<float> band = band_taps(rate);
    std::vector<float> video = video_taps(rate / decimation);
    nco_crcf mixer = nco_crcf_create(LIQUID_NCO);
    // The oscillator's frequency is in radians a sample, about 1.083 at 11,025 Hz. 1,900 Hz lies
    // midway between 1,500 and 2,300, so black and white land at -400 and +400 Hz.
    nco_crcf_set_frequency(mixer, static_cast<float>(2.0 * std::numbers::pi * 1900.0 / rate));
    firdecim_crcf decimator = firdecim_crcf_create(decimation, band.data(), static_cast<unsigned>(band.size()));
    // The modulation index sets the output scale: an offset of 800 Hz reads as 1.0, so black and
    // white come out near -0.5 and +0.5 rather than in Hz.
    freqdem discriminator = freqdem_create(800.0f / static_cast<float>(rate / decimation));
    firfilt_rrrf smoother = firfilt_rrrf_create(video.data(), static_cast<unsigned>(video.size()));
    std::vector<std::complex<float>> complex_in(k_block), mixed(k_block), baseband(k_block);
    std::vector<float> hz(k_block), out(k_block);
    over_blocks(bench, square_wave(rate), [&](std::span<const float> block) {
        // The decimator takes whole groups of input only, so the count rounds down. With a
        // decimation of 5, a block of 4,096 gives 819 outputs from 4,095 samples.
        const auto count = static_cast<unsigned>(block.size() / decimation);
        // The mixer works on complex samples, so the real input is copied with a zero imaginary
        // part. This copy is inside the timed work.
        for (std::size_t n = 0; n < block.size(); ++n) complex_in[n] = block[n];
        nco_crcf_mix_block_down(mixer, complex_in.data(), mixed.data(), count * decimation);
        firdecim_crcf_execute_block(decimator, mixed.data(), count, baseband.data());
        freqdem_demodulate_block(discriminator, baseband.data(), count, hz.data());
        firfilt_rrrf_execute_block(smoother, hz.data(), count, out.data());
        benchmark::DoNotOptimize(out.data());
    });
    // liquid's objects are plain C handles that nothing else releases, so each create needs its
    // destroy once the loop is done.
    firfilt_rrrf_destroy(smoother);
    freqdem_destroy(discriminator);
    firdecim_crcf_destroy(decimator);
    nco_crcf_destroy(mixer);
}
BENCHMARK(BM_liquid_chain)->Arg(11025)->Arg(48000);

// Block by block at 11,025 Hz: ours, then liquid's for the same work.
void BM_band_decimator(benchmark::State& bench) {
    const std::uint32_t rate = rate_of(bench);
    const std::uint32_t decimation = signals::Demodulator::decimation_for(rate);
    const std::vector<float> band = band_taps(rate);
    signals::BandDecimator decimator(rate, decimation, 1900.0, band, 0);
    std::vector<signals::Complex> out(decimator.max_outputs(k_block));
    over_blocks(bench, square_wave(rate), [&](std::span<const float> block) {
        benchmark::DoNotOptimize(decimator.process(block, out));
    });
}
BENCHMARK(BM_band_decimator)->Arg(11025)->Arg(48000);

void BM_liquid_mix_and_firdecim(benchmark::State& bench) {
    const std::uint32_t rate = rate_of(bench);
    const std::uint32_t decimation = signals::Demodulator::decimation_for(rate);
    std::vector<float> band = band_taps(rate);
    nco_crcf mixer = nco_crcf_create(LIQUID_NCO);
    nco_crcf_set_frequency(mixer, static_cast<float>(2.0 * std::numbers::pi * 1900.0 / rate));
    firdecim_crcf decimator = firdecim_crcf_create(decimation, band.data(), static_cast<unsigned>(band.size()));
    std::vector<std::complex<float>> complex_in(k_block), mixed(k_block), baseband(k_block);
    over_blocks(bench, square_wave(rate), [&](std::span<const float> block) {
        // Rounded down to whole decimation groups, as in BM_liquid_chain.
        const auto count = static_cast<unsigned>(block.size() / decimation);
        for (std::size_t n = 0; n < block.size(); ++n) complex_in[n] = block[n];
        nco_crcf_mix_block_down(mixer, complex_in.data(), mixed.data(), count * decimation);
        firdecim_crcf_execute_block(decimator, mixed.data(), count, baseband.data());
        benchmark::DoNotOptimize(baseband.data());
    });
    firdecim_crcf_destroy(decimator);
    nco_crcf_destroy(mixer);
}
BENCHMARK(BM_liquid_mix_and_firdecim)->Arg(11025)->Arg(48000);

// The discriminator and the video filter work at the output rate; these
// are counted in output samples.
std::vector<signals::Complex> baseband_tone(std::size_t count) {
    std::vector<signals::Complex> tone(count);
    // The phase advances 0.7 radians a sample and returns to 0 after 5.6. That step back equals
    // about +0.683 modulo a full turn, so the tone stays nearly steady while the angle stays
    // small.
    for (std::size_t n = 0; n < count; ++n) tone[n] = std::polar(1.0f, 0.7f * static_cast<float>(n % 9));
    return tone;
}

void BM_discriminator(benchmark::State& bench) {
    signals::Discriminator discriminator(2205, 5, 11025, 1900.0, 1900.0);
    const auto in = baseband_tone(k_block);
    std::vector<float> out(k_block);
    for (auto _ : bench) {
        discriminator.process(in, out);
        benchmark::DoNotOptimize(out.data());
    }
    bench.SetItemsProcessed(bench.iterations() * static_cast<std::int64_t>(k_block));
}
BENCHMARK(BM_discriminator);

void BM_liquid_freqdem(benchmark::State& bench) {
    // 0.36 is 800 / 2205 rounded, the index BM_liquid_chain arrives at for an output rate of 2,205
    // Hz.
    freqdem discriminator = freqdem_create(0.36f);
    auto in = baseband_tone(k_block);
    std::vector<float> out(k_block);
    for (auto _ : bench) {
        freqdem_demodulate_block(discriminator, in.data(), k_block, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    bench.SetItemsProcessed(bench.iterations() * static_cast<std::int64_t>(k_block));
    freqdem_destroy(discriminator);
}
BENCHMARK(BM_liquid_freqdem);

void BM_video_filter(benchmark::State& bench) {
    signals::VideoFilter filter(video_taps(2205));
    // A steady 1,900 is the middle of the black to white range in Hz; liquid's filter below gets
    // the same input.
    const std::vector<float> in(k_block, 1900.0f);
    std::vector<float> out(k_block);
    for (auto _ : bench) {
        filter.process(in, out);
        benchmark::DoNotOptimize(out.data());
    }
    bench.SetItemsProcessed(bench.iterations() * static_cast<std::int64_t>(k_block));
}
BENCHMARK(BM_video_filter);

void BM_liquid_firfilt(benchmark::State& bench) {
    std::vector<float> taps = video_taps(2205);
    firfilt_rrrf filter = firfilt_rrrf_create(taps.data(), static_cast<unsigned>(taps.size()));
    std::vector<float> in(k_block, 1900.0f);
    std::vector<float> out(k_block);
    for (auto _ : bench) {
        firfilt_rrrf_execute_block(filter, in.data(), k_block, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    bench.SetItemsProcessed(bench.iterations() * static_cast<std::int64_t>(k_block));
    firfilt_rrrf_destroy(filter);
}
BENCHMARK(BM_liquid_firfilt);

// The test chart's transmission with noise as a 16-bit WAV file, made on
// first use and removed at exit.
class ChartRecording {
public:
    // The process id in the name keeps two runs at the same time from writing over each other's
    // file.
    ChartRecording() : path_(std::filesystem::temp_directory_path() /
                             ("velmoranth-bench-" + std::to_string(getpid()) + ".wav")) {
        signals::TransmissionSettings settings;
        settings.snr_db = 10.0;
        const auto chart = std::make_shared<const signals::GreyImage>(signals::make_test_chart());
        signals::Transmission transmission({chart}, settings);
        SF_INFO info{};
        info.samplerate = static_cast<int>(transmission.rate_hz());
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* file = sf_open(path_.c_str(), SFM_WRITE, &info);
        std::vector<float> block(k_block);
        // A read of 0 samples marks the end of the transmission and ends the loop.
        while (const std::size_t count = transmission.read(block)) {
            sf_write_float(file, block.data(), static_cast<sf_count_t>(count));
        }
        // Closing completes the WAV file, so it must come before a benchmark opens it for reading.
        sf_close(file);
    }
    ~ChartRecording() { std::filesystem::remove(path_); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

const std::filesystem::path& chart_recording() {
    // Built on the first call, so a run that filters out both recording benchmarks never makes the
    // file. Being static, it is destroyed at normal exit, which removes the file.
    static const ChartRecording recording;
    return recording.path();
}

// The baseline: the recording read with libsndfile and nothing else.
void BM_recording_read_only(benchmark::State& bench) {
    // Fetched before the timed loop, because the first call generates the whole transmission.
    const auto& path = chart_recording();
    std::vector<float> block(k_block);
    std::int64_t samples = 0;
    for (auto _ : bench) {
        SF_INFO info{};
        SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
        while (const sf_count_t count = sf_read_float(file, block.data(), static_cast<sf_count_t>(block.size()))) {
            benchmark::DoNotOptimize(block.data());
            // Adds up over all iterations, so the total goes to SetItemsProcessed without
            // multiplying by the iteration count.
            samples += count;
        }
        sf_close(file);
    }
    bench.SetItemsProcessed(samples);
}
BENCHMARK(BM_recording_read_only)->Unit(benchmark::kMillisecond);

// The same file through RecordingStream and DemodulatedSource, read as the
// program reads the port: once a tick at the start divisor, to the end.
void BM_recording_demodulated(benchmark::State& bench) {
    const auto& path = chart_recording();
    std::int64_t samples = 0;
    for (auto _ : bench) {
        std::string error;
        signals::DemodulatedSource source(signals::RecordingStream::open(path, error), {});
        std::uint32_t black = 0;
        // Time moves 932 cycles a read, and the source itself says when it has ended. black sums
        // the port bytes, wrapping if it must; it only gives the reads a result the compiler has
        // to keep.
        for (pc::Cycles now = 0; !source.ended(); now += 932) black += source.port_value(now);
        benchmark::DoNotOptimize(black);
        // Counts the recording's length rather than the port reads, so the rate can be set beside
        // that of BM_recording_read_only.
        samples += static_cast<std::int64_t>(*source.length_samples());
    }
    bench.SetItemsProcessed(samples);
}
BENCHMARK(BM_recording_demodulated)->Unit(benchmark::kMillisecond);

}  // namespace
