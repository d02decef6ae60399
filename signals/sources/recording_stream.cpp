#include "signals/sources/recording_stream.h"

#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "signals/sources/quoted_text.h"

namespace signals {

namespace {

// Samples read at once from a file of several channels, whatever their count.
constexpr std::size_t k_interleaved_block = 16'384;

std::string described(const std::filesystem::path& path) {
    return path == "-" ? std::string("on standard input") : quoted_text(path.string(), '"');
}

// libsndfile's reasons end in a full stop and may run over lines.
std::string one_line(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
    return text;
}

// Why the file cannot be a recording before libsndfile looks at it.
std::string unusable_file(const std::filesystem::path& path) {
    std::error_code status;
    const auto kind = std::filesystem::status(path, status).type();
    if (kind == std::filesystem::file_type::not_found) {
        return "recording " + described(path) + " does not exist";
    }
    if (kind == std::filesystem::file_type::directory) {
        return "recording " + described(path) + " is a directory";
    }
    if (kind == std::filesystem::file_type::regular && std::filesystem::file_size(path, status) == 0) {
        return "recording " + described(path) + " is empty";
    }
    return {};
}

}  // namespace

std::unique_ptr<RecordingStream> RecordingStream::open(const std::filesystem::path& path,
                                                       std::string& error) {
    const bool standard_input = path == "-";
    if (!standard_input) {
        if (error = unusable_file(path); !error.empty()) return nullptr;
    }
    SF_INFO info{};
    std::unique_ptr<SNDFILE, CloseFile> file(
        standard_input ? sf_open_fd(STDIN_FILENO, SFM_READ, &info, SF_FALSE)
                       : sf_open(path.c_str(), SFM_READ, &info));
    if (!file) {
        error = "cannot read recording " + described(path) + ": " + one_line(sf_strerror(nullptr));
        return nullptr;
    }
    // A stream's header cannot know its length: writers put 0 or the
    // largest length there.
    if (info.channels < 1 || (info.seekable && info.frames <= 0)) {
        error = "recording " + described(path) + " holds no samples";
        return nullptr;
    }
    if (info.samplerate < static_cast<int>(k_min_rate_hz) ||
        info.samplerate > static_cast<int>(k_max_rate_hz)) {
        error = "recording " + described(path) + " is sampled at " + std::to_string(info.samplerate) +
                " Hz; from " + std::to_string(k_min_rate_hz) + " to " +
                std::to_string(k_max_rate_hz) + " Hz can be demodulated";
        return nullptr;
    }
    return std::unique_ptr<RecordingStream>(new RecordingStream(std::move(file), info, path.string()));
}

RecordingStream::RecordingStream(std::unique_ptr<SNDFILE, CloseFile> file, const SF_INFO& info,
                                 std::string name)
    : file_(std::move(file)),
      name_(std::move(name)),
      rate_hz_(static_cast<std::uint32_t>(info.samplerate)),
      channels_(static_cast<std::size_t>(info.channels)),
      streamed_(!info.seekable) {
    // libsndfile's count for a file whose end it could not find (an Ogg
    // cut short) is the largest it has; a stream's header cannot know it.
    if (!streamed_ && info.frames != SF_COUNT_MAX) {
        length_samples_ = static_cast<std::uint64_t>(info.frames);
    }
    if (channels_ > 1) frames_.resize(std::max(k_interleaved_block, channels_));
}

std::size_t RecordingStream::read(std::span<float> out) {
    if (!file_ || out.empty()) return 0;
    std::size_t got = 0;
    if (channels_ == 1) {
        got = static_cast<std::size_t>(
            sf_read_float(file_.get(), out.data(), static_cast<sf_count_t>(out.size())));
    } else {
        const std::size_t wanted = std::min(out.size(), frames_.size() / channels_);
        got = static_cast<std::size_t>(
            sf_readf_float(file_.get(), frames_.data(), static_cast<sf_count_t>(wanted)));
        for (std::size_t frame = 0; frame < got; ++frame) out[frame] = frames_[frame * channels_];
    }
    read_samples_ += got;
    if (got == 0) {
        if (sf_error(file_.get()) != SF_ERR_NO_ERROR) {
            error_ = "cannot read recording " + described(name_) + ": " + one_line(sf_strerror(file_.get()));
        } else if (!length_samples_ && !streamed_) {
            // A pipe's end is the recording's end; a file's of unknown length is not.
            error_ = "recording " + described(name_) + " ends after " + std::to_string(read_samples_) +
                     " samples; its length is unknown, as in a file cut short";
        } else if (length_samples_ && read_samples_ < *length_samples_) {
            // A damaged file can end without the decoder saying why.
            error_ = "recording " + described(name_) + " ends after " + std::to_string(read_samples_) +
                     " of its " + std::to_string(*length_samples_) + " samples";
        }
        file_.reset();
    }
    return got;
}

}  // namespace signals
