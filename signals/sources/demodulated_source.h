// The game port's picture bit from audio: a tone demodulated to its
// instantaneous frequency, compared with a threshold at each moment that
// the program reads the port.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/pc/clock.h"
#include "signals/dsp/demodulation.h"
#include "signals/sources/sample_stream.h"
#include "signals/sources/signal_source.h"
#include "signals/sources/source_clock.h"

namespace signals {

class DemodulatedSource final : public SignalSource {
public:
    DemodulatedSource(std::unique_ptr<SampleStream> stream, const DemodulatorSettings& settings);
    ~DemodulatedSource() override;

    // Bit 7 set when the frequency at `now` is below the threshold (above
    // it with invert); the other bits read 0.
    std::uint8_t port_value(pc::Cycles now) override;
    // Demodulates up to `now` whether or not the program reads the port, so
    // that the listeners hear all of the signal. Inline: after every
    // interrupt, where the read at the same moment has nearly always done it.
    void advance_to(pc::Cycles now) {
        if (now >= uncovered_from_) catch_up(now);
    }

    void add_listener(FrequencyListener* listener);
    void add_audio_listener(AudioListener* listener);

    std::uint32_t input_rate_hz() const;
    std::uint32_t output_rate_hz() const;  // of the demodulator's frequencies
    // The input sample and the demodulator output sample at `now`.
    std::uint64_t input_sample_at(pc::Cycles now) const;
    // The first moment at which input sample `sample` is in hand, on the
    // clock as it runs now (a later correction moves it).
    pc::Cycles moment_of_input_sample(std::uint64_t sample) const;
    std::uint64_t output_index_at(pc::Cycles now) const;
    // Input samples that the bit at `now` depends on: a live source has
    // them in hand before the tick at `now` is delivered.
    std::uint64_t input_samples_needed_at(pc::Cycles now) const;

    // Black above the threshold from now on, or below it: a receiver that
    // changed sideband.
    void set_invert(bool invert);

    // The source's clock correction (see SourceClock).
    void set_clock_correction(std::int64_t ppb, pc::Cycles from);
    std::int64_t clock_correction_ppb() const;

    // The radio's tuning error taken off, as given or as followed, and a
    // steady carrier being notched out (Demodulator).
    double offset_hz() const;
    std::optional<double> carrier_hz() const;

    // A read or advance_to has come past the stream's last sample (or the
    // point where it failed); reads give 0x00 from then on.
    bool ended() const;
    std::string error() const;
    std::optional<std::uint64_t> length_samples() const;
    SampleStream& stream();

private:
    void catch_up(pc::Cycles now);

    struct Impl;
    std::unique_ptr<Impl> impl_;
    // Every output that a moment before it needs is out.
    pc::Cycles uncovered_from_ = 0;
};

}  // namespace signals
