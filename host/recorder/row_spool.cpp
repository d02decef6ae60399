/*
 * Keeps rows of width_ bytes back to back in one file without a name, row i starting at byte i *
 * width_. append() writes at the end that rows_ marks, keep() moves that mark back, and read()
 * fetches a row by its index. Positions go with each call, so the descriptor's own offset plays no
 * part.
 */
#include "host/recorder/row_spool.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace host {

namespace {

std::string why(const std::string& what) { return what + ": " + std::strerror(errno); }

int open_unnamed(const std::filesystem::path& dir) {
    const std::string folder = dir.empty() ? "." : dir.string();
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // Only these errors lead to the named file; any other is returned with errno intact for the
    // constructor's message.
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
    // A file system without unnamed files: a named one, unlinked at once.
    std::string pattern = (std::filesystem::path(folder) / ".velmoranth-rows-XXXXXX").string();
    fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(pattern.c_str());
    return fd;
}

}  // namespace

RowSpool::RowSpool(const std::filesystem::path& dir, std::uint32_t width)
    : fd_(open_unnamed(dir)), width_(width) {
    if (fd_ < 0) throw RowSpoolError(why("cannot make a file for the chart's rows in " + dir.string()));
}

RowSpool::~RowSpool() { ::close(fd_); }

void RowSpool::append(std::span<const std::uint8_t> row) {
    // rows_ has 64 bits, so the product does not wrap at 32.
    const auto at = static_cast<off_t>(rows_ * width_);
    std::size_t done = 0;
    while (done < row.size()) {
        const ssize_t put =
            ::pwrite(fd_, row.data() + done, row.size() - done, at + static_cast<off_t>(done));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            // A write of 0 bytes sets no errno, so why() is given one.
            if (put == 0) errno = ENOSPC;
            throw RowSpoolError(why("cannot keep the chart's rows"));
        }
        done += static_cast<std::size_t>(put);
    }
    // Counted only when the whole row is written: after a throw the next append starts at the same
    // place and overwrites the partial row.
    ++rows_;
}

void RowSpool::keep(std::uint64_t rows) {
    if (rows >= rows_) return;
    rows_ = rows;
    // Only to give the disk back: the row count is what counts.
    (void)::ftruncate(fd_, static_cast<off_t>(rows_ * width_));
}

void RowSpool::read(std::uint64_t index, std::span<std::uint8_t> row) const {
    const auto at = static_cast<off_t>(index * width_);
    std::size_t done = 0;
    while (done < row.size()) {
        const ssize_t got = ::pread(fd_, row.data() + done, row.size() - done, at + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            // 0 bytes means the end of the file, which sets no errno either.
            if (got == 0) errno = EIO;
            throw RowSpoolError(why("cannot read the chart's rows back"));
        }
        done += static_cast<std::size_t>(got);
    }
}

}  // namespace host
