// Arbitrary bytes as a recording: the reader refuses them in one line of
// text, or what it reads goes through the demodulator to the game port's
// bit, read once a tick at the start divisor until the recording has
// ended.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "signals/sources/demodulated_source.h"
#include "signals/sources/recording_stream.h"

namespace {

constexpr pc::Cycles k_tick_cycles = 932;
// Three minutes of ticks: more than any recording a few KiB long holds,
// however it is compressed.
constexpr std::uint64_t k_most_ticks = 230'000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string error;
    std::unique_ptr<signals::RecordingStream> stream =
        signals::RecordingStream::open(fuzz_support::write_input("recording", data, size), error);
    if (!stream) {
        fuzz_support::check(!error.empty() && fuzz_support::shows_as_text(error),
                            "a refused recording is said why in one line of text");
        return 0;
    }
    fuzz_support::check(stream->rate_hz() >= signals::RecordingStream::k_min_rate_hz &&
                            stream->rate_hz() <= signals::RecordingStream::k_max_rate_hz,
                        "the rate of an opened recording is one the demodulator takes");

    signals::DemodulatedSource source(std::move(stream), signals::DemodulatorSettings{});
    pc::Cycles now = 0;
    for (std::uint64_t tick = 0; tick < k_most_ticks && !source.ended(); ++tick) {
        now += k_tick_cycles;
        const std::uint8_t value = source.port_value(now);
        fuzz_support::check(value == 0x00 || value == 0x80, "only bit 7 carries the signal");
    }
    fuzz_support::check(source.ended(), "a recording of a few KiB ends within three minutes");
    fuzz_support::check(fuzz_support::shows_as_text(source.error()),
                        "a read error is said in one line of text");
    return 0;
}
