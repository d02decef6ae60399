/*
 * Collects keyword and text pairs from a PNG's tEXt and iTXt chunks, in file order, without
 * decoding the image. read_png_text checks the signature, then steps from chunk to chunk by their
 * length fields, and take_text splits the data it loads. A file that cannot be opened gives an
 * empty list; one that breaks off keeps the pairs already found.
 */
#include "host/gallery/png_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdint>

namespace host {

namespace {

constexpr std::array<std::uint8_t, 8> k_signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// Facts are short; a larger text chunk is no chart's.
constexpr std::uint32_t k_longest_text = 64 * 1024;

// A short read counts as a failure, which is how a file that ends early stops the chunk loop.
bool read_at(int fd, void* into, std::size_t bytes, off_t at) {
    return ::pread(fd, into, bytes, at) == static_cast<ssize_t>(bytes);
}

std::string latin1_to_utf8(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out += c;
        } else {
            // Latin-1 bytes from 0x80 up become two UTF-8 bytes: 0xE9 gives 0xC3, then 0xA9.
            out += static_cast<char>(0xC0 | (byte >> 6));
            out += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return out;
}

// keyword NUL text (tEXt), or keyword NUL flag method language NUL
// translated NUL text (iTXt, uncompressed only).
void take_text(const std::string& data, bool international, std::vector<std::pair<std::string, std::string>>& out) {
    const auto keyword_end = data.find('\0');
    if (keyword_end == std::string::npos) return;
    const std::string keyword = latin1_to_utf8(data.substr(0, keyword_end));
    if (!international) {
        out.emplace_back(keyword, latin1_to_utf8(data.substr(keyword_end + 1)));
        return;
    }
    // The flag and method bytes follow the NUL, so the language starts at +3. A nonzero flag means
    // compressed text, which is skipped. iTXt text is already UTF-8 and is stored without
    // conversion.
    if (keyword_end + 3 > data.size() || data[keyword_end + 1] != 0) return;
    const auto language_end = data.find('\0', keyword_end + 3);
    if (language_end == std::string::npos) return;
    const auto translated_end = data.find('\0', language_end + 1);
    if (translated_end == std::string::npos) return;
    out.emplace_back(keyword, data.substr(translated_end + 1));
}

}  // namespace

std::vector<std::pair<std::string, std::string>> read_png_text(const std::filesystem::path& path) {
    std::vector<std::pair<std::string, std::string>> texts;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return texts;
    std::array<std::uint8_t, 8> signature{};
    off_t at = 0;
    if (read_at(fd, signature.data(), signature.size(), at) && signature == k_signature) {
        at += 8;
        for (;;) {
            std::uint8_t header[8];
            if (!read_at(fd, header, sizeof header, at)) break;
            const std::uint32_t length = (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
                                         (std::uint32_t{header[2]} << 8) | header[3];
            const std::string type(reinterpret_cast<const char*>(header + 4), 4);
            if (type == "IEND") break;
            // The length is checked before the buffer is allocated; a longer text chunk is stepped
            // over like any other type.
            if ((type == "tEXt" || type == "iTXt") && length <= k_longest_text) {
                std::string data(length, '\0');
                if (!read_at(fd, data.data(), length, at + 8)) break;
                take_text(data, type == "iTXt", texts);
            }
            // A chunk with 20 bytes of data moves the offset on by 32.
            at += 12 + static_cast<off_t>(length);  // length, type, data, CRC
        }
    }
    ::close(fd);
    return texts;
}

}  // namespace host
