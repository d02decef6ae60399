/*
 * Builds the status line by appending each piece to one string, and can break that line in two for
 * a narrow display. The values come from the machine's timer and vectors, the pacer's report and
 * the program's global state, which is not passed in. Optional values of the source bring their
 * own separator, so an unset one leaves no gap.
 */
#include "host/screen/status_line.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string_view>

#include "host/cli/in_quotes.h"
#include "receiver/program_state.h"

namespace host {

namespace {

// Numbers go in with to_chars: the line is made ten times a second, and
// a dozen formatted pieces, each its own string, cost more than
// everything else the strip does.
void append_number(std::string& out, std::uint64_t value, std::size_t digits = 1) {
    // The largest 64-bit value has 20 digits, so to_chars always fits. It writes no terminator,
    // hence the length taken from its end pointer.
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    const auto length = static_cast<std::size_t>(end - text);
    // Pads on the left and never cuts: with two digits 5 becomes 05, while 125 stays 125.
    if (length < digits) out.append(digits - length, '0');
    out.append(text, length);
}

void append_minutes_seconds(std::string& out, double seconds) {
    // A negative time counts as 0, as converting it to unsigned would be undefined. Fractions are
    // dropped, and minutes run on past an hour: 3,725.9 seconds show as 62:05.
    const auto whole = static_cast<std::uint64_t>(std::max(0.0, seconds));
    append_number(out, whole / 60, 2);
    out += ':';
    append_number(out, whole % 60, 2);
}

void append_sampling(std::string& out, const pc::Machine& machine) {
    const std::uint32_t divisor = machine.pit.period_cycles();
    // Hundredths of a hertz, rounded, in integers.
    const std::uint64_t centi_hz = (std::uint64_t{pc::k_timer_input_hz} * 100 + divisor / 2) / divisor;
    out += "divisor ";
    append_number(out, divisor);
    out += " = ";
    append_number(out, centi_hz / 100);
    out += '.';
    // The two digits matter: 128,005 hundredths must read 1280.05, not 1280.5.
    append_number(out, centi_hz % 100, 2);
    out += " Hz";
}

void append_source(std::string& out, const SourceStatus& source) {
    out += source.name;
    // An ended source shows neither position nor length, even if both are set.
    if (source.ended) {
        out += " ended";
    } else if (source.position_seconds) {
        out += ' ';
        append_minutes_seconds(out, *source.position_seconds);
        if (source.length_seconds) {
            out += '/';
            append_minutes_seconds(out, *source.length_seconds);
        }
    }
    if (source.ppm) {
        char ppm[32];
        std::snprintf(ppm, sizeof ppm, " | ppm %+.2f", *source.ppm);
        out += ppm;
    }
    if (source.lines_per_minute) {
        char rate[48];
        std::snprintf(rate, sizeof rate, " | %g lpm", *source.lines_per_minute);
        out += rate;
        // The IOC is shown only together with a line rate; set alone, it is left out.
        if (source.ioc) {
            out += " IOC ";
            append_number(out, *source.ioc);
        }
    }
    if (source.offset_hz) {
        char offset[32];
        std::snprintf(offset, sizeof offset, " | offset %+.0f Hz", *source.offset_hz);
        out += offset;
    }
    if (source.carrier_hz) {
        char carrier[40];
        std::snprintf(carrier, sizeof carrier, " | carrier %.0f Hz notched", *source.carrier_hz);
        out += carrier;
    }
}

// The program's own state: receiving, its start detector armed and
// waiting for a start, or stopped.
const char* reception_state(const pc::Machine& machine) {
    if (velmoranth::state.receiving != 0) return "receiving | ";
    // Vector 8 is the PC's timer interrupt, so the name of its handler tells whether the start
    // detector is running. This is asked only when the program is not receiving.
    const std::string handler = machine.vector_name(machine.memory.vector(8));
    return handler == "count_tick_a" || handler == "count_tick_b" ? "armed | " : "stopped | ";
}

}  // namespace

std::string status_line(const pc::Machine& machine, const PacerStatus& status) {
    const velmoranth::ProgramState& program = velmoranth::state;
    std::string line;
    line.reserve(128);
    line += reception_state(machine);
    append_sampling(line, machine);
    line += " | ";
    append_number(line, program.lines_per_row);
    line += program.lines_per_row == 1 ? " line/row | " : " lines/row | ";
    append_source(line, status.source);
    line += " | late ";
    const auto late_ms = std::chrono::duration_cast<std::chrono::milliseconds>(status.late_recent_max);
    // The clamp comes before the cast, since a negative lateness would turn into a huge unsigned
    // number.
    append_number(line, static_cast<std::uint64_t>(std::max<std::int64_t>(0, late_ms.count())));
    line += " ms";
    if (status.source.overruns) {
        line += " | overruns ";
        append_number(line, *status.source.overruns);
    }
    if (!status.source.failure.empty()) line += " | " + one_line(status.source.failure);
    return line;
}

std::array<std::string, 2> split_status_line(const std::string& line, std::size_t fit) {
    if (line.size() <= fit) return {line, ""};
    constexpr std::string_view k_between = " | ";
    // The search allows a separator starting exactly at fit, which leaves a first half of fit
    // characters. With fit 12, "receiving | divisor 932" breaks at 9 into "receiving" and "divisor
    // 932".
    const std::size_t at = line.rfind(k_between, fit);
    // A separator at 0 would leave the first half empty, so it is treated like none at all and the
    // text is cut at fit.
    if (at == std::string::npos || at == 0) return {line.substr(0, fit), line.substr(fit)};
    return {line.substr(0, at), line.substr(at + k_between.size())};
}

}  // namespace host
