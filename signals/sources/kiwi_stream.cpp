/*
 * Keeps one thread connected to a KiwiSDR and turns the frames it sends into float samples in a
 * ring, which the reader empties from its own side. open() starts that thread and sleeps until the
 * first uncompressed audio or a failure is reported through changed_. Within a connection,
 * Session::wait makes each asynchronous network operation a blocking call with a time limit, and
 * run_session goes from name lookup to the message loop, which it leaves by an exception.
 * keep_connected decides what follows: KiwiError leads to another try or to the end of the stream,
 * Stopping to the end of the thread. The mutex covers what both sides share, while the outage's
 * start and position belong to the connection's thread.
 */
#include "signals/sources/kiwi_stream.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string_view>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

namespace signals {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// The receiver drops a client that has said nothing for a while.
constexpr std::chrono::seconds k_keepalive_every{5};
// A jump in the frames' sequence numbers larger than this is the receiver
// counting afresh, not frames skipped.
constexpr std::uint32_t k_most_skipped_frames = 120;
// The sum is 10 bytes, so a frame of 1,034 bytes carries 512 samples of two bytes.
constexpr std::size_t k_audio_header = 3 + 1 + 4 + 2;  // "SND", flags, sequence, S-meter
constexpr std::uint8_t k_flag_compressed = 0x10;
constexpr std::uint8_t k_flag_little_endian = 0x80;
// The rate a browser's audio plays at: the receiver asks what the client
// resamples to; the samples come at the receiver's own rate all the same.
constexpr int k_played_rate_hz = 44'100;
// The passband around the fax's tones, in Hz from the dial.
constexpr int k_low_cut_hz = 300;
constexpr int k_high_cut_hz = 2'700;
constexpr std::uint32_t k_min_rate_hz = 8'000;
constexpr std::uint32_t k_max_rate_hz = 384'000;
constexpr std::uint32_t k_widest_rate_hz = 20'250;  // the receiver's wide mode
// How often a wait between tries keeps the silence up to date.
constexpr std::chrono::milliseconds k_fill_interval{100};

// The stream is being closed: leave the connection at once.
struct Stopping {};

// Cuts to tenths rather than rounding, and leaves out a zero tenth: 10,000 ms gives "10 s", 1,550
// ms gives "1.5 s".
std::string seconds_text(std::chrono::milliseconds time) {
    const auto tenths = time.count() / 100;
    return std::to_string(tenths / 10) + (tenths % 10 != 0 ? "." + std::to_string(tenths % 10) : "") + " s";
}

// Each byte is widened to 32 unsigned bits before its shift; as a plain int, a top byte of 0x80 or
// more would be shifted into the sign bit.
std::uint32_t little_endian_32(const std::uint8_t* at) {
    return std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8 | std::uint32_t{at[2]} << 16 |
           std::uint32_t{at[3]} << 24;
}

// The text must be a number from end to end: "12000" is taken, while "12000x", an empty text or a
// value too large for T gives nullopt.
template <typename T>
std::optional<T> number_in(std::string_view text) {
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string frequency_text(double khz) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", khz);
    return text;
}

}  // namespace

// What one connection owns. One operation is in flight at a time, started and run by the
// connection's thread; the destructor of KiwiStream touches nothing here but io.stop(). The
// io_context is declared before the resolver and the socket because they are built on it and must
// be destroyed first.
struct KiwiStream::Session {
    explicit Session(const KiwiStream& stream) : owner(stream) {}

    // Runs the operation that `start` begins until it completes, or
    // `timeout` has passed (then the connection is closed and
    // error::timed_out returned).
    template <typename Start>
    beast::error_code wait(Start start, std::chrono::milliseconds timeout) {
        // restart() must come before the look at stopping_. The destructor sets stopping_ and then
        // stops io, so a stop that restart() wipes out is still seen on the next line, and one
        // that comes later ends the run below.
        io.restart();
        if (owner.stopping_) throw Stopping{};
        std::optional<beast::error_code> result;
        start([&result](beast::error_code error, auto&&...) { result = error; });
        const auto deadline = Clock::now() + timeout;
        // Zero handlers run means that the deadline passed or that io was stopped; the lines after
        // the loop tell the two apart.
        while (!result && io.run_one_until(deadline) > 0) {
        }
        if (result) return *result;
        if (owner.stopping_) throw Stopping{};
        // The pending handler holds a reference to the local `result`, and the caller's buffers
        // are in use too. So the operation is cancelled and run to its end before returning, or it
        // would write into a dead stack frame.
        resolver.cancel();
        beast::error_code ignored;
        ws.next_layer().close(ignored);
        io.restart();
        while (!result && io.run_one() > 0) {
        }
        // Returned even if the operation managed to complete during the cancelling, since the
        // socket is closed by now.
        return net::error::timed_out;
    }

