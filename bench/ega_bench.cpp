// The adapter's share of a plotted sample, through the machine as the
// program reaches it: the game-port read, the bit-mask index and value,
// the latch-loading read, the two writes, the end of interrupt.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "platform/pc/machine.h"

namespace {

void BM_plotted_sample_accesses(benchmark::State& bench) {
    const auto machine = std::make_unique<pc::Machine>(pc::MachineConfig{});
    machine->ega.set_mode(pc::VideoMode::ega_640x350);
    std::uint16_t offset = 0;
    std::uint8_t mask = 0x80;
    for (auto _ : bench) {
        const std::uint8_t sample = (machine->in8(0x201) & 0x80) != 0 ? 0xFF : 0x00;
        machine->out8(0x3CE, 8);
        machine->out8(0x3CF, mask);
        benchmark::DoNotOptimize(machine->peek8(0xA000, offset));
        machine->poke8(0xA000, offset, 0x00);
        machine->poke8(0xA000, offset, sample);
        machine->out8(0x20, 0x20);
        mask = static_cast<std::uint8_t>(mask >> 1);
        if (mask == 0) {
            mask = 0x80;
            offset = static_cast<std::uint16_t>(offset + 1);
        }
    }
    bench.SetItemsProcessed(bench.iterations());
}
BENCHMARK(BM_plotted_sample_accesses);

}  // namespace
