// EGA display memory: four 64 KiB planes and the four latches.
//
// Every processor read loads all four latches from the addressed byte of
// each plane and returns the byte of the plane that the read map register
// selects (read mode 0). A write in write mode 0 goes through the pipeline
// below, one byte for each plane, from the latches and the written byte.
#pragma once

#include <array>
#include <cstdint>

#include "ega_graphics_controller.h"
#include "ega_sequencer.h"

namespace pc {

inline constexpr std::size_t k_plane_bytes = 65'536;

using PlaneBytes = std::array<std::uint8_t, 4>;

// Write mode 0, as a pure function: rotate the data, substitute set/reset
// in the enabled planes, combine with the latches by the function select,
// then take the latch bits where the bit mask is 0. The map mask decides
// afterwards which planes are stored.
PlaneBytes write_mode_0(const PlaneBytes& latches, std::uint8_t data,
                        const EgaGraphicsController::Registers& registers);

class EgaMemory {
public:
    std::uint8_t read(std::uint16_t offset, const EgaGraphicsController& gc);
    void write(std::uint16_t offset, std::uint8_t data,
               const EgaGraphicsController& gc, const EgaSequencer& seq);

    void clear();  // every byte of every plane 0
    const std::array<std::uint8_t, k_plane_bytes>& plane(std::size_t index) const {
        return planes_[index];
    }
    std::array<std::uint8_t, k_plane_bytes>& plane(std::size_t index) {
        return planes_[index];
    }
    const PlaneBytes& latches() const { return latches_; }

private:
    std::array<std::array<std::uint8_t, k_plane_bytes>, 4> planes_{};
    PlaneBytes latches_{};
};

}  // namespace pc
