// Audio at a fixed sample rate, pulled in blocks: a recording, a live
// capture or a synthesized transmission.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace signals {

class SampleStream {
public:
    virtual ~SampleStream() = default;

    virtual std::uint32_t rate_hz() const = 0;
    // Up to `out.size()` samples of the first channel, scaled to [-1, 1];
    // returns how many. 0 only at the end of the stream or after a failure
    // (then error() says what went wrong). A live stream blocks until
    // samples are there.
    virtual std::size_t read(std::span<float> out) = 0;
    // The stream's whole length, where it is known (a recording).
    virtual std::optional<std::uint64_t> length_samples() const { return std::nullopt; }
    // One line, after read() has given 0 because of a failure; empty at a
    // normal end.
    virtual std::string error() const { return {}; }
};

// Samples that arrive by a capture device's clock. The device's clock is the
// one that paces the emulated PC: a tick is delivered once the samples that
// cover its moment are in hand.
class LiveStream : public SampleStream {
public:
    // Samples captured since the stream started, read or not.
    virtual std::uint64_t samples_captured() const = 0;
    // Waits until at least `count` samples have been captured, or `timeout`
    // has passed; true when they have. Never waits past the stream's end.
    virtual bool wait_for_samples(std::uint64_t count, std::chrono::milliseconds timeout) = 0;
    // Samples the device delivered while the buffer was full, lost.
    virtual std::uint64_t overrun_samples() const = 0;
    // No more samples come: the device has gone, the pipe or the connection
    // has ended.
    virtual bool stopped() const = 0;
};

}  // namespace signals
