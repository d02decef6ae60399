/*
 * Puts the status line together from strings that small helpers return, with status_line adding
 * the separators between the main parts. The timer's divisor, the pacer's report and the program's
 * global state supply the values. Source values that are unset drop out together with their
 * separators.
 */
#include "host/status_line.h"

#include <cmath>
#include <cstdio>

#include "host/in_quotes.h"
#include "receiver/program_state.h"

namespace host {

namespace {

std::string minutes_seconds(double seconds) {
    // The cast drops the fraction, and minutes are not folded into hours: 65.9 seconds give 01:05
    // and 3,725 give 62:05.
    const auto whole = static_cast<long long>(seconds);
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld", whole / 60, whole % 60);
    return text;
}

std::string sampling(const pc::Machine& machine) {
    // Half the divisor is added before dividing, which rounds to the nearest hundredth instead of
    // down.
    const std::uint32_t divisor = machine.pit.period_cycles();
    // Hundredths of a hertz, rounded, in integers.
    const std::uint64_t centi_hz = (std::uint64_t{pc::k_timer_input_hz} * 100 + divisor / 2) / divisor;
    char text[64];
    std::snprintf(text, sizeof text, "divisor %u = %llu.%02llu Hz", divisor,
                  static_cast<unsigned long long>(centi_hz / 100),
                  static_cast<unsigned long long>(centi_hz % 100));
    return text;
}

std::string source_part(const SourceStatus& source) {
    std::string text = source.name;
    if (source.position_seconds) {
        text += " " + minutes_seconds(*source.position_seconds);
        // The length appears only behind a position; without one it is not shown.
        if (source.length_seconds) text += "/" + minutes_seconds(*source.length_seconds);
    }
    if (source.ppm) {
        char ppm[32];
        std::snprintf(ppm, sizeof ppm, " | ppm %+.2f", *source.ppm);
        text += ppm;
    }
    return text;
}

}  // namespace

std::string status_line(const pc::Machine& machine, const PacerStatus& status) {
    const velmoranth::ProgramState& program = velmoranth::state;
    std::string line = program.receiving != 0 ? "receiving" : "stopped";
    line += " | " + sampling(machine);
    line += " | " + std::to_string(program.lines_per_row) +
            (program.lines_per_row == 1 ? " line/row" : " lines/row");
    line += " | " + source_part(status.source);
    // The cast truncates, so a lateness of 1.9 ms is shown as 1.
    const auto late_ms = std::chrono::duration_cast<std::chrono::milliseconds>(status.late_recent_max);
    line += " | late " + std::to_string(late_ms.count()) + " ms";
    // A count of 0 is still shown; the part is missing only when the source gives no count.
    if (status.source.overruns) line += " | overruns " + std::to_string(*status.source.overruns);
    if (!status.source.failure.empty()) line += " | " + one_line(status.source.failure);
    return line;
}

}  // namespace host
