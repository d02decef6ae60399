#include "platform/pc/ega_memory.h"

#include <algorithm>

namespace pc {

// The latches are left alone: a clear writes the planes, it reads nothing.
void EgaMemory::clear() {
    for (StoredPlane& plane : planes_->stored) plane.bytes.fill(0x00);
    stamp_all();
}

bool EgaMemory::stored_since(std::size_t offset, std::size_t length, std::uint64_t count) const {
    if (length == 0) return false;
    const std::size_t blocks = std::min(k_stamp_blocks, (offset % k_stamp_block_bytes + length - 1) / k_stamp_block_bytes + 1);
    const std::size_t first = offset % k_plane_bytes / k_stamp_block_bytes;
    for (std::size_t i = 0; i < blocks; ++i) {
        if (planes_->stamps[(first + i) % k_stamp_blocks] > count) return true;
    }
    return false;
}

void EgaMemory::stamp_all() { planes_->stamps.fill(++stores_); }

}  // namespace pc
