#include "signals/sources/demodulated_source.h"

#include <algorithm>
#include <bit>
#include <vector>

#include "signals/dsp/demodulator.h"

namespace signals {

namespace {

constexpr std::size_t k_block = 4096;  // input samples demodulated at once
// Outputs kept for the port: a block's worth and the two that a read
// interpolates between, which may come just before it, in a power of two.
// Reads move on with time, never back: no more is ever looked at, and a
// ring no larger than that stays in the processor's nearest cache.
std::size_t ring_size(std::size_t block_outputs) { return std::bit_ceil(block_outputs + 3); }

using Wide = SourceClock::Wide;

// A gap between reads short enough to step over in 64 bits: a cycle's
// numerator is below 2^49 up to 384 kHz with any sane correction, so 4096
// of them and a remainder below 2^58 stay below 2^64. Faster clocks always
// take the 128-bit way.
constexpr pc::Cycles k_short_gap_cycles = 4096;
constexpr Wide k_most_per_cycle = Wide{1} << 49;

}  // namespace

struct DemodulatedSource::Impl {
    std::unique_ptr<SampleStream> stream;
    SourceClock clock;
    Demodulator demodulator;
    float threshold_hz;
    bool invert;
    // One output sample in SourceClock numerator units: below 2^58 up to
    // 384 kHz, below 2^64 for any rate short of 24 MHz.
    Wide output_step;
    std::uint64_t per_output;
    double outputs_per_unit;

    std::vector<float> input = std::vector<float>(k_block);
    std::vector<float> block_hz;
    std::vector<float> block_picture_hz;  // for the port: see Demodulator::process
    std::vector<float> ring;
    std::size_t ring_mask;  // its size less one
    std::uint64_t produced = 0;  // outputs 0 .. produced - 1 are out
    std::uint64_t consumed = 0;  // input samples read
    std::uint64_t padding_left;  // silence still to feed after the stream's end
    bool stream_done = false;
    bool finished = false;       // every output of the stream is out
    bool ended = false;          // a read or advance came past the stream's end
    // The last position: its moment, output index and the numerator past
    // that index, with the pace it moves on at until `pace_until`.
    pc::Cycles last_now = 0;
    std::uint64_t last_index = 0;
    std::uint64_t since_index = 0;
    std::uint64_t per_cycle = 0;
    pc::Cycles pace_until = 0;
    std::vector<FrequencyListener*> listeners;
    std::vector<AudioListener*> audio_listeners;

    Impl(std::unique_ptr<SampleStream> s, const DemodulatorSettings& settings)
        : stream(std::move(s)),
          clock(stream->rate_hz()),
          demodulator(stream->rate_hz(), settings.offset_hz, settings.follow_offset),
          threshold_hz(static_cast<float>(settings.threshold_hz)),
          invert(settings.invert),
          output_step(SourceClock::k_denominator * demodulator.decimation()),
          per_output(static_cast<std::uint64_t>(output_step)),
          outputs_per_unit(1.0 / static_cast<double>(per_output)),
          block_hz(demodulator.max_outputs(k_block)),
          block_picture_hz(block_hz.size()),
          ring(ring_size(block_hz.size())),
          ring_mask(ring.size() - 1),
          padding_left(demodulator.lookahead_samples()) {}

    // The output index at or before `now`; since_index then holds how far
    // past it `now` lies.
    std::uint64_t index_at(pc::Cycles now) {
        if (!step_to(now)) locate(now);
        return last_index;
    }

    // Reads come a tick apart, a few outputs on: from the last read the
    // position moves on in 64-bit steps. False, with nothing moved, for a
    // long gap or a change of the clock's pace, which take the 128-bit way.
    bool step_to(pc::Cycles now) {
        // Unsigned: a moment before the last one is a long gap too.
        if (now - last_now > k_short_gap_cycles || now >= pace_until) return false;
        since_index += (now - last_now) * per_cycle;
        last_now = now;
        while (since_index >= per_output) {
            since_index -= per_output;
            ++last_index;
        }
        return true;
    }

    void locate(pc::Cycles now) {
        const Wide numerator = clock.numerator_at(now);
        last_index = static_cast<std::uint64_t>(numerator / output_step);
        since_index = static_cast<std::uint64_t>(numerator - Wide{last_index} * output_step);
        const SourceClock::Pace pace = clock.pace_at(now);
        const bool steppable = pace.per_cycle <= k_most_per_cycle;
        per_cycle = steppable ? static_cast<std::uint64_t>(pace.per_cycle) : 0;
        pace_until = steppable ? pace.until : now;
        last_now = now;
    }

    // The position at `last_now` holds for the clock as it now runs.
    bool position_current() const { return last_now < pace_until; }

    void deliver(std::size_t count) {
        const std::span<const float> hz(block_hz.data(), count);
        for (FrequencyListener* listener : listeners) listener->on_frequencies(hz, produced);
        const std::span<const float> picture(block_picture_hz.data(), count);
        const std::size_t at = produced & ring_mask;
        const std::size_t to_end = std::min(count, ring.size() - at);
        std::copy_n(picture.begin(), to_end, ring.begin() + static_cast<std::ptrdiff_t>(at));
        std::copy(picture.begin() + static_cast<std::ptrdiff_t>(to_end), picture.end(), ring.begin());
        produced += count;
    }

