// What the start and stop detectors are made of. A signal is cut into
// blocks of a 20th of a second, and each block is looked at for a few
// tones: in the demodulated frequency, the tone's alternation between
// black and white; in the audio itself, a plain tone. A signal is heard
// once the blocks in which its tone stands out have covered a few
// seconds, with a few blocks lost to noise or fading allowed.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

namespace signals {

inline constexpr std::uint32_t k_tone_blocks_per_second = 20;

// What a detector hears: the demodulated frequency at `rate_hz`, and the
// audio, sample n of which stands at frequency sample n / `decimation`,
// its tones `offset_hz` high (the radio's tuning error).
struct Hearing {
    std::uint32_t rate_hz = 0;
    std::uint32_t decimation = 1;
    double offset_hz = 0.0;
};

// A tone to look for, and what makes it stand out in a block.
struct BlockTone {
    double hz = 0.0;
    // The component at `hz` swings by at least this much (in the block's
    // own units: Hz of frequency, or audio's full scale).
    double min_amplitude = 0.0;
    // And holds at least this share of the block's power, its mean taken off.
    double min_share = 0.0;
};

// A plain audio tone as the radio gives it, `hearing.offset_hz` high.
BlockTone heard_with(BlockTone tone, const Hearing& hearing);
std::vector<BlockTone> heard_with(std::vector<BlockTone> tones, const Hearing& hearing);

// Cuts a signal into blocks and names, for each, the tone of a few that
// stands out in it: its power well above that 50 Hz either side of it, as
// noise and a chart's content spread theirs evenly.
class ToneBlocks {
public:
    // Throws std::invalid_argument for a tone at or above half the rate.
    ToneBlocks(std::uint32_t rate_hz, std::vector<BlockTone> tones);

    // Calls on_block(tone, first) for each block that `samples` completes,
    // in order: `tone` the index of the tone that stands out in it or -1,
    // `first` the block's first sample. Samples come in order, none
    // skipped.
    template <typename OnBlock>
    void take(std::span<const float> samples, std::uint64_t first, OnBlock&& on_block) {
        if (pending_.empty()) pending_first_ = first;
        pending_.insert(pending_.end(), samples.begin(), samples.end());
        const std::size_t whole = pending_.size() / block_length_;
        if (whole == 0) return;
        judge(whole);
        const std::uint64_t judged_first = pending_first_;
        pending_.erase(pending_.begin(),
                       pending_.begin() + static_cast<std::ptrdiff_t>(whole * block_length_));
        pending_first_ += whole * block_length_;
        for (std::size_t block = 0; block < whole; ++block) {
            on_block(found_[block], judged_first + block * block_length_);
        }
    }
    // Drops the block begun: the next sample begins one.
    void reset() { pending_.clear(); }

private:
    struct Coefficients {
        double at = 0.0;
        double below = 0.0;
        double above = 0.0;
    };
    // found_[b] for the first `whole` blocks pending.
    void judge(std::size_t whole);
    int standing_out(std::span<const float> block, double mean,
                     std::span<const double> power_at_tone) const;

    std::vector<BlockTone> tones_;
    std::vector<Coefficients> coefficients_;
    std::size_t block_length_;
    std::vector<float> pending_;  // from the first sample of the block begun
    std::uint64_t pending_first_ = 0;
    std::vector<int> found_;
    std::vector<double> means_, powers_;  // of the blocks judged, powers_ tone by tone
    std::vector<double> columns_;         // judge's blocks side by side
};

// The same for plain tones in audio, which comes at ten times the rate or
// more: each tone's component is a block's dot product with a table of
// its cosine and sine, in vectors, where the frequency's blocks run
// Goertzel's recursion.
class AudioToneBlocks {
public:
    // Throws std::invalid_argument for a tone at or above half the rate.
    AudioToneBlocks(std::uint32_t rate_hz, std::vector<BlockTone> tones);

    // As ToneBlocks::take. A block that `samples` hold whole is looked at
    // where it stands; only those cut by a call's end are gathered.
    template <typename OnBlock>
    void take(std::span<const float> samples, std::uint64_t first, OnBlock&& on_block) {
        while (!samples.empty()) {
            if (block_.empty() && samples.size() >= block_length_) {
                on_block(standing_out(samples.first(block_length_)), first);
                samples = samples.subspan(block_length_);
                first += block_length_;
                continue;
            }
            if (block_.empty()) block_first_ = first;
            const std::size_t run = std::min(samples.size(), block_length_ - block_.size());
            block_.insert(block_.end(), samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(run));
            samples = samples.subspan(run);
            first += run;
            if (block_.size() == block_length_) {
                const int tone = standing_out(block_);
                block_.clear();
                on_block(tone, block_first_);
            }
        }
    }
    void reset() { block_.clear(); }

private:
    // cos and sin of a frequency over a block, and their sums.
    struct Table {
        std::vector<float> cosine;
        std::vector<float> sine;
        double cosine_sum = 0.0;
        double sine_sum = 0.0;
    };
    Table table_for(double hz, std::uint32_t rate_hz) const;
    // |X|^2 of the block less its mean at the table's frequency.
    double power_at(std::span<const float> block, const Table& table, double mean) const;
    int standing_out(std::span<const float> block) const;

    std::vector<BlockTone> tones_;
    std::size_t block_length_;
    std::vector<Table> at_, below_, above_;
    std::vector<float> block_;
    std::uint64_t block_first_ = 0;
};

// A run of blocks, judged one by one, that makes a signal heard. Within a
// run noise may spoil single blocks, a few in a row, but not its
// character: a quarter of its blocks at most. A run that bridges fades
// (the stop signal's, heard over its whole length) goes on through up to
// a second of blocks lost in a row once it has held a second of its
// signal, and keeps half of its blocks; before that a fade breaks it as
// noise does, so that a stray block before the signal never begins it.
class BlockRun {
public:
    enum class Fades { break_it, bridged };
    explicit BlockRun(std::uint32_t blocks_to_hear, Fades fades = Fades::break_it)
        : blocks_to_hear_(blocks_to_hear), fades_(fades) {}

    // The next block, a hit when the signal's tone stood out in it.
    void take(bool hit, std::uint64_t first);
    // Latched until reset().
    bool heard() const { return heard_; }
    // The first sample of the run's first block, and of the block that
    // completed it.
    std::uint64_t began_at() const { return began_; }
    std::uint64_t heard_at() const { return heard_at_; }
    void reset();

private:
    std::uint32_t blocks_to_hear_;
    Fades fades_;
    bool in_run_ = false;
    std::uint64_t began_ = 0;
    std::uint32_t blocks_ = 0;
    std::uint32_t hits_ = 0;
    std::uint32_t misses_in_a_row_ = 0;
    bool heard_ = false;
    std::uint64_t heard_at_ = 0;
};

}  // namespace signals
