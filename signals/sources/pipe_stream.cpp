#include "signals/sources/pipe_stream.h"

#include <pthread.h>

#include <csignal>
#include <thread>
#include <vector>

namespace signals {

namespace {

// A recording's read waits for a whole block: 20 ms of samples keep the
// run close behind the pipe.
constexpr std::uint32_t k_blocks_a_second = 50;

}  // namespace

PipeStream::PipeStream(std::unique_ptr<SampleStream> recording, std::chrono::milliseconds buffer)
    : rate_hz_(recording->rate_hz()) {
    const auto capacity = static_cast<std::size_t>(
        std::uint64_t{rate_hz_} * static_cast<std::uint64_t>(buffer.count()) / 1000);
    const std::size_t block_samples = std::max<std::size_t>(1, rate_hz_ / k_blocks_a_second);
    shared_ = std::make_shared<Shared>(std::move(recording), std::max(capacity, block_samples));
    std::thread([shared = shared_, block_samples] {
        // The signals that ask the run to end go to the run's own threads: a
        // read broken off here would end the recording instead.
        sigset_t ending;
        sigemptyset(&ending);
        for (const int number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&ending, number);
        pthread_sigmask(SIG_BLOCK, &ending, nullptr);
        std::vector<float> block(block_samples);
        for (;;) {
            const std::size_t got = shared->recording->read(block);
            if (got == 0) {
                shared->ring.close(shared->recording->error());
                return;
            }
            if (!shared->ring.write(std::span(block).first(got), true)) return;
        }
    }).detach();
}

PipeStream::~PipeStream() { shared_->ring.abandon(); }

}  // namespace signals
