/*
 * Loads a whole trace into memory before any port read, turning each failure it detects into a
 * reason in `error`.
 */
#include "signals/bits_source.h"

#include <fstream>
#include <iterator>

namespace signals {

std::optional<BitsSource> BitsSource::from_file(const std::filesystem::path& path,
                                                std::string& error) {
    // With this argument is_directory does not throw on a file-system error; a missing path gives
    // false and fails at the open below.
    std::error_code status;
    // A directory opens as a stream, and its first read throws.
    if (std::filesystem::is_directory(path, status)) {
        error = "signal file " + path.string() + " is a directory";
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open signal file " + path.string();
        return std::nullopt;
    }
    // Stream-buffer iterators skip no whitespace; an empty file gives a valid, empty trace.
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                    std::istreambuf_iterator<char>()};
    if (in.bad()) {
        error = "cannot read signal file " + path.string();
        return std::nullopt;
    }
    return BitsSource(std::move(bytes));
}

}  // namespace signals
