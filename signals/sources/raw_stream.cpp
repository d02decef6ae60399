#include "signals/sources/raw_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace signals {

namespace {

std::string reason(int error) { return std::error_code(error, std::generic_category()).message(); }

std::string described(const std::string& file) {
    return file == "-" ? std::string("standard input") : "\"" + file + "\"";
}

}  // namespace

std::unique_ptr<RawStream> RawStream::open(const std::string& file, std::uint32_t rate_hz,
                                           SampleFormat format, std::string& error) {
    const bool standard_input = file == "-";
    const int fd = standard_input ? STDIN_FILENO : ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot read raw samples from " + described(file) + ": " + reason(errno);
        return nullptr;
    }
    struct stat info {};
    std::optional<std::uint64_t> length;
    if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        if (!standard_input) ::close(fd);
        error = "cannot read raw samples from " + described(file) + ": it is a directory";
        return nullptr;
    }
    if (S_ISREG(info.st_mode)) {
        length = static_cast<std::uint64_t>(info.st_size) / sample_bytes(format);
        if (*length == 0) {
            if (!standard_input) ::close(fd);
            error = "raw samples " + described(file) + ": the file is empty";
            return nullptr;
        }
    }
    return std::unique_ptr<RawStream>(
        new RawStream(fd, !standard_input, described(file), rate_hz, format, length));
}

RawStream::RawStream(int fd, bool owned, std::string name, std::uint32_t rate_hz,
                     SampleFormat format, std::optional<std::uint64_t> length_samples)
    : fd_(fd),
      owned_(owned),
      name_(std::move(name)),
      rate_hz_(rate_hz),
      format_(format),
      length_samples_(length_samples) {}

RawStream::~RawStream() {
    if (owned_) ::close(fd_);
}

std::size_t RawStream::read(std::span<float> out) {
    if (done_ || out.empty()) return 0;
    const std::size_t size = sample_bytes(format_);
    bytes_.resize(out.size() * size);
    // The whole block, as a file gives it: the chart that the listeners
    // hear ending depends on where the blocks fall, and a pipe's writes
    // fall anywhere.
    std::size_t filled = 0;
    while (filled < bytes_.size()) {
        const ssize_t got = ::read(fd_, bytes_.data() + filled, bytes_.size() - filled);
        if (got < 0 && errno == EINTR) {
            // Only the signals that ask the run to end break off a read
            // (the others restart it): a pipe that stalls must not hold the
            // run, which saves what came and ends.
            done_ = true;
            break;
        }
        if (got < 0) {
            error_ = "cannot read raw samples from " + name_ + ": " + reason(errno);
            done_ = true;
            break;
        }
        if (got == 0) {
            // A last sample cut short is no sample.
            done_ = true;
            break;
        }
        filled += static_cast<std::size_t>(got);
    }
    const std::size_t samples = filled / size;
    decode_samples(format_, std::span(bytes_).first(samples * size), out);
    return samples;
}

}  // namespace signals
