// A KiwiSDR web receiver's audio, taken as its own clients take it: a
// WebSocket to /<timestamp>/SND, the receiver tuned in a sideband, audio in
// binary frames of 16-bit samples.
//
// A thread keeps the connection: it answers the receiver's messages, sends
// a keepalive every few seconds and a retune when asked, and puts the
// samples through a ring to the reader. Frames the receiver skipped (its
// sequence numbers jump) are silence of their length. A connection lost
// during a run is tried again, waiting longer each time, and meanwhile
// silence keeps the stream's pace, counted as lost, so that later samples
// keep their moments. The receiver measures its own sample rate against
// GPS and says it: measured_rate_hz().
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "signals/sources/sample_ring.h"
#include "signals/sources/sample_stream.h"

namespace signals {

// Why the receiver cannot be used, in one line.
class KiwiError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class Sideband { usb, lsb };

// A station's assigned frequency and the sideband it is received in: the
// dial goes 1.9 kHz below it for USB, above it for LSB, so that the fax's
// tones come out at 1500 and 2300 Hz (inverted in LSB).
struct KiwiTuning {
    double assigned_khz = 0.0;
    Sideband sideband = Sideband::usb;
    double dial_khz() const { return assigned_khz + (sideband == Sideband::usb ? -1.9 : 1.9); }
};

struct KiwiSettings {
    std::string host;
    std::uint16_t port = 8073;
    KiwiTuning tuning;
    // A receiver that does not answer, or stops sending audio, this long
    // has gone.
    std::chrono::milliseconds timeout{10'000};
    // Connect again when the connection is lost during a run.
    bool reconnect = true;
    // The longest wait between two tries.
    std::chrono::milliseconds longest_wait{60'000};
};

class KiwiStream final : public LiveStream {
public:
    static constexpr std::chrono::milliseconds k_default_buffer{10'000};

    // Connects, and returns once the receiver sends audio. Throws
    // KiwiError when it does not answer, refuses (all slots taken, a
    // password wanted), or is no KiwiSDR.
    static std::unique_ptr<KiwiStream> open(const KiwiSettings& settings,
                                            std::chrono::milliseconds buffer = k_default_buffer);
    ~KiwiStream() override;
    KiwiStream(const KiwiStream&) = delete;
    KiwiStream& operator=(const KiwiStream&) = delete;

    // Tunes the receiver for `tuning`, from the connection's thread: returns
    // at once. Kept for a connection made again.
    void tune(const KiwiTuning& tuning);
    KiwiTuning tuning() const;

    // The nominal rate the receiver names (12,000 Hz, or 20,250 in its wide mode).
    std::uint32_t rate_hz() const override { return rate_hz_; }
    // Its samples a second as it measures them.
    double measured_rate_hz() const { return measured_rate_hz_; }

    std::size_t read(std::span<float> out) override { return ring_.read(out); }
    // While the connection is down, what happened to it; empty while it works.
    std::string error() const override;
    std::uint64_t samples_captured() const override { return ring_.samples_written(); }
    bool wait_for_samples(std::uint64_t count, std::chrono::milliseconds timeout) override {
        return ring_.wait_for_samples(count, timeout);
    }
    // Silence in place of frames the receiver skipped and while the
    // connection was down.
    std::uint64_t overrun_samples() const override { return ring_.samples_lost(); }
    bool stopped() const override { return ring_.closed(); }

private:
    struct Session;

    KiwiStream(const KiwiSettings& settings, std::size_t capacity);
    void keep_connected();
    // One connection, until it fails; throws KiwiError with what happened.
    void run_session(bool first);
    // Waits `wait`, keeping the stream's pace with silence; false when stopping.
    bool wait_and_fill(std::chrono::milliseconds wait);
    // Silence up to `now` at the stream's pace since the connection was lost.
    void fill_to(std::chrono::steady_clock::time_point now);
    void set_failure(std::string failure);

    KiwiSettings settings_;
    SampleRing ring_;
    std::atomic<std::uint32_t> rate_hz_{0};
    std::atomic<double> measured_rate_hz_{0.0};
    std::atomic<bool> stopping_{false};
    // By the connection's thread alone: when the connection was lost, and
    // the stream's length then; whether the last connection gave audio.
    std::optional<std::chrono::steady_clock::time_point> down_since_;
    std::uint64_t down_position_ = 0;
    bool session_gave_audio_ = false;

    mutable std::mutex mutex_;  // guards what follows
    std::condition_variable changed_;
    KiwiTuning tuning_;
    bool retune_ = false;
    std::string failure_;
    bool started_ = false;            // the first audio came
    std::optional<std::string> start_error_;
    Session* session_ = nullptr;      // to stop it from the reader's side

    std::thread thread_;
};

}  // namespace signals
