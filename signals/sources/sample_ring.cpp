/*
 * Keeps real samples in a circular buffer and silence only as lengths in a queue, so a long gap
 * takes no room. written_ and read_ count up without wrapping at the buffer's end; their
 * difference is the fill, and a gap's position on the same count tells read when to give it out.
 * One mutex guards the state, and one condition variable serves both a writer waiting for room and
 * a reader waiting for samples.
 */
#include "signals/sources/sample_ring.h"

#include <algorithm>

namespace signals {

// At least one slot, since positions are taken modulo the size.
SampleRing::SampleRing(std::size_t capacity_samples) : ring_(std::max<std::size_t>(capacity_samples, 1)) {}

bool SampleRing::write(std::span<const float> samples, bool wait_for_room) {
    std::unique_lock lock(mutex_);
    while (!samples.empty()) {
        const std::size_t room = ring_.size() - static_cast<std::size_t>(written_ - read_);
        if (abandoned_) return false;
        if (room == 0) {
            if (!wait_for_room) {
                // add_silence locks the same mutex, which is not recursive, so it must be released
                // first. With room for 6 of 10 samples, 6 are stored and the other 4 become the
                // gap.
                lock.unlock();
                write_gap(samples.size());
                return false;
            }
            changed_.wait(lock);
            continue;
        }
        const std::size_t count = std::min(room, samples.size());
        for (std::size_t i = 0; i < count; ++i) ring_[(written_ + i) % ring_.size()] = samples[i];
        written_ += count;
        total_ += count;
        samples = samples.subspan(count);
        changed_.notify_all();
    }
    return true;
}

void SampleRing::write_gap(std::uint64_t samples) { add_silence(samples, true); }

void SampleRing::write_silence(std::uint64_t samples) { add_silence(samples, false); }

void SampleRing::add_silence(std::uint64_t samples, bool lost) {
    if (samples == 0) return;
    const std::lock_guard lock(mutex_);
    // Silence at an unchanged position joins the last gap, so queued positions strictly rise and
    // read need only look at the front.
    if (!gaps_.empty() && gaps_.back().at == written_) {
        gaps_.back().samples += samples;
    } else {
        gaps_.push_back({written_, samples});
    }
    total_ += samples;
    if (lost) lost_ += samples;
    changed_.notify_all();
}

void SampleRing::close(std::string error) {
    const std::lock_guard lock(mutex_);
    // The first close wins: a later one cannot replace its error.
    if (closed_) return;
    closed_ = true;
    error_ = std::move(error);
    changed_.notify_all();
}

std::size_t SampleRing::read(std::span<float> out) {
    if (out.empty()) return 0;
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] {
        return written_ > read_ || (!gaps_.empty() && gaps_.front().at == read_) || closed_;
    });
    // Silence goes out before the samples behind it. It frees no room in the ring, so read_ stays
    // put and no writer is woken.
    if (!gaps_.empty() && gaps_.front().at == read_) {
        Gap& gap = gaps_.front();
        const auto silence = static_cast<std::size_t>(std::min<std::uint64_t>(gap.samples, out.size()));
        std::fill_n(out.begin(), silence, 0.0f);
        gap.samples -= silence;
        if (gap.samples == 0) gaps_.pop_front();
        return silence;
    }
    std::uint64_t available = written_ - read_;
    // Stops at the next gap: with read_ at 40, written_ at 100 and a gap at 70, at most 30 samples
    // go out.
    if (!gaps_.empty()) available = std::min(available, gaps_.front().at - read_);
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(available, out.size()));
    for (std::size_t i = 0; i < count; ++i) out[i] = ring_[(read_ + i) % ring_.size()];
    read_ += count;
    changed_.notify_all();
    return count;
}

bool SampleRing::wait_for_samples(std::uint64_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // Closing ends the wait early, but the result is still false if the count was not reached.
    return changed_.wait_for(lock, timeout, [&] { return total_ >= count || closed_; }) &&
           total_ >= count;
}

void SampleRing::abandon() {
    const std::lock_guard lock(mutex_);
    abandoned_ = true;
    changed_.notify_all();
}

std::uint64_t SampleRing::samples_written() const {
    const std::lock_guard lock(mutex_);
    return total_;
}

std::uint64_t SampleRing::samples_lost() const {
    const std::lock_guard lock(mutex_);
    return lost_;
}

bool SampleRing::closed() const {
    const std::lock_guard lock(mutex_);
    return closed_;
}

std::string SampleRing::error() const {
    const std::lock_guard lock(mutex_);
    return error_;
}

}  // namespace signals