    // One block: the stream's next samples, or after its end the silence
    // that brings the filters' last outputs out.
    void demodulate_block() {
        if (!stream_done) {
            const std::size_t got = stream->read(input);
            if (got > 0) {
                const std::span<const float> samples(input.data(), got);
                for (AudioListener* listener : audio_listeners) listener->on_audio(samples, consumed);
                consumed += got;
                deliver(demodulator.process(samples, block_hz, block_picture_hz));
                return;
            }
            stream_done = true;
            std::fill(input.begin(), input.end(), 0.0f);
        }
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(padding_left, k_block));
        padding_left -= count;
        finished = padding_left == 0;
        deliver(demodulator.process(std::span(input.data(), count), block_hz, block_picture_hz));
    }

    // True when output `index` is there; false past the stream's end.
    bool demodulate_through(std::uint64_t index) {
        while (produced <= index && !finished) demodulate_block();
        return index < produced;
    }

    // Output `index` for the moment being; past the stream's end the
    // source has ended.
    bool reach(std::uint64_t index) {
        if (demodulate_through(index)) return true;
        ended = true;
        return false;
    }

    float hz(std::uint64_t index) const {
        const std::uint64_t oldest = produced - std::min<std::uint64_t>(produced, ring.size());
        return ring[std::max(index, oldest) & ring_mask];
    }

    // Outputs `index` and the one after it are in the ring.
    bool pair_in_hand(std::uint64_t index) const {
        return index + 1 < produced && produced - index <= ring.size();
    }

    // The bit between outputs `here` and `next`, `since_index` past `here`.
    std::uint8_t bit_between(float here, float next) const {
        bool black = here < threshold_hz;
        // Only between outputs on either side of the threshold does the
        // moment within them matter.
        if (black != (next < threshold_hz)) {
            const auto fraction = static_cast<float>(static_cast<double>(since_index) * outputs_per_unit);
            black = here + fraction * (next - here) < threshold_hz;
        }
        return black != invert ? 0x80 : 0x00;
    }

    // A read whose outputs are not both in hand, or that moves the
    // position the long way.
    [[gnu::noinline]] std::uint8_t port_value_far(pc::Cycles now) {
        const std::uint64_t index = index_at(now);
        if (!reach(index)) return 0x00;
        const float here = hz(index);
        const float next = demodulate_through(index + 1) ? hz(index + 1) : here;
        return bit_between(here, next);
    }

};

DemodulatedSource::DemodulatedSource(std::unique_ptr<SampleStream> stream,
                                     const DemodulatorSettings& settings)
    : impl_(std::make_unique<Impl>(std::move(stream), settings)) {}

DemodulatedSource::~DemodulatedSource() = default;

// The way of nearly every read, a tick after the last: no call, nothing
// of the 128-bit clock.
std::uint8_t DemodulatedSource::port_value(pc::Cycles now) {
    Impl& d = *impl_;
    if (d.step_to(now) && d.pair_in_hand(d.last_index)) {
        uncovered_from_ = now + 1;
        return d.bit_between(d.ring[d.last_index & d.ring_mask],
                             d.ring[(d.last_index + 1) & d.ring_mask]);
    }
    return d.port_value_far(now);
}

void DemodulatedSource::catch_up(pc::Cycles now) {
    if (impl_->reach(impl_->index_at(now))) uncovered_from_ = now + 1;
}

void DemodulatedSource::add_listener(FrequencyListener* listener) {
    impl_->listeners.push_back(listener);
}

void DemodulatedSource::add_audio_listener(AudioListener* listener) {
    impl_->audio_listeners.push_back(listener);
}

std::uint32_t DemodulatedSource::input_rate_hz() const { return impl_->clock.rate_hz(); }

std::uint32_t DemodulatedSource::output_rate_hz() const {
    return impl_->demodulator.output_rate_hz();
}

// At the last moment read, from the position kept for it: the clock's
// 128-bit division is for other moments.
std::uint64_t DemodulatedSource::input_sample_at(pc::Cycles now) const {
    const Impl& d = *impl_;
    if (now == d.last_now && d.position_current()) {
        return d.last_index * d.demodulator.decimation() +
               d.since_index / static_cast<std::uint64_t>(SourceClock::k_denominator);
    }
    return d.clock.sample_at(now);
}

pc::Cycles DemodulatedSource::moment_of_input_sample(std::uint64_t sample) const {
    return impl_->clock.cycles_at(sample);
}

std::uint64_t DemodulatedSource::output_index_at(pc::Cycles now) const {
    return static_cast<std::uint64_t>(impl_->clock.numerator_at(now) / impl_->output_step);
}

std::uint64_t DemodulatedSource::input_samples_needed_at(pc::Cycles now) const {
    const std::uint64_t next_output = output_index_at(now) + 1;
    return next_output * impl_->demodulator.decimation() + impl_->demodulator.lookahead_samples() + 1;
}

void DemodulatedSource::set_invert(bool invert) { impl_->invert = invert; }

void DemodulatedSource::set_clock_correction(std::int64_t ppb, pc::Cycles from) {
    impl_->clock.set_correction(ppb, from);
    impl_->pace_until = 0;  // the next read locates itself afresh
    uncovered_from_ = 0;    // and moments from `from` on may need more outputs
}

std::int64_t DemodulatedSource::clock_correction_ppb() const {
    return impl_->clock.correction_ppb();
}

double DemodulatedSource::offset_hz() const { return impl_->demodulator.offset_hz(); }

std::optional<double> DemodulatedSource::carrier_hz() const {
    return impl_->demodulator.carrier_hz();
}

bool DemodulatedSource::ended() const { return impl_->ended; }

std::string DemodulatedSource::error() const { return impl_->stream->error(); }

std::optional<std::uint64_t> DemodulatedSource::length_samples() const {
    return impl_->stream->length_samples();
}

SampleStream& DemodulatedSource::stream() { return *impl_->stream; }

}  // namespace signals
