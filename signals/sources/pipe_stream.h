// A recording that arrives as it is written (a pipe, standard input), read
// by a thread of its own so that a real-time run is paced by its samples:
// a tick is delivered once its samples have come, and a pipe that stalls
// holds the run where it is while the front end stays awake. Nothing is
// dropped: when the reader falls behind by the buffer's length, the thread
// stops reading and the writer waits.
#pragma once

#include <chrono>
#include <memory>

#include "signals/sources/sample_ring.h"
#include "signals/sources/sample_stream.h"

namespace signals {

class PipeStream final : public LiveStream {
public:
    static constexpr std::chrono::milliseconds k_default_buffer{10'000};

    explicit PipeStream(std::unique_ptr<SampleStream> recording,
                        std::chrono::milliseconds buffer = k_default_buffer);
    // A thread stuck in a read of a stalled pipe is left to end with the
    // process; it holds what it reads into.
    ~PipeStream() override;
    PipeStream(const PipeStream&) = delete;
    PipeStream& operator=(const PipeStream&) = delete;

    std::uint32_t rate_hz() const override { return rate_hz_; }
    std::size_t read(std::span<float> out) override { return shared_->ring.read(out); }
    std::string error() const override { return shared_->ring.error(); }

    std::uint64_t samples_captured() const override { return shared_->ring.samples_written(); }
    bool wait_for_samples(std::uint64_t count, std::chrono::milliseconds timeout) override {
        return shared_->ring.wait_for_samples(count, timeout);
    }
    std::uint64_t overrun_samples() const override { return 0; }
    bool stopped() const override { return shared_->ring.closed(); }

private:
    struct Shared {
        Shared(std::unique_ptr<SampleStream> stream, std::size_t capacity)
            : recording(std::move(stream)), ring(capacity) {}
        std::unique_ptr<SampleStream> recording;
        SampleRing ring;
    };

    std::shared_ptr<Shared> shared_;
    std::uint32_t rate_hz_;
};

}  // namespace signals
