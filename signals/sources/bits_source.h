// A recorded port trace: each read of port 0x201 gives the next byte of a
// file, whatever the time; once the file is used up, reads give 0x00.
//
// The file is read in blocks as the reads reach them, so that memory stays
// the same however long it is, and a pipe or FIFO (another program's
// demodulator) is taken as it is written: a read that needs the next block
// waits for it, which in virtual time is what paces the run. A file that
// cannot be read further is told once on standard error and then reads as
// used up.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "signals/sources/signal_source.h"

namespace signals {

class BitsSource final : public SignalSource {
public:
    // The file opened and its first block read, or nothing with `error`
    // set to a one-line reason.
    static std::optional<BitsSource> from_file(const std::filesystem::path& path,
                                               std::string& error);

    BitsSource(BitsSource&& other) noexcept;
    BitsSource& operator=(BitsSource&& other) noexcept;
    BitsSource(const BitsSource&) = delete;
    BitsSource& operator=(const BitsSource&) = delete;
    ~BitsSource() override;

    std::uint8_t port_value(pc::Cycles) override {
        if (next_ == block_.size() && !read_block()) return 0x00;
        return block_[next_++];
    }

private:
    BitsSource(int fd, std::string name);
    // The next block in place of the used one; false at the end of the
    // file or after a read error, and from then on.
    bool read_block();

    int fd_ = -1;  // -1 once the file is used up
    std::string name_;
    std::vector<std::uint8_t> block_;
    std::size_t next_ = 0;
    std::string read_error_;  // the reason a read failed, if one did
    bool running_ = false;    // past the first block: errors are told on standard error
};

}  // namespace signals
