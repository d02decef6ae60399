/*
 * Receives audio datagrams on a thread of its own and turns them into one continuous run of
 * samples in a ring. Each datagram is decoded, stamped with its arrival and held by ArrivalGaps,
 * whose release() later hands back samples and silence in stream order. The ArrivalGaps object is
 * local to the receiving thread and needs no lock; the threads share their changing state through
 * the ring and two atomics.
 */
#include "signals/sources/udp_stream.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <system_error>

namespace signals {

namespace {

// The largest datagram there is.
constexpr std::size_t k_datagram_bytes = 65'536;
// How often the thread looks whether it should stop, and releases what it
// holds when nothing comes.
constexpr int k_poll_ms = 50;

std::string reason(int error) { return std::error_code(error, std::generic_category()).message(); }

// An address with a colon is put in brackets to keep the port apart: ::1 and 7355 give [::1]:7355.
std::string where(const std::string& address, std::uint16_t port) {
    return (address.find(':') != std::string::npos ? "[" + address + "]" : address) + ":" +
           std::to_string(port);
}

// Tries each resolved address in turn and gives the caller the first descriptor that binds, to
// close when done. If none does, the error names the last failure.
int bound_socket(const std::string& address, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int error = getaddrinfo(address.c_str(), service.c_str(), &hints, &found); error != 0) {
        throw UdpError("cannot listen for audio on " + where(address, port) + ": " + gai_strerror(error));
    }
    int last_error = 0;
    for (addrinfo* at = found; at != nullptr; at = at->ai_next) {
        const int fd = socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC, at->ai_protocol);
        if (fd < 0) {
            last_error = errno;
            continue;
        }
        if (bind(fd, at->ai_addr, at->ai_addrlen) == 0) {
            freeaddrinfo(found);
            return fd;
        }
        // Saved before close(), which may change errno.
        last_error = errno;
        close(fd);
    }
    freeaddrinfo(found);
    throw UdpError("cannot listen for audio on " + where(address, port) + ": " + reason(last_error));
}

}  // namespace

void ArrivalGaps::arrived(Clock::time_point at, std::vector<float> samples) {
    if (!anchored_) {
        // The first datagram sets the pace: the silence before it was no gap.
        anchored_ = true;
        // Sample 0 is dated back by the silence already handed out: after 24,000 samples of it at
        // 48,000 Hz the anchor lies 0.5 s before this arrival, whose lateness is then 0.
        anchor_ = at - std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(static_cast<double>(next_position_) / rate_hz_));
        baseline_ = 0.0;
    }
    last_arrival_ = at;
    // Provisional: release() moves the positions of all held datagrams on when it finds a gap
    // before them.
    const std::uint64_t position = next_position_;
    next_position_ += samples.size();
    held_.push_back({at, std::move(samples), position});
}

// The least, since one prompt datagram shows that the others' delay was jitter: 0.120, 0.004 and
// 0.090 s give 0.004. Only when all are late does the figure rise. With nothing held it is
// infinite.
double ArrivalGaps::least_lateness() const {
    double least = std::numeric_limits<double>::infinity();
    for (const Held& held : held_) {
        least = std::min(least, seconds_since_anchor(held.at) - static_cast<double>(held.position) / rate_hz_);
    }
    return least;
}

std::unique_ptr<UdpStream> UdpStream::open(const std::string& address, std::uint16_t port,
                                           std::uint32_t rate_hz, SampleFormat format,
                                           std::chrono::milliseconds buffer) {
    const int fd = bound_socket(address, port);
    const auto capacity = static_cast<std::size_t>(
        std::uint64_t{rate_hz} * static_cast<std::uint64_t>(buffer.count()) / 1000);
    return std::unique_ptr<UdpStream>(new UdpStream(fd, rate_hz, format, capacity));
}

UdpStream::UdpStream(int socket, std::uint32_t rate_hz, SampleFormat format, std::size_t capacity)
    : socket_(socket), rate_hz_(rate_hz), format_(format), ring_(capacity) {
    // Started in the body, once the ring and the flags that receive() uses are constructed.
    thread_ = std::thread([this] { receive(); });
}

UdpStream::~UdpStream() {
    stopping_ = true;
    ring_.abandon();
    // The socket is closed only after the join, as the thread may still be polling it.
    thread_.join();
    close(socket_);
}

void UdpStream::receive() {
    ArrivalGaps arrivals(rate_hz_, ArrivalGaps::Clock::now());
    std::vector<std::uint8_t> datagram(k_datagram_bytes);
    const std::size_t size = sample_bytes(format_);
    bool in_gap = false;  // a pause goes on over several releases: one gap
    const auto on_silence = [&](std::uint64_t samples, bool lost) {
        if (!lost) {
            ring_.write_silence(samples);
            return;
        }
        // A long pause is filled piece by piece, round after round; in_gap makes it count once,
        // until samples are handed over again.
        ring_.write_gap(samples);
        if (!in_gap) gaps_.fetch_add(1);
        in_gap = true;
    };
    const auto on_samples = [&](const std::vector<float>& samples) {
        in_gap = false;
        ring_.write(samples, false);
    };
    while (!stopping_) {
        pollfd wanted{socket_, POLLIN, 0};
        // A timeout or an interrupted poll goes on below as well, so that release() runs when
        // nothing comes.
        const int ready = poll(&wanted, 1, k_poll_ms);
        if (ready < 0 && errno != EINTR) {
            ring_.close("cannot receive audio datagrams: " + reason(errno));
            return;
        }
        // The socket is emptied before release() judges lateness, so that datagrams already queued
        // count as followers of the held ones.
        for (;;) {
            const ssize_t got = recv(socket_, datagram.data(), datagram.size(), MSG_DONTWAIT);
            if (got < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) break;
                // A sender's port that closed is told to some sockets as an
                // error of the next receive: no fault of this one.
                if (errno == ECONNREFUSED) continue;
                ring_.close("cannot receive audio datagrams: " + reason(errno));
                return;
            }
            // Bytes past the last whole sample are no sample.
            std::vector<float> samples(static_cast<std::size_t>(got) / size);
            // A datagram without a whole sample must not reach arrived(), where it could set the
            // anchor or put off the filling of silence.
            if (samples.empty()) continue;
            decode_samples(format_, std::span(datagram).first(samples.size() * size), samples);
            arrivals.arrived(ArrivalGaps::Clock::now(), std::move(samples));
        }
        arrivals.release(ArrivalGaps::Clock::now(), on_silence, on_samples);
    }
}

}  // namespace signals
