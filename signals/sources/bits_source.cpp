/*
 * Opens a recorded trace and refills one block from its descriptor whenever port_value has used
 * the last one up. from_file makes the first refill itself and sets running_ only after it, which
 * decides where a read error is told. The end of the file or an error closes the descriptor, and
 * fd_ at -1 makes later refills fail at once.
 */
#include "signals/sources/bits_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <utility>

namespace signals {

namespace {

constexpr std::size_t k_block_bytes = 64 * 1024;

}  // namespace

BitsSource::BitsSource(int fd, std::string name) : fd_(fd), name_(std::move(name)) {
    block_.reserve(k_block_bytes);
}

// Setting other.fd_ to -1 leaves one owner to close the descriptor; next_ returns to 0 to match
// the emptied block_.
BitsSource::BitsSource(BitsSource&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      name_(std::move(other.name_)),
      block_(std::move(other.block_)),
      next_(std::exchange(other.next_, 0)),
      read_error_(std::move(other.read_error_)),
      running_(other.running_) {}

BitsSource& BitsSource::operator=(BitsSource&& other) noexcept {
    // Without this test, assigning an object to itself would close its own descriptor.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        name_ = std::move(other.name_);
        block_ = std::move(other.block_);
        next_ = std::exchange(other.next_, 0);
        read_error_ = std::move(other.read_error_);
        running_ = other.running_;
    }
    return *this;
}

BitsSource::~BitsSource() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<BitsSource> BitsSource::from_file(const std::filesystem::path& path,
                                                std::string& error) {
    // A FIFO opens once its writer has opened it too.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open signal file " + path.string() + ": " + std::strerror(errno);
        return std::nullopt;
    }
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
        ::close(fd);
        error = "signal file " + path.string() + " is a directory";
        return std::nullopt;
    }
    // From here `source` owns fd, and the returns below close it through the destructor.
    BitsSource source(fd, path.string());
    // A file that cannot be read at all is found before the run.
    source.read_block();
    // An empty file passes: its refill fails without an error text, and reads give 0x00.
    if (!source.read_error_.empty()) {
        error = "cannot read signal file " + path.string() + ": " + source.read_error_;
        return std::nullopt;
    }
    source.running_ = true;
    return source;
}

bool BitsSource::read_block() {
    if (fd_ < 0) return false;
    // A short read shrank the block, so it is brought back to full size first.
    block_.resize(k_block_bytes);
    next_ = 0;
    for (;;) {
        const ssize_t got = ::read(fd_, block_.data(), block_.size());
        if (got < 0 && errno == EINTR) continue;
        if (got > 0) {
            block_.resize(static_cast<std::size_t>(got));
            return true;
        }
        // Empty with next_ at 0, the block sends each later port_value back here, where fd_ is
        // found closed.
        block_.clear();
        if (got < 0) {
            read_error_ = std::strerror(errno);
            // The first block's error is from_file's to report; later
            // ones have nobody else to tell.
            if (running_) {
                std::cerr << "velmoranth: cannot read signal file " << name_ << " further: "
                          << read_error_ << "; the game port reads 0x00 from here on\n";
            }
        }
        ::close(std::exchange(fd_, -1));
        return false;
    }
}

}  // namespace signals
