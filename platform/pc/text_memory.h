// Colour text memory at B800:0000, 32 KiB: cells of a character byte
// (code page 437) and an attribute byte, 80 cells a row. The 80x25 screen
// shows the first 4,000 bytes.
#pragma once

#include <array>
#include <cstdint>

namespace pc {

inline constexpr std::size_t k_text_bytes = 0x8000;
inline constexpr int k_text_columns = 80;
inline constexpr int k_text_rows = 25;
inline constexpr std::size_t k_text_screen_bytes = 2 * k_text_columns * k_text_rows;

class TextMemory {
public:
    TextMemory() { clear(); }

    std::uint8_t read(std::uint16_t offset) const { return bytes_[offset & (k_text_bytes - 1)]; }
    void write(std::uint16_t offset, std::uint8_t value) {
        bytes_[offset & (k_text_bytes - 1)] = value;
    }
    // What a text-mode set leaves: blanks in light grey on black.
    void clear() {
        for (std::size_t i = 0; i < k_text_bytes; i += 2) {
            bytes_[i] = 0x20;
            bytes_[i + 1] = 0x07;
        }
    }
    const std::array<std::uint8_t, k_text_bytes>& bytes() const { return bytes_; }

private:
    std::array<std::uint8_t, k_text_bytes> bytes_{};
};

}  // namespace pc
