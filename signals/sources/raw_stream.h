// Raw audio samples with no header, from a file or a pipe (standard input
// for "-"): what rtl_fm, sox -t raw and a KiwiSDR recorder's raw output
// write. A pipe is decoded as it is written, a read's worth at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "signals/sources/sample_format.h"
#include "signals/sources/sample_stream.h"

namespace signals {

class RawStream final : public SampleStream {
public:
    // rtl_fm's and KiwiSDR's common rate.
    static constexpr std::uint32_t k_default_rate_hz = 12'000;

    // `file` is "-" for standard input. Nothing, with `error` set to one
    // line, when it cannot be opened.
    static std::unique_ptr<RawStream> open(const std::string& file, std::uint32_t rate_hz,
                                           SampleFormat format, std::string& error);
    ~RawStream() override;
    RawStream(const RawStream&) = delete;
    RawStream& operator=(const RawStream&) = delete;

    std::uint32_t rate_hz() const override { return rate_hz_; }
    std::size_t read(std::span<float> out) override;
    // A regular file's; a pipe's is not known.
    std::optional<std::uint64_t> length_samples() const override { return length_samples_; }
    std::string error() const override { return error_; }
    // Standard input, a pipe or a device: its samples come as they are written.
    bool streamed() const { return !length_samples_; }

private:
    RawStream(int fd, bool owned, std::string name, std::uint32_t rate_hz, SampleFormat format,
              std::optional<std::uint64_t> length_samples);

    int fd_;
    bool owned_;
    std::string name_;
    std::uint32_t rate_hz_;
    SampleFormat format_;
    std::optional<std::uint64_t> length_samples_;
    std::vector<std::uint8_t> bytes_;
    bool done_ = false;
    std::string error_;
};

}  // namespace signals
