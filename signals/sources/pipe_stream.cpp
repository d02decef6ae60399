#include "signals/sources/pipe_stream.h"

#include <thread>
#include <vector>

namespace signals {

namespace {

constexpr std::size_t k_block = 4096;

}  // namespace

PipeStream::PipeStream(std::unique_ptr<SampleStream> recording, std::chrono::milliseconds buffer)
    : rate_hz_(recording->rate_hz()) {
    const auto capacity = static_cast<std::size_t>(
        std::uint64_t{rate_hz_} * static_cast<std::uint64_t>(buffer.count()) / 1000);
    shared_ = std::make_shared<Shared>(std::move(recording), std::max(capacity, k_block));
    std::thread([shared = shared_] {
        std::vector<float> block(k_block);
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
