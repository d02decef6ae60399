// A recorded port trace: each read of port 0x201 gives the next byte of a
// file, whatever the time; once the file is used up, reads give 0x00.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "signals/signal_source.h"

namespace signals {

class BitsSource final : public SignalSource {
public:
    explicit BitsSource(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

    // The whole file, or nothing with `error` set to a one-line reason.
    static std::optional<BitsSource> from_file(const std::filesystem::path& path,
                                               std::string& error);

    std::uint8_t port_value(pc::Cycles) override {
        return next_ < bytes_.size() ? bytes_[next_++] : 0x00;
    }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t next_ = 0;
};

}  // namespace signals
