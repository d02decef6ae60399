// EGA display memory: four 64 KiB planes and the four latches.
//
// Every processor read loads all four latches from the addressed byte of
// each plane and returns, in read mode 0, the byte of the plane that the
// read map register selects; in read mode 1, the pixels whose colour
// matches the colour compare register in the planes that colour don't care
// selects. A write makes one byte for each plane from the latches and the
// written byte by the write mode; the map mask then decides which planes
// store theirs.
//
// Both run on every plotted sample, so they are inline.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/pc/ega_graphics_controller.h"
#include "platform/pc/ega_sequencer.h"

namespace pc {

inline constexpr std::size_t k_plane_bytes = 65'536;
inline constexpr std::size_t k_plane_count = 4;
// Room left after each plane in storage. Planes exactly 64 KiB apart would
// give the same offset in all four the same low address bits, and the
// host processor then takes a read of one plane for a read of what was
// just written to another and waits: the plotter's read after its writes
// costs several times as much. A little over a KiB and a cache line apart
// they are not mistaken.
inline constexpr std::size_t k_plane_skew_bytes = 0x440;

using PlaneBytes = std::array<std::uint8_t, k_plane_count>;

namespace ega_detail {

// The pipeline works on all four planes at once: a 32-bit word with plane
// i's byte in bits 8i to 8i+7.
using PlaneWord = std::uint32_t;

constexpr PlaneWord pack(const PlaneBytes& bytes) {
    return PlaneWord{bytes[0]} | PlaneWord{bytes[1]} << 8 | PlaneWord{bytes[2]} << 16 |
           PlaneWord{bytes[3]} << 24;
}
constexpr PlaneBytes unpack(PlaneWord word) {
    return {static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 8),
            static_cast<std::uint8_t>(word >> 16), static_cast<std::uint8_t>(word >> 24)};
}
// The same byte in every plane.
constexpr PlaneWord spread(std::uint8_t byte) { return PlaneWord{byte} * 0x01010101; }
// 0xFF in the planes whose bit is set in a 4-bit register (set/reset, a
// colour, a mask of planes), 0x00 in the others: the multiplication moves
// bit i to bit 8i, the second fills the byte.
constexpr PlaneWord plane_fill(std::uint8_t bits) {
    return ((PlaneWord{bits & 0x0Fu} * 0x00204081) & 0x01010101) * 0xFF;
}

// The last two stages of write modes 0 and 2: the function select combines
// the value with the latches, then the bit mask keeps the latches' bits
// where it is 0.
constexpr PlaneWord combine_and_mask(PlaneWord value, PlaneWord latches,
                                     const EgaGraphicsController::Registers& registers) {
    PlaneWord combined = value;
    switch (registers.function_select()) {
    case 1: combined = value & latches; break;
    case 2: combined = value | latches; break;
    case 3: combined = value ^ latches; break;
    default: break;  // 0: the value replaces the latches
    }
    const PlaneWord mask = spread(registers.bit_mask);
    return (combined & mask) | (latches & ~mask);
}

constexpr PlaneWord write_mode_0(PlaneWord latches, std::uint8_t data,
                                 const EgaGraphicsController::Registers& registers) {
    const unsigned count = registers.rotate_count();
    const auto rotated = static_cast<std::uint8_t>(data >> count | data << (8 - count));
    const PlaneWord set_reset_planes = plane_fill(registers.enable_set_reset);
    const PlaneWord value =
        (spread(rotated) & ~set_reset_planes) | (plane_fill(registers.set_reset) & set_reset_planes);
    return combine_and_mask(value, latches, registers);
}

constexpr PlaneWord write_mode_2(PlaneWord latches, std::uint8_t data,
                                 const EgaGraphicsController::Registers& registers) {
    return combine_and_mask(plane_fill(data), latches, registers);
}

}  // namespace ega_detail

// Write mode 0, as a pure function: rotate the data right, substitute
// set/reset in the enabled planes, combine with the latches by the function
// select, then take the latch bits where the bit mask is 0. The map mask
// decides afterwards which planes are stored.
constexpr PlaneBytes write_mode_0(const PlaneBytes& latches, std::uint8_t data,
                                  const EgaGraphicsController::Registers& registers) {
    return ega_detail::unpack(ega_detail::write_mode_0(ega_detail::pack(latches), data, registers));
}

// Write mode 2: bits 0-3 of the data are a colour, one bit for each plane,
// spread over the whole byte; then the function select and the bit mask as
// in mode 0. No rotation.
constexpr PlaneBytes write_mode_2(const PlaneBytes& latches, std::uint8_t data,
                                  const EgaGraphicsController::Registers& registers) {
    return ega_detail::unpack(ega_detail::write_mode_2(ega_detail::pack(latches), data, registers));
}

