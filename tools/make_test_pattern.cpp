// Writes a test chart as a bits: signal file for the runner's --signal
// option: one byte for each timer tick at the receiver's start rate
// (1,193,182 / 932 ticks a second), bit 7 the picture bit, 640 samples a
// line, two lines a second: 440 lines, 220 seconds of reception.
//
// The chart: a grid, a family of slanted lines, a row of bars of growing
// width and a solid band, inside a border, after a few phasing lines.
#include <cstdint>
#include <fstream>
#include <iostream>
#include <string_view>
#include <vector>

namespace {

constexpr int k_samples_per_line = 640;
constexpr int k_lines = 420;
constexpr int k_phasing_lines = 20;
constexpr std::uint8_t k_ink = 0x80;

// Phasing: a short mark at the line's start and blank elsewhere, as a
// transmission sends before its chart.
bool phasing_ink(int x) { return x < 24; }

bool chart_ink(int x, int line) {
    const bool border = x < 3 || x >= k_samples_per_line - 3 || line < 3 || line >= k_lines - 3;
    const bool grid = x % 80 == 40 || line % 50 == 25;
    const bool slant = (x + 2 * line) % 160 < 3;
    // Bars of width 2, 4, ... 16 pixels between lines 60 and 140.
    const int bar = (x - 80) / 40;
    const bool bars =
        line >= 60 && line < 140 && x >= 80 && bar < 8 && (x - 80) % 40 < 2 * (bar + 1);
    const bool band = line >= 200 && line < 230 && x >= 120 && x < 520;
    return border || grid || slant || bars || band;
}

}  // namespace

constexpr std::string_view k_usage =
    "usage: make_test_pattern OUTPUT.bits\n"
    "Writes a test chart for --signal bits:OUTPUT.bits: one byte a timer tick at the\n"
    "receiver's start rate, bit 7 the picture bit; 440 lines, 220 s of reception.\n";

int main(int argc, char** argv) {
    const std::string_view first = argc > 1 ? argv[1] : "";
    if (argc == 2 && (first == "--help" || first == "-h")) {
        std::cout << k_usage;
        return 0;
    }
    // A name that starts with '-' is an option mistyped, not a file to write.
    if (argc != 2 || first.starts_with('-')) {
        if (first.starts_with('-')) std::cerr << "make_test_pattern: unknown option " << first << "\n";
        std::cerr << k_usage;
        return 2;
    }
    std::vector<std::uint8_t> samples;
    samples.reserve(static_cast<std::size_t>(k_lines + k_phasing_lines) * k_samples_per_line);
    for (int line = 0; line < k_phasing_lines; ++line) {
        for (int x = 0; x < k_samples_per_line; ++x)
            samples.push_back(phasing_ink(x) ? k_ink : 0x00);
    }
    for (int line = 0; line < k_lines; ++line) {
        for (int x = 0; x < k_samples_per_line; ++x)
            samples.push_back(chart_ink(x, line) ? k_ink : 0x00);
    }

    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(samples.data()),
              static_cast<std::streamsize>(samples.size()));
    out.close();
    if (!out) {
        std::cerr << "make_test_pattern: cannot write " << argv[1] << "\n";
        return 1;
    }
    return 0;
}
