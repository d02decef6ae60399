// The real window receiving in real time: how long the frames wait for the
// ticks they show, from the first tick after a frame to the next frame that
// sends changed lines to the display. Needs a display: bench/realtime_bench.sh
// runs it under xvfb-run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/cli/options.h"
#include "host/realtime/paced_run.h"
#include "host/window/window.h"

namespace {

constexpr std::chrono::seconds k_reception{20};

// The window, with Enter and g typed at the start (title, then reception)
// and the window closed after the reception.
class Receiving final : public host::FrontEnd {
public:
    explicit Receiving(host::Window& window) : window_(window) {}

    void poll_input(pc::Machine& machine) override {
        window_.poll_input(machine);
        if (typed_) return;
        machine.keyboard.type("\rg");
        typed_ = true;
        end_ = host::SteadyClock::now() + k_reception;
    }
    void present(const pc::Machine& machine, const host::PacerStatus& status) override {
        window_.present(machine, status);
    }
    void wait_for_input(host::TimePoint deadline) override { window_.wait_for_input(deadline); }
    bool close_requested() const override {
        return window_.close_requested() || (typed_ && host::SteadyClock::now() >= end_);
    }

private:
    host::Window& window_;
    bool typed_ = false;
    host::TimePoint end_{};
};

// Diagonal stripes: every line differs from the last.
std::filesystem::path write_stripes() {
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "velmoranth-bench-stripes.bits";
    std::ofstream out(path, std::ios::binary);
    for (int tick = 0; tick < 1280 * 60; ++tick) {
        out.put(((tick % 640 + tick / 640) / 16) % 2 == 0 ? '\x80' : '\x00');
    }
    return path;
}

void BM_window_tick_to_screen(benchmark::State& bench) {
    if (std::getenv("DISPLAY") == nullptr) {
        bench.SkipWithError("needs a display: run bench/realtime_bench.sh");
        return;
    }
    const std::filesystem::path stripes = write_stripes();
    const std::string signal = "bits:" + stripes.string();
    const std::vector<std::string_view> args = {"--display", "window", "--signal", signal};
    const host::Options options = std::get<host::Options>(host::parse_options(args));
    host::FrameDelays delays;
    for (auto _ : bench) {
        host::EventBus events;
        host::PacedRun run(options, events);
        host::Window window(std::filesystem::temp_directory_path());
        Receiving receiving(window);
        run.run(receiving);
        delays = window.frame_delays();
    }
    std::filesystem::remove(stripes);
    const auto ms = [](std::chrono::nanoseconds span) { return static_cast<double>(span.count()) / 1e6; };
    bench.counters["frames"] = static_cast<double>(delays.frames);
    bench.counters["mean_delay_ms"] =
        delays.frames == 0 ? 0.0 : ms(delays.total) / static_cast<double>(delays.frames);
    bench.counters["worst_delay_ms"] = ms(delays.worst);
}

BENCHMARK(BM_window_tick_to_screen)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
