// The demodulator's outputs, pinned bit for bit: every picture the program
// draws from a recording follows from them, so a change to the filters'
// arithmetic (its vector code, the build type, the compiler's flags) that
// moves a single output by one unit in the last place shows here first.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "signals/dsp/demodulator.h"
#include "signals/signal_fixtures.h"

namespace {

// Two seconds of tone stepping between black, white and grey every 7 ms,
// in noise at 10 dB, as 16-bit samples (so that the input itself is the
// same whatever the maths library's last bit).
std::vector<float> fixed_input(std::uint32_t rate_hz, double offset_hz) {
    auto samples = test_signals::fm_tone(rate_hz, 2.0, [&](double t) {
        constexpr double k_levels[] = {1500.0, 2300.0, 1900.0, 1650.0, 2210.0};
        return k_levels[static_cast<int>(t / 0.007) % 5] + offset_hz;
    });
    test_signals::add_noise(samples, rate_hz, 10.0);
    for (float& sample : samples) sample = std::round(sample * 32767.0f) / 32768.0f;
    return samples;
}

// FNV-1a over the outputs' bit patterns.
std::uint64_t checksum(std::span<const float> values) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const float value : values) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        for (int byte = 0; byte < 4; ++byte) {
            hash = (hash ^ ((bits >> (8 * byte)) & 0xFFU)) * 0x100000001b3ULL;
        }
    }
    return hash;
}

// Every output of the input, in blocks of an odd size, the filters
// flushed with their lookahead of silence.
std::vector<float> demodulate(std::uint32_t rate_hz, double offset_hz) {
    auto input = fixed_input(rate_hz, offset_hz);
    signals::Demodulator demodulator(rate_hz, offset_hz);
    input.resize(input.size() + demodulator.lookahead_samples(), 0.0f);
    std::vector<float> outputs;
    constexpr std::size_t k_block = 1531;
    for (std::size_t at = 0; at < input.size(); at += k_block) {
        const auto block = std::span(input).subspan(at, std::min(k_block, input.size() - at));
        std::vector<float> out(demodulator.max_outputs(block.size()));
        out.resize(demodulator.process(block, out));
        outputs.insert(outputs.end(), out.begin(), out.end());
    }
    return outputs;
}

struct PinnedCase {
    const char* name;
    std::uint32_t rate_hz;
    double offset_hz;
    std::size_t outputs;
    std::uint64_t checksum;
};

void PrintTo(const PinnedCase& c, std::ostream* out) { *out << c.name; }

class PinnedOutputs : public testing::TestWithParam<PinnedCase> {};

TEST_P(PinnedOutputs, AreTheSameBitForBit) {
    const PinnedCase& c = GetParam();
    const auto outputs = demodulate(c.rate_hz, c.offset_hz);
    EXPECT_EQ(outputs.size(), c.outputs);
    EXPECT_EQ(checksum(outputs), c.checksum) << std::hex << "0x" << checksum(outputs);
}

INSTANTIATE_TEST_SUITE_P(
    Rates, PinnedOutputs,
    testing::Values(PinnedCase{"At8000", 8000, 0.0, 3200, 0x97711fa5062f6f9aULL},
                    PinnedCase{"At11025", 11025, 0.0, 4410, 0x23dd87e8e470a463ULL},
                    PinnedCase{"At11025Offset", 11025, 137.5, 4410, 0x811a1333c7ed4ffeULL},
                    PinnedCase{"At22050", 22050, 0.0, 4410, 0x61b50ffa664f26fbULL},
                    PinnedCase{"At44100Offset", 44100, -62.25, 3528, 0xdbc678ba831e5b96ULL},
                    PinnedCase{"At48000", 48000, 0.0, 3200, 0xd003df85ddeffde4ULL}),
    [](const testing::TestParamInfo<PinnedCase>& param_info) { return std::string(param_info.param.name); });

}  // namespace
