// The plotter's cost per tick on the emulated PC: one timer interrupt
// delivered to plot_tick, with the port read, the bit-mask writes and the
// three graphics-memory accesses it makes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "platform/pc/machine.h"
#include "receiver/plotter.h"
#include "receiver/program_state.h"
#include "receiver/sample_clock.h"
#include "signals/sources/signal_source.h"

namespace {

using velmoranth::state;

// Stripes 256 samples wide: a signal that costs next to nothing to make.
class StripeSource final : public signals::SignalSource {
public:
    std::uint8_t port_value(pc::Cycles) override { return (++reads_ & 0x100) != 0 ? 0xFF : 0x7F; }

private:
    std::uint32_t reads_ = 0;
};

// A PC on the receiving screen with the plotter hooked and receiving.
class ReceivingPc {
public:
    ReceivingPc() {
        pc::set_current_machine(machine_.get());
        machine_->bios.set_video_mode(pc::VideoMode::ega_640x350);
        machine_->game_port.connect(&source_);
        velmoranth::install_plot_handler();
        start_from_home();
    }
    ~ReceivingPc() {
        machine_->game_port.connect(nullptr);
        pc::set_current_machine(nullptr);
    }
    ReceivingPc(const ReceivingPc&) = delete;
    ReceivingPc& operator=(const ReceivingPc&) = delete;

    static void start_from_home() {
        state = {};
        state.receiving = 1;
    }
    pc::Machine& machine() { return *machine_; }

private:
    StripeSource source_;
    std::unique_ptr<pc::Machine> machine_ = std::make_unique<pc::Machine>(pc::MachineConfig{});
};

void BM_plot_tick_receiving(benchmark::State& bench) {
    ReceivingPc receiver;
    pc::Machine& machine = receiver.machine();
    for (auto _ : bench) {
        machine.deliver_timer_interrupt();
        // At the stop offset, start again from the top so that every tick plots.
        if (state.receiving == 0) ReceivingPc::start_from_home();
    }
    bench.SetItemsProcessed(bench.iterations());
}
BENCHMARK(BM_plot_tick_receiving);

// A reception from offset 0 to the stop at 0xFC00 at the start settings.
void BM_whole_reception(benchmark::State& bench) {
    ReceivingPc receiver;
    pc::Machine& machine = receiver.machine();
    std::uint64_t ticks = 0;
    for (auto _ : bench) {
        ReceivingPc::start_from_home();
        const std::uint64_t first = machine.ticks();
        while (state.receiving != 0) machine.deliver_timer_interrupt();
        ticks += machine.ticks() - first;
    }
    bench.SetItemsProcessed(static_cast<std::int64_t>(ticks));
    bench.counters["ticks_per_reception"] =
        benchmark::Counter(static_cast<double>(ticks), benchmark::Counter::kAvgIterations);
    bench.counters["time_per_tick"] = benchmark::Counter(
        static_cast<double>(ticks), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_whole_reception)->Unit(benchmark::kMillisecond);

}  // namespace