// Read mode 1: a bit is 1 where the pixel's colour equals colour compare in
// every plane that colour don't care selects.
constexpr std::uint8_t read_mode_1(const PlaneBytes& latches,
                                   const EgaGraphicsController::Registers& registers) {
    const ega_detail::PlaneWord differs =
        (ega_detail::pack(latches) ^ ega_detail::plane_fill(registers.colour_compare)) &
        ega_detail::plane_fill(registers.colour_dont_care);
    return static_cast<std::uint8_t>(~(differs | differs >> 8 | differs >> 16 | differs >> 24));
}

// Where the planes were written, for a display that redraws only what
// changed: the stores are counted, and each 64-byte block of the planes
// keeps the count at its last store.
inline constexpr std::size_t k_stamp_block_bytes = 64;
inline constexpr std::size_t k_stamp_blocks = k_plane_bytes / k_stamp_block_bytes;

class EgaMemory {
public:
    using Plane = std::array<std::uint8_t, k_plane_bytes>;

    std::uint8_t read(std::uint16_t offset, const EgaGraphicsController& gc) {
        const auto& stored = planes_->stored;
        latches_ = ega_detail::pack({stored[0].bytes[offset], stored[1].bytes[offset],
                                     stored[2].bytes[offset], stored[3].bytes[offset]});
        const EgaGraphicsController::Registers& registers = gc.registers();
        if (registers.read_mode() == 1) return read_mode_1(latches(), registers);
        return static_cast<std::uint8_t>(latches_ >> (8 * registers.read_map));
    }

    void write(std::uint16_t offset, std::uint8_t data, const EgaGraphicsController& gc,
               const EgaSequencer& seq) {
        const EgaGraphicsController::Registers& registers = gc.registers();
        const ega_detail::PlaneWord latches = latches_;
        const std::uint8_t map_mask = seq.registers().map_mask;
        // The adapter as the mode set leaves it, the case of every plotted
        // pixel: write mode 0 with no rotation, set/reset or function, all
        // four planes stored. Only the bit mask is left to apply.
        if (registers.mode == 0 && registers.data_rotate == 0 && registers.enable_set_reset == 0 &&
            map_mask == 0x0F) {
            const ega_detail::PlaneWord mask = ega_detail::spread(registers.bit_mask);
            store(offset, (ega_detail::spread(data) & mask) | (latches & ~mask), map_mask);
            return;
        }
        ega_detail::PlaneWord planes = latches;  // write mode 1 stores the latches as they are
        switch (registers.write_mode()) {
        case 0: planes = ega_detail::write_mode_0(latches, data, registers); break;
        case 2: planes = ega_detail::write_mode_2(latches, data, registers); break;
        case 3: return;  // no write mode of the EGA: nothing is stored
        default: break;
        }
        store(offset, planes, map_mask);
    }

    void clear();  // every byte of every plane 0
    const Plane& plane(std::size_t index) const { return planes_->stored[index].bytes; }
    // Whatever is done through it counts as a store to every block.
    Plane& plane(std::size_t index) {
        stamp_all();
        return planes_->stored[index].bytes;
    }
    PlaneBytes latches() const { return ega_detail::unpack(latches_); }

    std::uint64_t stores() const { return stores_; }
    // Whether a store reached the `length` bytes from `offset` on, wrapping
    // within the planes, once the count of stores had passed `count`; by
    // whole blocks, so a store just beside the range may count too.
    bool stored_since(std::size_t offset, std::size_t length, std::uint64_t count) const;

private:
    void store(std::uint16_t offset, ega_detail::PlaneWord planes, std::uint8_t map_mask) {
        // Unrolled, the four stores take no shifts by a variable count.
#pragma GCC unroll 4
        for (std::size_t index = 0; index < k_plane_count; ++index) {
            if (((map_mask >> index) & 1) != 0) {
                planes_->stored[index].bytes[offset] = static_cast<std::uint8_t>(planes >> (8 * index));
            }
        }
        planes_->stamps[offset / k_stamp_block_bytes] = ++stores_;
    }
    void stamp_all();

    struct StoredPlane {
        Plane bytes{};
        std::array<std::uint8_t, k_plane_skew_bytes> skew{};
    };
    // Out of line, on a page boundary so that the planes' placement does
    // not depend on where the allocator finds room: a quarter of a MiB
    // inside the machine would spread its other devices' fields just as
    // unluckily.
    struct alignas(4096) StoredPlanes {
        std::array<StoredPlane, k_plane_count> stored{};
        std::array<std::uint64_t, k_stamp_blocks> stamps{};
    };
    std::unique_ptr<StoredPlanes> planes_ = std::make_unique<StoredPlanes>();
    // One word, as the pipeline takes them: the write that follows a read
    // loads what the read stored in one piece.
    ega_detail::PlaneWord latches_ = 0;
    std::uint64_t stores_ = 0;
};

}  // namespace pc
