/*
 * Builds word, doubleword and vector writes from single byte stores, low byte at the lower
 * address; callers keep the whole value inside conventional memory.
 */
#include "platform/pc/memory.h"

namespace pc {

void Memory::write16(std::uint32_t linear, std::uint16_t value) {
    bytes_[linear] = static_cast<std::uint8_t>(value);
    bytes_[linear + 1] = static_cast<std::uint8_t>(value >> 8);
}

std::uint32_t Memory::read32(std::uint32_t linear) const {
    return read16(linear) | static_cast<std::uint32_t>(read16(linear + 2)) << 16;
}

void Memory::write32(std::uint32_t linear, std::uint32_t value) {
    write16(linear, static_cast<std::uint16_t>(value));
    write16(linear + 2, static_cast<std::uint16_t>(value >> 16));
}

// Vector 8, for example, puts its offset at 0x20 and its segment at 0x22.
void Memory::set_vector(std::uint8_t number, platform::FarPtr handler) {
    const std::uint32_t at = number * 4u;
    write16(at, handler.offset);
    write16(at + 2, handler.segment);
}

}  // namespace pc
