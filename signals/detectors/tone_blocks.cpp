#include "signals/detectors/tone_blocks.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <stdexcept>

namespace signals {

namespace {

constexpr double k_beside_hz = 50.0;
constexpr double k_min_contrast = 6.0;

// Within a run, noise may spoil single blocks but not the run's character.
constexpr std::uint32_t k_max_misses_in_a_row = 4;
constexpr double k_min_hit_share = 0.75;
constexpr std::uint32_t k_blocks_to_judge_share = 20;
// A run that bridges fades: a second of blocks.
constexpr std::uint32_t k_max_fade_blocks = k_tone_blocks_per_second;
constexpr std::uint32_t k_hits_before_bridging = k_tone_blocks_per_second;
constexpr double k_min_hit_share_over_fades = 0.5;

double coefficient(double hz, std::uint32_t rate_hz) {
    return 2.0 * std::cos(2.0 * std::numbers::pi * hz / static_cast<double>(rate_hz));
}

void check_tone(double hz, std::uint32_t rate_hz) {
    if (2.0 * (hz + k_beside_hz) >= rate_hz) {
        throw std::invalid_argument("a tone of " + std::to_string(hz) +
                                    " Hz needs a rate above twice its frequency and more");
    }
}

// Eight floats are one AVX vector, or two of SSE's on any x86-64; each
// loop is built for both, the right one picked when the program loads,
// and its vectors are written out, so that no optimisation level or
// compiler unmakes them. Lane l sums elements l, l + 8, ... as an array
// of eight sums in a loop did before.
constexpr std::size_t k_lanes = 8;
using Floats = float __attribute__((vector_size(k_lanes * sizeof(float))));

// Vectors pass between these by reference only (see the demodulator).
[[gnu::always_inline]] inline void load(Floats& to, const float* from) { std::memcpy(&to, from, sizeof to); }

// Two sums of a block, taken in one pass.
struct Sums {
    double first = 0.0;
    double second = 0.0;
};

// The sums of a[j] * b[j] and of a[j] * c[j], each in eight float lanes,
// then the rest in double, then the lanes in order.
[[gnu::target_clones("avx2", "default")]] Sums dot_products(const float* a, const float* b,
                                                            const float* c, std::size_t length) {
    Floats b_lanes = {};
    Floats c_lanes = {};
    std::size_t j = 0;
    for (; j + k_lanes <= length; j += k_lanes) {
        Floats x, y, z;
        load(x, a + j);
        load(y, b + j);
        load(z, c + j);
        b_lanes += x * y;
        c_lanes += x * z;
    }
    Sums sums;
    for (; j < length; ++j) {
        sums.first += static_cast<double>(a[j] * b[j]);
        sums.second += static_cast<double>(a[j] * c[j]);
    }
    for (std::size_t l = 0; l < k_lanes; ++l) {
        sums.first += static_cast<double>(b_lanes[l]);
        sums.second += static_cast<double>(c_lanes[l]);
    }
    return sums;
}

// The sums of a[j] and of a[j] * a[j], and a's dot_products with the
// cosines and sines of two tables, in the same way and in one pass.
[[gnu::target_clones("avx2", "default")]] void sums_and_two_dot_products(
    const float* a, std::size_t length, const float* const (&cosines)[2], const float* const (&sines)[2],
    Sums& sums, Sums (&dots)[2]) {
    Floats sum_lanes = {};
    Floats square_lanes = {};
    Floats cosine_lanes[2] = {};
    Floats sine_lanes[2] = {};
    std::size_t j = 0;
    for (; j + k_lanes <= length; j += k_lanes) {
        Floats x;
        load(x, a + j);
        sum_lanes += x;
        square_lanes += x * x;
        for (std::size_t t = 0; t < 2; ++t) {
            Floats cosine, sine;
            load(cosine, cosines[t] + j);
            load(sine, sines[t] + j);
            cosine_lanes[t] += x * cosine;
            sine_lanes[t] += x * sine;
        }
    }
    sums = {};
    dots[0] = dots[1] = {};
    for (; j < length; ++j) {
        sums.first += static_cast<double>(a[j]);
        sums.second += static_cast<double>(a[j] * a[j]);
        for (std::size_t t = 0; t < 2; ++t) {
            dots[t].first += static_cast<double>(a[j] * cosines[t][j]);
            dots[t].second += static_cast<double>(a[j] * sines[t][j]);
        }
    }
    for (std::size_t l = 0; l < k_lanes; ++l) {
        sums.first += static_cast<double>(sum_lanes[l]);
        sums.second += static_cast<double>(square_lanes[l]);
        for (std::size_t t = 0; t < 2; ++t) {
            dots[t].first += static_cast<double>(cosine_lanes[t][l]);
            dots[t].second += static_cast<double>(sine_lanes[t][l]);
        }
    }
}

}  // namespace

BlockTone heard_with(BlockTone tone, const Hearing& hearing) {
    tone.hz += hearing.offset_hz;
    return tone;
}

std::vector<BlockTone> heard_with(std::vector<BlockTone> tones, const Hearing& hearing) {
    for (BlockTone& tone : tones) tone = heard_with(tone, hearing);
    return tones;
}

ToneBlocks::ToneBlocks(std::uint32_t rate_hz, std::vector<BlockTone> tones)
    : tones_(std::move(tones)), block_length_(rate_hz / k_tone_blocks_per_second) {
    for (const BlockTone& tone : tones_) {
        check_tone(tone.hz, rate_hz);
        coefficients_.push_back({coefficient(tone.hz, rate_hz),
                                 coefficient(tone.hz - k_beside_hz, rate_hz),
                                 coefficient(tone.hz + k_beside_hz, rate_hz)});
    }
}

namespace {

// Goertzel's power of a block (its mean taken off) at one frequency.
double goertzel_power(std::span<const float> block, double mean, double coefficient) {
    double s1 = 0.0;
    double s2 = 0.0;
    for (const double x : block) {
        const double s0 = x - mean + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - coefficient * s1 * s2;
}

// Blocks whose sums and recursions run side by side, each its own chain
// of additions in its own order, one a vector lane: four doubles are one
// AVX vector, or two of SSE's on any x86-64, each loop built for both and
// the right one picked when the program loads.
constexpr std::size_t k_side_by_side = 8;
constexpr std::size_t k_double_lanes = 4;
constexpr std::size_t k_vectors = k_side_by_side / k_double_lanes;
using Doubles = double __attribute__((vector_size(k_double_lanes * sizeof(double))));

// Vectors pass between these by reference only (see the demodulator).
[[gnu::always_inline]] inline void load(Doubles& to, const double* from) { std::memcpy(&to, from, sizeof to); }
[[gnu::always_inline]] inline void store(double* to, const Doubles& from) { std::memcpy(to, &from, sizeof from); }

// Samples j of `count` (up to k_side_by_side) blocks of `length` from
// `x` side by side: columns[j * k_side_by_side + k] from block k, the last
// block repeated past it.
void side_by_side(const float* x, std::size_t length, std::size_t count, double* columns) {
    const float* blocks[k_side_by_side];
    for (std::size_t k = 0; k < k_side_by_side; ++k) blocks[k] = x + std::min(k, count - 1) * length;
    for (std::size_t j = 0; j < length; ++j, columns += k_side_by_side) {
#pragma GCC unroll 8
        for (std::size_t k = 0; k < k_side_by_side; ++k) columns[k] = static_cast<double>(blocks[k][j]);
    }
}

// The sum of each block's samples, in order.
[[gnu::target_clones("avx2", "default")]] void column_sums(const double* columns, std::size_t length,
                                                           double* sums) {
    Doubles total[k_vectors] = {};
    for (std::size_t j = 0; j < length; ++j, columns += k_side_by_side) {
        for (std::size_t v = 0; v < k_vectors; ++v) {
            Doubles x;
            load(x, columns + v * k_double_lanes);
            total[v] += x;
        }
    }
    for (std::size_t v = 0; v < k_vectors; ++v) store(sums + v * k_double_lanes, total[v]);
}

// Goertzel's recursion over each block less its mean: its last two states.
[[gnu::target_clones("avx2", "default")]] void goertzel_columns(const double* columns, std::size_t length,
                                                                const double* means, double coefficient,
                                                                double* s1_out, double* s2_out) {
    Doubles mean[k_vectors], s1[k_vectors] = {}, s2[k_vectors] = {};
    for (std::size_t v = 0; v < k_vectors; ++v) load(mean[v], means + v * k_double_lanes);
    for (std::size_t j = 0; j < length; ++j, columns += k_side_by_side) {
        for (std::size_t v = 0; v < k_vectors; ++v) {
            Doubles x;
            load(x, columns + v * k_double_lanes);
            const Doubles s0 = x - mean[v] + coefficient * s1[v] - s2[v];
            s2[v] = s1[v];
            s1[v] = s0;
        }
    }
    for (std::size_t v = 0; v < k_vectors; ++v) {
        store(s1_out + v * k_double_lanes, s1[v]);
        store(s2_out + v * k_double_lanes, s2[v]);
    }
}

}  // namespace

// Every block's mean and its power at each tone first, a few blocks at
// once; then block by block the rest, which few blocks need.
void ToneBlocks::judge(std::size_t whole) {
    const std::size_t tones = tones_.size();
    means_.resize(whole);
    powers_.resize(whole * tones);
    columns_.resize(block_length_ * k_side_by_side);
    for (std::size_t first = 0; first < whole; first += k_side_by_side) {
        const std::size_t count = std::min(k_side_by_side, whole - first);
        side_by_side(pending_.data() + first * block_length_, block_length_, count, columns_.data());
        double means[k_side_by_side];
        column_sums(columns_.data(), block_length_, means);
        for (std::size_t k = 0; k < k_side_by_side; ++k) means[k] /= static_cast<double>(block_length_);
        std::copy_n(means, count, &means_[first]);
        for (std::size_t i = 0; i < tones; ++i) {
            const double coefficient = coefficients_[i].at;
            double s1[k_side_by_side], s2[k_side_by_side];
            goertzel_columns(columns_.data(), block_length_, means, coefficient, s1, s2);
            for (std::size_t k = 0; k < count; ++k) {
                powers_[(first + k) * tones + i] = s1[k] * s1[k] + s2[k] * s2[k] - coefficient * s1[k] * s2[k];
            }
        }
    }
    found_.resize(whole);
    for (std::size_t block = 0; block < whole; ++block) {
        const std::span<const float> samples(pending_.data() + block * block_length_, block_length_);
        found_[block] =
            standing_out(samples, means_[block], std::span(powers_).subspan(block * tones, tones));
    }
}

int ToneBlocks::standing_out(std::span<const float> block, double mean,
                             std::span<const double> power_at_tone) const {
    const auto length = static_cast<double>(block.size());
    double block_power = -1.0;  // worked out only for a tone that asks for it

    for (std::size_t i = 0; i < tones_.size(); ++i) {
        const BlockTone& tone = tones_[i];
        const double power = power_at_tone[i];
        // Most blocks swing too little at the tone to need the frequencies beside it.
        if (2.0 * std::sqrt(power) / length < tone.min_amplitude) continue;
        // Silence holds no tone, however little there is beside it.
        if (power <= 0.0) continue;
        if (tone.min_share > 0.0) {
            if (block_power < 0.0) {
                block_power = 0.0;
                for (const double x : block) block_power += (x - mean) * (x - mean);
            }
            // A sine's power at its own frequency is N / 2 times its share of the sum of squares.
            if (2.0 * power < tone.min_share * length * block_power) continue;
        }
        const double beside = (goertzel_power(block, mean, coefficients_[i].below) +
                               goertzel_power(block, mean, coefficients_[i].above)) /
                              2.0;
        if (power >= k_min_contrast * beside) return static_cast<int>(i);
    }
    return -1;
}

AudioToneBlocks::AudioToneBlocks(std::uint32_t rate_hz, std::vector<BlockTone> tones)
    : tones_(std::move(tones)), block_length_(rate_hz / k_tone_blocks_per_second) {
    for (const BlockTone& tone : tones_) {
        check_tone(tone.hz, rate_hz);
        at_.push_back(table_for(tone.hz, rate_hz));
        below_.push_back(table_for(tone.hz - k_beside_hz, rate_hz));
        above_.push_back(table_for(tone.hz + k_beside_hz, rate_hz));
    }
    block_.reserve(block_length_);
}

AudioToneBlocks::Table AudioToneBlocks::table_for(double hz, std::uint32_t rate_hz) const {
    Table table;
    const double radians = 2.0 * std::numbers::pi * hz / static_cast<double>(rate_hz);
    for (std::size_t n = 0; n < block_length_; ++n) {
        const double angle = radians * static_cast<double>(n);
        table.cosine.push_back(static_cast<float>(std::cos(angle)));
        table.sine.push_back(static_cast<float>(std::sin(angle)));
        table.cosine_sum += static_cast<double>(table.cosine.back());
        table.sine_sum += static_cast<double>(table.sine.back());
    }
    return table;
}

namespace {

// |X|^2 of a block less its mean, from its dot products with a table.
double power_of(const Sums& dots, double cosine_sum, double sine_sum, double mean) {
    const double re = dots.first - mean * cosine_sum;
    const double im = dots.second - mean * sine_sum;
    return re * re + im * im;
}

}  // namespace

double AudioToneBlocks::power_at(std::span<const float> block, const Table& table,
                                 double mean) const {
    return power_of(dot_products(block.data(), table.cosine.data(), table.sine.data(), block.size()),
                    table.cosine_sum, table.sine_sum, mean);
}

// The block's sums and the first two tones' dot products in one pass (the
// first tone's twice where there is one); the others' when they are asked.
int AudioToneBlocks::standing_out(std::span<const float> block) const {
    if (at_.empty()) return -1;
    const auto length = static_cast<double>(block.size());
    const Table& second = at_[std::min<std::size_t>(1, at_.size() - 1)];
    Sums sums;
    Sums first_dots[2];
    sums_and_two_dot_products(block.data(), block.size(), {at_[0].cosine.data(), second.cosine.data()},
                              {at_[0].sine.data(), second.sine.data()}, sums, first_dots);
    const double mean = sums.first / length;
    const double block_power = sums.second - length * mean * mean;
    for (std::size_t i = 0; i < tones_.size(); ++i) {
        const BlockTone& tone = tones_[i];
        const double power = i < 2 ? power_of(first_dots[i], at_[i].cosine_sum, at_[i].sine_sum, mean)
                                   : power_at(block, at_[i], mean);
        if (power <= 0.0 || 2.0 * std::sqrt(power) / length < tone.min_amplitude) continue;
        if (2.0 * power < tone.min_share * length * block_power) continue;
        const double beside = (power_at(block, below_[i], mean) + power_at(block, above_[i], mean)) / 2.0;
        if (power >= k_min_contrast * beside) return static_cast<int>(i);
    }
    return -1;
}

void BlockRun::take(bool hit, std::uint64_t first) {
    if (heard_) return;
    if (in_run_) {
        ++blocks_;
        misses_in_a_row_ = hit ? 0 : misses_in_a_row_ + 1;
        hits_ += hit ? 1 : 0;
        const bool bridging = fades_ == Fades::bridged && hits_ >= k_hits_before_bridging;
        const std::uint32_t most_misses = bridging ? k_max_fade_blocks : k_max_misses_in_a_row;
        const double least_share = bridging ? k_min_hit_share_over_fades : k_min_hit_share;
        const bool spoilt = misses_in_a_row_ > most_misses ||
                            (blocks_ >= k_blocks_to_judge_share &&
                             static_cast<double>(hits_) < least_share * static_cast<double>(blocks_));
        if (spoilt) in_run_ = false;
    }
    if (!in_run_) {
        if (!hit) return;
        in_run_ = true;
        began_ = first;
        blocks_ = hits_ = 1;
        misses_in_a_row_ = 0;
    }
    if (hit && blocks_ >= blocks_to_hear_) {
        heard_ = true;
        heard_at_ = first;
    }
}

void BlockRun::reset() {
    in_run_ = false;
    blocks_ = hits_ = misses_in_a_row_ = 0;
    heard_ = false;
}

}  // namespace signals