    // `text` is not copied into the write; it stays valid because wait() does not return while the
    // write can still go on. A timeout is thrown like any other error.
    void send(const std::string& text, std::chrono::milliseconds timeout) {
        const beast::error_code error =
            wait([&](auto handler) { ws.async_write(net::buffer(text), handler); }, timeout);
        if (error) throw beast::system_error(error);
    }

    const KiwiStream& owner;
    net::io_context io;
    tcp::resolver resolver{io};
    websocket::stream<tcp::socket> ws{io};
    beast::flat_buffer buffer;
};

// The capacity is worked out in 64 bits: a buffer of 10,000 ms gives 20,250 * 10,000 / 1000 =
// 202,500 samples, which is nearly 17 s at 12,000 Hz.
std::unique_ptr<KiwiStream> KiwiStream::open(const KiwiSettings& settings,
                                             std::chrono::milliseconds buffer) {
    // The rate is not known before the receiver says it: the ring holds
    // the buffer's length at the highest rate a KiwiSDR sends.
    const auto capacity = static_cast<std::size_t>(std::uint64_t{k_widest_rate_hz} *
                                                   static_cast<std::uint64_t>(buffer.count()) / 1000);
    // The constructor is private, so std::make_unique could not call it.
    std::unique_ptr<KiwiStream> stream(new KiwiStream(settings, capacity));
    std::unique_lock lock(stream->mutex_);
    stream->changed_.wait(lock, [&] { return stream->started_ || stream->start_error_; });
    if (stream->start_error_) {
        // The message is copied and the lock released before the stream goes: its destructor takes
        // the same mutex and would otherwise wait for this very thread.
        const std::string error = *stream->start_error_;
        lock.unlock();
        stream.reset();
        throw KiwiError(error);
    }
    return stream;
}

KiwiStream::KiwiStream(const KiwiSettings& settings, std::size_t capacity)
    : settings_(settings), ring_(capacity), tuning_(settings.tuning) {
    thread_ = std::thread([this] { keep_connected(); });
}

// stopping_ is set before anything is woken, so that whatever wakes finds it set. Notifying under
// the mutex closes the gap in wait_and_fill between its check and its sleep, as it holds the mutex
// across both. session_ is read under the same lock that clears it, so it cannot point to a
// destroyed Session.
KiwiStream::~KiwiStream() {
    stopping_ = true;
    ring_.abandon();
    {
        const std::lock_guard lock(mutex_);
        if (session_ != nullptr) session_->io.stop();
        changed_.notify_all();
    }
    thread_.join();
}

// Leaves a request that run_session picks up after its next message. Of several calls made before
// that, the last one counts.
void KiwiStream::tune(const KiwiTuning& tuning) {
    const std::lock_guard lock(mutex_);
    tuning_ = tuning;
    retune_ = true;
}

KiwiTuning KiwiStream::tuning() const {
    const std::lock_guard lock(mutex_);
    return tuning_;
}

std::string KiwiStream::error() const {
    if (ring_.closed()) return ring_.error();
    const std::lock_guard lock(mutex_);
    return failure_;
}

// Takes the mutex itself, so a caller must not hold it.
void KiwiStream::set_failure(std::string failure) {
    const std::lock_guard lock(mutex_);
    failure_ = std::move(failure);
}

