// One headless run of the velmoranth binary under a keyboard script, with
// its dumps read back.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "receiver/program_state.h"
#include "support/runner.h"

namespace control_tests {

// The record from state.bin, field by field in the packed order.
inline velmoranth::ProgramState unpack_state(const std::vector<std::uint8_t>& bytes) {
    // Reading past the end would throw anyway, but a record that is too long would otherwise be
    // unpacked without notice.
    if (bytes.size() != velmoranth::k_program_state_bytes) throw std::runtime_error("state.bin has the wrong size");
    std::size_t at = 0;
    const auto byte = [&] { return bytes.at(at++); };
    const auto word = [&] {
        // The low byte is taken in a statement of its own because C++ doesn't fix the order in
        // which the operands of | are evaluated. The bytes A4 03 give 0x03A4, which is 932.
        const std::uint8_t low = byte();
        return static_cast<std::uint16_t>(low | byte() << 8);
    };
    velmoranth::ProgramState s;
    // Each read moves the shared position on, so the order of these lines is the file format. They
    // take 50 bytes in all, 18 of them for the display mode block. Swapping two fields of equal
    // width would pass the size check and still give wrong values.
    s.palette_zero = byte();
    s.plane_enable = byte();
    platform::DisplayModeBlock& b = s.display_mode_block;
    b.info_level = byte();
    b.reserved_1 = byte();
    b.data_length = word();
    b.flags = word();
    b.mode = byte();
    b.reserved_2 = byte();
    b.colours = word();
    b.width_pixels = word();
    b.height_pixels = word();
    b.columns = word();
    b.rows = word();
    s.cursor_row = byte();
    s.cursor_col = byte();
    s.miss_count = byte();
    s.match_count = byte();
    s.row_repeat = byte();
    s.row_bytes = word();
    s.skip_count = word();
    s.lines_per_row = byte();
    s.home_offset = word();
    s.home_divisor = word();
    s.display_start = word();
    s.timer_divisor = word();
    s.exiting = byte();
    s.receiving = byte();
    // The segment comes first here, the reverse of how the processor stores a far pointer in
    // memory.
    s.saved_timer_vector.segment = word();
    s.saved_timer_vector.offset = word();
    s.write_offset = word();
    s.write_segment = word();
    s.sample_value = byte();
    s.pixel_mask = byte();
    return s;
}

// The script may name "{dumps}/NAME" in dump lines and "{dir}" for the
// emulated current directory; both lie in the run's own temporary
// directory.
class ScriptedRun {
public:
    // The whole run takes place in the constructor, so the accessors below read finished results.
    // The script is taken by value because its placeholders are replaced in place.
    explicit ScriptedRun(std::string script, std::vector<std::string> options = {}) {
        std::filesystem::create_directories(temp_ / "dir");
        replace_all(script, "{dumps}", (temp_ / "dumps").string());
        replace_all(script, "{dir}", (temp_ / "dir").string());
        const std::filesystem::path script_file = temp_ / "script.txt";
        // The unnamed stream is closed at the end of this statement, so the script is complete on
        // disk before the program starts.
        std::ofstream(script_file, std::ios::binary) << script;
        std::vector<std::string> args = {"--display", "headless", "--script", script_file.string(),
                                         "--dump", (temp_ / "end").string(),
                                         "--dir", (temp_ / "dir").string()};
        args.insert(args.end(), options.begin(), options.end());
        process_ = test_support::run_velmoranth(args);
        // The final dump exists only once the program has run, so this must follow the call above.
        // The exit status isn't checked here; a test that cares looks at process().
        end_ = test_support::read_dump(temp_ / "end");
    }

    const test_support::RunResult& process() const { return process_; }
    const test_support::Dump& dump() const { return end_; }
    velmoranth::ProgramState state() const { return unpack_state(end_.state); }
    const nlohmann::json& machine() const { return end_.machine; }
    // The dump a "dump {dumps}/NAME" line wrote.
    test_support::Dump dump_named(const std::string& name) const {
        return test_support::read_dump(temp_ / "dumps" / name);
    }
    std::filesystem::path dir() const { return temp_ / "dir"; }

private:
    static void replace_all(std::string& text, std::string_view from, const std::string& to) {
        // The search resumes behind the inserted text, so a path that itself contains the
        // placeholder can't loop forever. With an 8-character path put in at 0, the next search
        // starts at 8. The placeholder must not be empty.
        for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
            text.replace(at, from.size(), to);
        }
    }

    test_support::TempDir temp_;
    test_support::RunResult process_;
    test_support::Dump end_;
};

// A --signal bits file: `count` reads of the game port, each `value`.
inline void write_signal(const std::filesystem::path& file, std::size_t count, std::uint8_t value) {
    // Parentheses pick the constructor that repeats one character; braces would ask for a list of
    // characters. A count of 0 gives an empty file.
    const std::string bytes(count, static_cast<char>(value));
    std::ofstream(file, std::ios::binary) << bytes;
}

}  // namespace control_tests
