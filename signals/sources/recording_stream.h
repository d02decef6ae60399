// A recording read from a file in blocks, never loaded whole: anything
// libsndfile reads (WAV, FLAC, Ogg and more), the first channel of several.
// From standard input ("-") or a pipe, what libsndfile reads from a stream
// (WAV, AU and more), taken as it comes, its length unknown.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "signals/sources/sample_stream.h"

namespace signals {

class RecordingStream final : public SampleStream {
public:
    // Below it the tones' band does not fit; above it no sound file has a
    // reason to be, and the demodulator's filters would grow without bound.
    static constexpr std::uint32_t k_min_rate_hz = 8'000;
    static constexpr std::uint32_t k_max_rate_hz = 384'000;

    // The opened recording, or nothing with `error` set to a one-line
    // reason; "-" is standard input.
    static std::unique_ptr<RecordingStream> open(const std::filesystem::path& path,
                                                 std::string& error);

    std::uint32_t rate_hz() const override { return rate_hz_; }
    std::size_t read(std::span<float> out) override;
    std::optional<std::uint64_t> length_samples() const override { return length_samples_; }
    std::string error() const override { return error_; }
    // Standard input or a pipe: its samples come as they are written.
    bool streamed() const { return streamed_; }

private:
    struct CloseFile {
        void operator()(SNDFILE* file) const { sf_close(file); }
    };

    RecordingStream(std::unique_ptr<SNDFILE, CloseFile> file, const SF_INFO& info,
                    std::string name);

    std::unique_ptr<SNDFILE, CloseFile> file_;
    std::string name_;
    std::uint32_t rate_hz_;
    std::size_t channels_;
    std::optional<std::uint64_t> length_samples_;  // unknown for a stream or an Ogg cut short
    bool streamed_;
    std::uint64_t read_samples_ = 0;
    std::vector<float> frames_;  // interleaved, for files of several channels
    std::string error_;
};

}  // namespace signals
