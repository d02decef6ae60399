#include "platform/pc/ega_memory.h"

namespace pc {

// The latches are left alone: a clear writes the planes, it reads nothing.
void EgaMemory::clear() {
    for (StoredPlane& plane : planes_->stored) plane.bytes.fill(0x00);
    stamp_all();
}

void EgaMemory::stamp_all() { planes_->stamps.fill(++stores_); }

}  // namespace pc
