#include "host/run/phasing_correction.h"

#include <cmath>

#include "platform/pc/clock.h"
#include "receiver/program_state.h"

namespace host {

namespace {

// The plotter's line: 80 bytes of 8 samples, one position skipped every
// 1,100 bytes.
constexpr double k_ticks_per_line = 640.0 - 80.0 / 1100.0;
// The line rate whose phasing is measured: the program's, at its start divisor.
constexpr std::uint32_t k_nominal_lines_per_minute = 120;

}  // namespace

std::int64_t line_correction_ppb(double line_seconds, std::uint32_t divisor) {
    const double plotted_line_seconds =
        k_ticks_per_line * divisor / static_cast<double>(pc::k_timer_input_hz);
    return std::llround((line_seconds / plotted_line_seconds - 1.0) * 1e9);
}

PhasingCorrection::PhasingCorrection(signals::DemodulatedSource& source, double threshold_hz)
    : source_(source), meter_(source.output_rate_hz(), threshold_hz, k_nominal_lines_per_minute) {
    source_.add_listener(&meter_);
}

void PhasingCorrection::at_idle_point(pc::Machine& machine) {
    // The meter hears the signal whether or not the program reads it.
    source_.advance_to(machine.now());
    const bool receiving = velmoranth::state.receiving != 0;
    if (was_receiving_ && !receiving) {
        meter_.reset();
        applied_ = false;
    }
    was_receiving_ = receiving;
    // The correction is for the divisor the program plots at: applied once
    // it receives, from a phasing heard before or since.
    if (applied_ || !receiving || !meter_.measurement()) return;
    const double line_seconds = meter_.measurement()->line_samples / source_.output_rate_hz();
    source_.set_clock_correction(line_correction_ppb(line_seconds, machine.pit.period_cycles()),
                                 machine.now());
    applied_ = true;
}

}  // namespace host
