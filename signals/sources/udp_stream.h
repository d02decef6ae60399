// Audio datagrams, as gqrx and SDR++ send them: mono samples of one format
// at a fixed rate, datagrams of any size, no sequence numbers.
//
// A thread receives them as they come. Datagrams carry no count, so a gap
// is seen in their moments of arrival: a datagram whose samples come later
// than the stream's pace allows (the ones before it lost, the sender paused
// or restarted) is preceded by silence of the time that was missed, and
// later samples keep their moments. Arrivals jitter; each datagram is held
// for a moment while the ones after it show whether it came late alone
// (jitter, no gap) or with them (a gap).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "signals/sources/sample_format.h"
#include "signals/sources/sample_ring.h"
#include "signals/sources/sample_stream.h"

namespace signals {

// Why the datagrams cannot be listened for, in one line.
class UdpError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Decides where the stream of datagrams had gaps, from their arrivals.
// While none come, silence keeps the stream's pace, as a radio with no
// signal does, so that the program's time goes on.
class ArrivalGaps {
public:
    using Clock = std::chrono::steady_clock;
    // How long a datagram is held while the later ones show whether it was
    // late alone.
    static constexpr std::chrono::milliseconds k_hold{250};
    // Silence fills in once nothing has come for this long.
    static constexpr std::chrono::milliseconds k_quiet{500};

    // The stream opened at `opened`.
    ArrivalGaps(std::uint32_t rate_hz, Clock::time_point opened)
        : rate_hz_(rate_hz), anchor_(opened), last_arrival_(opened) {}

    // A datagram of `samples` arrived at `at`.
    void arrived(Clock::time_point at, std::vector<float> samples);
    // Hands over, in order, what is due at `now`: the datagrams held for
    // long enough, `take(samples)`, and the silence before them or while
    // none came, `silence(n, lost)`, lost where datagrams were missed (not
    // before the first one came).
    template <typename Silence, typename Take>
    void release(Clock::time_point now, Silence silence, Take take);

private:
    struct Held {
        Clock::time_point at;
        std::vector<float> samples;
        std::uint64_t position = 0;  // of its first sample in the stream, silence counted
    };
    double seconds_since_anchor(Clock::time_point at) const {
        return std::chrono::duration<double>(at - anchor_).count();
    }
    // The held datagram that came earliest for its position, in seconds
    // behind the stream's pace.
    double least_lateness() const;

    std::uint32_t rate_hz_;
    std::deque<Held> held_;
    std::uint64_t next_position_ = 0;
    bool anchored_ = false;        // a datagram has come
    Clock::time_point anchor_;     // when sample 0 would have come at the stream's pace
    Clock::time_point last_arrival_;
    double baseline_ = 0.0;        // the lateness of the gapless stream so far
};

class UdpStream final : public LiveStream {
public:
    static constexpr std::chrono::milliseconds k_default_buffer{10'000};

    // Listens on ADDRESS:PORT (a numeric address or a host name); the
    // datagrams are taken from the moment this returns. Throws UdpError.
    static std::unique_ptr<UdpStream> open(const std::string& address, std::uint16_t port,
                                           std::uint32_t rate_hz, SampleFormat format,
                                           std::chrono::milliseconds buffer = k_default_buffer);
    ~UdpStream() override;
    UdpStream(const UdpStream&) = delete;
    UdpStream& operator=(const UdpStream&) = delete;

    std::uint32_t rate_hz() const override { return rate_hz_; }
    std::size_t read(std::span<float> out) override { return ring_.read(out); }
    std::string error() const override { return ring_.error(); }

    std::uint64_t samples_captured() const override { return ring_.samples_written(); }
    bool wait_for_samples(std::uint64_t count, std::chrono::milliseconds timeout) override {
        return ring_.wait_for_samples(count, timeout);
    }
    // Samples of the gaps, and of datagrams that found the buffer full.
    std::uint64_t overrun_samples() const override { return ring_.samples_lost(); }
    bool stopped() const override { return ring_.closed(); }
    // The gaps seen so far.
    std::uint64_t gaps() const { return gaps_.load(); }

private:
    UdpStream(int socket, std::uint32_t rate_hz, SampleFormat format, std::size_t capacity);
    void receive();

    int socket_;
    std::uint32_t rate_hz_;
    SampleFormat format_;
    SampleRing ring_;
    std::atomic<bool> stopping_{false};
    std::atomic<std::uint64_t> gaps_{0};
    std::thread thread_;
};

template <typename Silence, typename Take>
void ArrivalGaps::release(Clock::time_point now, Silence silence, Take take) {
    while (!held_.empty() && now - held_.front().at >= k_hold) {
        const double excess = least_lateness() - baseline_;
        // Half a datagram late at least, and the ones after it as late: those
        // before it were lost, or the sender stopped for a while. One that
        // few have followed (the sender stopped) is late alone as far as
        // can be told.
        const double datagram_seconds = static_cast<double>(held_.front().samples.size()) / rate_hz_;
        const double threshold = std::max(0.002, datagram_seconds / 2);
        const bool followed = held_.back().at - held_.front().at >= k_hold / 2;
        if (followed && excess > threshold) {
            const auto missed = static_cast<std::uint64_t>(excess * rate_hz_ + 0.5);
            for (Held& held : held_) held.position += missed;
            next_position_ += missed;
            silence(missed, true);
        } else if (excess < 0) {
            // Earlier than ever: the sender's clock runs fast, or the silence
            // while none came ran ahead of them.
            baseline_ += excess;
        } else if (followed) {
            // A sender's clock that runs slow, followed without a gap.
            baseline_ += excess / 64;
        }
        take(held_.front().samples);
        held_.pop_front();
    }
    if (!held_.empty() || now - last_arrival_ < k_quiet) return;
    // As far as a datagram held now would stand.
    const double due = (seconds_since_anchor(now - k_hold) - baseline_) * rate_hz_;
    if (due > static_cast<double>(next_position_)) {
        const auto quiet = static_cast<std::uint64_t>(due) - next_position_;
        next_position_ += quiet;
        silence(quiet, anchored_);
    }
}

}  // namespace signals