// The thread's whole life. A first connection that fails before any audio is reported to open()
// and not tried again; once audio has come, a failure leads to the loop of retries instead.
void KiwiStream::keep_connected() {
    try {
        run_session(true);
    } catch (const KiwiError& error) {
        const std::lock_guard lock(mutex_);
        if (!started_) {
            start_error_ = error.what();
            changed_.notify_all();
            return;
        }
        failure_ = error.what();
    } catch (const Stopping&) {
        const std::lock_guard lock(mutex_);
        if (!started_) start_error_ = "stopped";
        changed_.notify_all();
        return;
    }
    std::chrono::milliseconds wait{1'000};
    while (!stopping_) {
        if (!settings_.reconnect) {
            ring_.close(error());
            return;
        }
        // Set once for an outage and cleared when audio returns, so several failed tries in a row
        // all measure from the same moment.
        if (!down_since_) {
            down_since_ = Clock::now();
            down_position_ = ring_.samples_written();
        }
        // error() has released the mutex before set_failure takes it. Each failed try replaces the
        // whole text, so the suffix does not pile up.
        set_failure(error() + "; trying again in " + seconds_text(wait));
        if (!wait_and_fill(wait)) return;
        try {
            run_session(false);
        } catch (const KiwiError& failure) {
            set_failure(failure.what());
            // With the default longest wait, tries that bring no audio are 1, 2, 4, 8, 16, 32 and
            // then 60 s apart; one that brought audio starts again at 1 s.
            wait = session_gave_audio_ ? std::chrono::milliseconds{1'000}
                                       : std::min(wait * 2, settings_.longest_wait);
        } catch (const Stopping&) {
            return;
        }
    }
}

// Works from the start of the outage, not from the last call, so rounding does not add up. With
// 120,000 samples at the loss, 12,000 Hz and 2.5 s gone, 150,000 are due; if 145,000 are written,
// 5,000 are added. down_since_ must be set.
void KiwiStream::fill_to(Clock::time_point now) {
    const auto due = down_position_ + static_cast<std::uint64_t>(
                                          std::chrono::duration<double>(now - *down_since_).count() * rate_hz_);
    const std::uint64_t written = ring_.samples_written();
    if (due > written) ring_.write_gap(due - written);
}

// Fills before checking the time, so the silence reaches the end of the wait. The mutex is let go
// while sleeping, and an early wake-up merely goes round the loop again.
bool KiwiStream::wait_and_fill(std::chrono::milliseconds wait) {
    const auto until = Clock::now() + wait;
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        const auto now = Clock::now();
        fill_to(now);
        if (now >= until) return true;
        changed_.wait_until(lock, std::min(until, now + k_fill_interval));
    }
    return false;
}

void KiwiStream::run_session(bool first) {
    const std::string where = settings_.host + ":" + std::to_string(settings_.port);
    const std::string kiwi = "the KiwiSDR at " + where;
    const auto timeout = settings_.timeout;
    const std::string did_not_answer = kiwi + " did not answer within " + seconds_text(timeout);
    // Always throws; the code after a call to it relies on not being reached.
    const auto fail = [](const std::string& message) { throw KiwiError(message); };

    session_gave_audio_ = false;
    auto session = std::make_unique<Session>(*this);
    {
        const std::lock_guard lock(mutex_);
        session_ = session.get();
    }
    // Declared after `session`, so it is destroyed first: session_ is cleared while the Session
    // still exists, whichever exception ends the connection.
    struct Forget {
        KiwiStream& stream;
        ~Forget() {
            const std::lock_guard lock(stream.mutex_);
            stream.session_ = nullptr;
        }
    } forget{*this};

    tcp::resolver::results_type addresses;
    beast::error_code error = session->wait(
        [&](auto handler) {
            session->resolver.async_resolve(settings_.host, std::to_string(settings_.port),
                                            [&addresses, handler](beast::error_code e, tcp::resolver::results_type found) {
                                                // The addresses are stored before handler(e), which
                                                // sets the result that wait() returns on.
                                                addresses = std::move(found);
                                                handler(e);
                                            });
        },
        timeout);
    if (error == net::error::timed_out) fail(did_not_answer);
    if (error) fail("cannot reach " + kiwi + ": " + error.message());
    error = session->wait(
        [&](auto handler) {
            // Tries the addresses in turn until one accepts; the single timeout covers them all.
            net::async_connect(session->ws.next_layer(), addresses,
                               [handler](beast::error_code e, const tcp::endpoint&) { handler(e); });
        },
        timeout);
    if (error == net::error::timed_out) fail(did_not_answer);
    if (error) fail("cannot reach " + kiwi + ": " + error.message());
    const std::string target = "/" + std::to_string(std::time(nullptr)) + "/SND";
    error = session->wait([&](auto handler) { session->ws.async_handshake(settings_.host, target, handler); },
                          timeout);
    if (error == net::error::timed_out) fail(did_not_answer);
    if (error) fail(where + " does not answer as a KiwiSDR does (" + error.message() + ")");
    session->ws.text(true);
    // An audio frame is a few kilobytes; anything far larger is no KiwiSDR's.
    session->ws.read_message_max(1 << 20);
    // Turns a network error into KiwiError, which keep_connected catches; a system_error would
    // leave the thread's function and end the program.
    const auto send = [&](const std::string& text) {
        try {
            session->send(text, timeout);
        } catch (const beast::system_error& failure) {
            fail("lost the connection to " + kiwi + ": " + failure.code().message());
        }
    };
    send("SET auth t=kiwi p=");

    // Starts afresh with the connection, so its first frame is not compared with a number from the
    // one before.
    bool have_sequence = false;
    std::uint32_t last_sequence = 0;
    bool audio_started = false;
    Clock::time_point last_keepalive = Clock::now();
    // Copies the tuning and clears the request under one lock, so a tune() that comes later sets
    // the flag again and is sent next time. The lock is released before sending, which can block
    // for the whole timeout. LSB mirrors the passband: 300 to 2,700 Hz becomes -2,700 to -300.
    const auto tune_now = [&] {
        KiwiTuning tuning;
        {
            const std::lock_guard lock(mutex_);
            tuning = tuning_;
            retune_ = false;
        }
        const bool usb = tuning.sideband == Sideband::usb;
        send("SET mod=" + std::string(usb ? "usb" : "lsb") +
             " low_cut=" + std::to_string(usb ? k_low_cut_hz : -k_high_cut_hz) +
             " high_cut=" + std::to_string(usb ? k_high_cut_hz : -k_low_cut_hz) +
             " freq=" + frequency_text(tuning.dial_khz()));
    };
    // Names not listed here are ignored. audio_rate has to come before sample_rate on a first
    // connection, since the measured rate is checked against it.
    const auto take_message = [&](std::string_view name, std::string_view value) {
        if (name == "too_busy") fail(kiwi + " is busy: all its " + std::string(value) + " channels are taken");
        if (name == "badp" && value != "0") fail(kiwi + " wants a password");
        if (name == "down") fail(kiwi + " is down for now");
        if (name == "audio_rate") {
            const auto rate = number_in<std::uint32_t>(value);
            if (!rate || *rate < k_min_rate_hz || *rate > k_max_rate_hz) {
                fail(kiwi + " names an audio rate of " + std::string(value) + " Hz");
            }
            // A connection made again keeps the rate the stream began with.
            if (!first && *rate != rate_hz_) fail(kiwi + " changed its audio rate to " + std::string(value) + " Hz");
            rate_hz_ = *rate;
            send("SET AR OK in=" + std::to_string(*rate) + " out=" + std::to_string(k_played_rate_hz));
        } else if (name == "sample_rate") {
            const auto measured = number_in<double>(value);
            // The test for zero comes before the division. The measured rate may differ by 1 %:
            // for 12,000 Hz, from about 11,880 to 12,120.
            if (!measured || rate_hz_ == 0 || std::abs(*measured / rate_hz_ - 1.0) > 0.01) {
                fail(kiwi + " measures its rate as " + std::string(value) + " Hz");
            }
            measured_rate_hz_ = *measured;
            send("SET ident_user=velmoranth");
            tune_now();
            send("SET agc=1 hang=0 thresh=-100 slope=6 decay=1000 manGain=50");
            send("SET compression=0");
            send("SET keepalive");
            last_keepalive = Clock::now();
        }
    };
    std::vector<float> samples;
    for (;;) {
        // A read appends to the buffer, so the last message must go first. The views taken below
        // point into it and hold until the next round.
        session->buffer.clear();
        error = session->wait([&](auto handler) { session->ws.async_read(session->buffer, handler); },
                              timeout);
        if (error == net::error::timed_out) {
            fail(audio_started ? kiwi + " sent no audio for " + seconds_text(timeout) : did_not_answer);
        }
        if (error == websocket::error::closed) fail(kiwi + " closed the connection");
        if (error) fail("lost the connection to " + kiwi + ": " + error.message());
        const auto* data = static_cast<const std::uint8_t*>(session->buffer.cdata().data());
        const std::size_t size = session->buffer.size();
        // A message shorter than three bytes gives a shorter tag, which matches none and is
        // refused below.
        const std::string_view tag(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 3));
        if (tag == "MSG") {
            std::string_view body(reinterpret_cast<const char*>(data) + std::min<std::size_t>(size, 4),
                                  size - std::min<std::size_t>(size, 4));
            // Splits at spaces, then at the first equals sign: "audio_rate=12000
            // sample_rate=12001.5" makes two calls. A word without the sign is a name with an
            // empty value.
            while (!body.empty()) {
                const std::size_t space = body.find(' ');
                const std::string_view pair = body.substr(0, space);
                const std::size_t equals = pair.find('=');
                take_message(pair.substr(0, equals),
                             equals == std::string_view::npos ? std::string_view{} : pair.substr(equals + 1));
                body = space == std::string_view::npos ? std::string_view{} : body.substr(space + 1);
            }
        } else if (tag == "SND") {
            if (size < k_audio_header || rate_hz_ == 0 || (size - k_audio_header) % 2 != 0) {
                fail(kiwi + " sent an audio frame that is none of a KiwiSDR's");
            }
            const std::uint8_t flags = data[3];
            const std::uint32_t sequence = little_endian_32(data + 4);
            const std::size_t count = (size - k_audio_header) / 2;
            // From 41 to 44, two frames are missing; at 512 samples in this frame that is 1,024 of
            // silence, taking the missing ones to be as long. The unsigned arithmetic carries over
            // the wrap to 0, and a repeated number gives a huge difference, which the limit
            // rejects.
            if (have_sequence && sequence != last_sequence + 1) {
                const std::uint32_t skipped = sequence - last_sequence - 1;
                if (skipped <= k_most_skipped_frames) ring_.write_gap(std::uint64_t{skipped} * count);
            }
            have_sequence = true;
            last_sequence = sequence;
            if ((flags & k_flag_compressed) != 0) {
                // Sent before the receiver took compression=0: two samples a
                // byte, kept as silence.
                if (audio_started) {
                    ring_.write_gap(2 * (size - k_audio_header));
                } else {
                    ring_.write_silence(2 * (size - k_audio_header));
                }
            } else {
                samples.resize(count);
                const std::uint8_t* at = data + k_audio_header;
                const bool little_endian = (flags & k_flag_little_endian) != 0;
                for (std::size_t i = 0; i < count; ++i, at += 2) {
                    // The cast to 16 bits brings the sign back: big-endian bytes 0xFF 0x38 make
                    // 65,336 as an int, then -200, and about -0.0061 after scaling.
                    const auto value = static_cast<std::int16_t>(little_endian ? at[0] | at[1] << 8
                                                                               : at[0] << 8 | at[1]);
                    samples[i] = static_cast<float>(value) / 32'768.0f;
                }
                // The silence for the outage goes in before this frame's samples, and before
                // down_since_ is cleared, as fill_to reads it. open() may return before these
                // first samples are in the ring.
                if (!audio_started) {
                    audio_started = true;
                    session_gave_audio_ = true;
                    // The time it took to connect again is silence too.
                    if (down_since_) fill_to(Clock::now());
                    down_since_.reset();
                    const std::lock_guard lock(mutex_);
                    started_ = true;
                    failure_.clear();
                    changed_.notify_all();
                }
                // Stopping makes keep_connected return without another try.
                if (!ring_.write(samples, true)) throw Stopping{};
            }
        } else if (tag != "W/F" && tag != "EXT") {
            fail(kiwi + " sent a message that is none of a KiwiSDR's");
        }
        bool retune = false;
        {
            const std::lock_guard lock(mutex_);
            retune = retune_;
        }
        // Before a rate has been measured there is no need to act: the sample_rate message sends
        // the tuning that is current by then.
        if (retune && measured_rate_hz_ > 0) tune_now();
        if (Clock::now() - last_keepalive >= k_keepalive_every) {
            send("SET keepalive");
            last_keepalive = Clock::now();
        }
    }
}

}  // namespace signals
