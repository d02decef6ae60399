// Samples handed from a receiving thread to the reader, in order, with the
// moments of those that never came kept as silence.
//
// The writer puts samples in as they arrive; a stretch that was lost (a
// network gap, a block that found the ring full) goes in as a gap, which
// the reader gets as silence of the same length, so that sample n of the
// stream stays the sender's sample n. Counts and waits are the LiveStream's.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace signals {

class SampleRing {
public:
    explicit SampleRing(std::size_t capacity_samples);

    // The writer's side. Puts `samples` in; when they do not fit, waits for
    // room if `wait_for_room`, or else drops them as a lost gap. False when
    // they were dropped, or the reader has gone.
    bool write(std::span<const float> samples, bool wait_for_room);
    // A stretch of `samples` that never came, as silence, counted as lost.
    void write_gap(std::uint64_t samples);
    // Silence where nothing was sent: not counted as lost.
    void write_silence(std::uint64_t samples);
    // No more samples come; `error` says why, empty at a normal end.
    void close(std::string error = {});

    // The reader's side. Up to out.size() samples or silence, waiting while
    // there are none; 0 once the ring is closed and empty.
    std::size_t read(std::span<float> out);
    // Waits until `count` samples (silence counted) have been written, the
    // ring is closed, or `timeout` has passed; true when they have come.
    bool wait_for_samples(std::uint64_t count, std::chrono::milliseconds timeout);
    // The reader has gone: a writer waiting for room returns.
    void abandon();

    std::uint64_t samples_written() const;  // samples and silence
    std::uint64_t samples_lost() const;     // the gaps' samples
    bool closed() const;
    std::string error() const;

private:
    void add_silence(std::uint64_t samples, bool lost);

    struct Gap {
        std::uint64_t at = 0;  // before the ring's sample at this position
        std::uint64_t samples = 0;
    };

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<float> ring_;
    std::uint64_t written_ = 0;  // samples put in the ring
    std::uint64_t read_ = 0;     // samples taken out of it
    std::deque<Gap> gaps_;
    std::uint64_t total_ = 0;    // samples and silence
    std::uint64_t lost_ = 0;
    bool closed_ = false;
    bool abandoned_ = false;
    std::string error_;
};

}  // namespace signals
