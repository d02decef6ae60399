// The whole program for a long stretch of virtual time, played by a careless
// operator: random keys now and then and a random signal on the game port.
// After every tick the receiver's record must hold what holds between ticks,
// and every tick must have been acknowledged. Key e ends the program; the
// run goes on with the program started again on a fresh PC.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "control/start_up.h"
#include "files/picture_buffer.h"
#include "platform/pc/machine.h"
#include "receiver/program_state.h"
#include "signals/sources/signal_source.h"
#include "support/idle_script.h"
#include "support/runner.h"
#include "system/program_fixture.h"

namespace {

using velmoranth::state;

constexpr std::uint64_t k_seed = 20'261'220;
constexpr std::uint64_t k_ticks = 10'000'000;

// Stretches of one level or of noise, of random lengths: long set
// stretches and short clear windows come often enough for the start
// detector to finish both of its phases.
class RandomSignal final : public signals::SignalSource {
public:
    explicit RandomSignal(std::uint64_t seed) : random_(seed) {}

    std::uint8_t port_value(pc::Cycles) override {
        if (left_ == 0) next_stretch();
        --left_;
        const bool set = noise_ ? chance(set_per_mille_) : level_;
        return set ? 0xFF : 0x7F;
    }

private:
    bool chance(unsigned per_mille) { return random_() % 1000 < per_mille; }

    void next_stretch() {
        const std::uint64_t kind = random_() % 3;
        noise_ = kind == 2;
        level_ = kind == 0;
        set_per_mille_ = static_cast<unsigned>(random_() % 1001);
        left_ = 1 + random_() % (noise_ ? 2000 : 400);
    }

    std::mt19937_64 random_;
    std::uint64_t left_ = 0;
    bool noise_ = false;
    bool level_ = false;
    unsigned set_per_mille_ = 0;
};

// What the operator types: mostly the sixteen commands, also other
// characters, Enter, and cursor and function keys (0, then the scan code:
// arrows, Home, End, PgUp, PgDn, Ins, Del, F1-F12, Ctrl-F1-F10, which
// include the codes of some command letters). Never Ctrl-C.
class Operator {
public:
    explicit Operator(std::uint64_t seed) : random_(seed) {}

    std::string any_key() {
        static constexpr char k_commands[] = "gbeducsflmkawrxz";
        static constexpr char k_others[] = "GBEAWRhijnopqtvy0123456789 ,.-/\x1B\t\b";
        static constexpr std::uint8_t k_scan_codes[] = {
            0x48, 0x50, 0x4B, 0x4D, 0x47, 0x4F, 0x49, 0x51, 0x52, 0x53, 0x3B, 0x3C, 0x3D,
            0x3E, 0x3F, 0x40, 0x41, 0x42, 0x43, 0x44, 0x85, 0x86, 0x5E, 0x5F, 0x60, 0x61,
            0x62, 0x63, 0x64, 0x65, 0x66, 0x67};
        const std::uint64_t kind = random_() % 20;
        if (kind < 13) {
            // The file commands and the exit cost the most virtual and host
            // time; they come a quarter as often as the others.
            char key = pick(k_commands);
            if ((key == 'w' || key == 'r' || key == 'e') && random_() % 4 != 0) key = 'g';
            return std::string(1, key);
        }
        if (kind < 16) return std::string(1, pick(k_others));
        if (kind < 17) return "\r";
        return std::string(1, '\0') + static_cast<char>(k_scan_codes[random_() % std::size(k_scan_codes)]);
    }

    // A name for the file prompt: files that exist, names DOS refuses or
    // cannot find, no name at all, one cut to 12 characters.
    std::string file_name() {
        static const char* const k_names[] = {
            "A.PIC", "B.PIC", "RAW.PIC", "SHORT.PIC", "NONE.PIC", "", "LONGERNAME12.PIC",
            "NODIR\\X.PIC", "CON", "*.PIC"};
        return k_names[random_() % std::size(k_names)];
    }

    bool one_in(std::uint64_t n) { return random_() % n == 0; }

private:
    template <std::size_t N>
    char pick(const char (&characters)[N]) {
        return characters[random_() % (N - 1)];
    }

    std::mt19937_64 random_;
};

std::string describe_state() {
    std::ostringstream out;
    out << "lines_per_row " << int{state.lines_per_row} << ", row_bytes " << state.row_bytes
        << ", row_repeat " << int{state.row_repeat} << ", skip_count " << state.skip_count
        << ", pixel_mask 0x" << std::hex << int{state.pixel_mask} << ", write_offset 0x"
        << state.write_offset << ", write_segment 0x" << state.write_segment << std::dec
        << ", receiving " << int{state.receiving} << ", exiting " << int{state.exiting}
        << ", sample_value " << int{state.sample_value} << ", timer_divisor "
        << state.timer_divisor << ", match_count " << int{state.match_count} << ", miss_count "
        << int{state.miss_count};
    return out.str();
}

// The long run's idle driver: one timer interrupt at each idle point of
// the receiving screen, keys now and then; in text mode (the title, the
// file prompt, a failure notice) the answer the program waits for.
class CarelessOperator final : public pc::IdleDriver {
public:
    CarelessOperator(std::uint64_t seed, std::uint64_t ticks_before)
        : operator_(seed), ticks_before_(ticks_before) {}

    void idle_point(pc::Machine& machine) override {
        check_between_ticks(machine);
        if (machine.ega.mode() == pc::VideoMode::text_80x25) {
            // The title, the file prompt and a failure notice each take
            // one answer.
            if (++text_mode_answers_ > 3) fail(machine, "text mode does not end");
            machine.keyboard.type(name_due_ ? operator_.file_name() + "\r" : "\r");
            name_due_ = false;
            return;
        }
        text_mode_answers_ = 0;
        if (total_ticks(machine) >= k_ticks) throw pc::MachineStopped{};
        if (operator_.one_in(1500)) type(machine, operator_.any_key());
        note_handler(machine);
        break_a_hopeless_wait(machine);
        ++*handler_ticks_;
        machine.deliver_timer_interrupt();
        check_between_ticks(machine);
    }

    std::uint64_t total_ticks(const pc::Machine& machine) const {
        return ticks_before_ + machine.ticks();
    }
    const std::string& failure() const { return failure_; }
    // Over all runs, so that the run can show that every handler had its share.
    inline static std::map<std::string, std::uint64_t> ticks_by_handler;
    std::uint64_t keys_typed() const { return keys_typed_; }

private:
    void type(pc::Machine& machine, const std::string& keys) {
        machine.keyboard.type(keys);
        ++keys_typed_;
        if (keys == "w" || keys == "r") name_due_ = true;
    }

    // Looked up by name only when vector 8 changes: the name is a string.
    void note_handler(const pc::Machine& machine) {
        const platform::FarPtr vector = machine.memory.vector(8);
        if (handler_ticks_ != nullptr && vector == vector8_) return;
        vector8_ = vector;
        handler_ = machine.vector_name(vector);
        handler_ticks_ = &ticks_by_handler[handler_];
    }

    // The second phase of key a ends only on the signal or Ctrl-Break.
    void break_a_hopeless_wait(pc::Machine& machine) {
        if (handler_ != "count_tick_b") {
            phase_2_ticks_ = 0;
        } else if (++phase_2_ticks_ == 100'000) {
            machine.bios.ctrl_break();
        }
    }

    void fail(const pc::Machine& machine, const std::string& what) {
        std::ostringstream out;
        out << what << " at tick " << total_ticks(machine) << " (seed " << k_seed
            << "): " << describe_state() << ", vector 8 "
            << machine.vector_name(machine.memory.vector(8)) << ", eoi "
            << machine.pic.state().eoi_count << " of " << machine.ticks() << " ticks";
        failure_ = out.str();
        throw pc::MachineStopped{};
    }

    void check_between_ticks(const pc::Machine& machine) {
        if (state.lines_per_row < 1 || state.lines_per_row > 5) fail(machine, "lines_per_row");
        if (state.row_bytes > 80) fail(machine, "row_bytes");
        if (state.skip_count >= 1100) fail(machine, "skip_count");
        if (state.receiving > 1 || state.exiting > 1) fail(machine, "receiving or exiting");
        if (state.sample_value != 0x00 && state.sample_value != 0xFF) fail(machine, "sample_value");
        check_pixel_mask(machine);
        check_write_position(machine);
        if (machine.pic.state().eoi_count != machine.ticks()) fail(machine, "a tick not acknowledged");
    }

    // Until the first byte is complete the mask runs 0x7F, 0x3F, ... 0x01;
    // from then on it holds a single bit.
    void check_pixel_mask(const pc::Machine& machine) {
        const std::uint8_t mask = state.pixel_mask;
        if (std::has_single_bit(mask) && mask != 0x01) first_byte_done_ = true;
        const bool start_mask = mask != 0 && mask <= 0x7F && (mask & (mask + 1)) == 0;
        if (first_byte_done_ ? !std::has_single_bit(mask) : !start_mask) fail(machine, "pixel_mask");
    }

    // The plotter writes segment A000, the plane, at a 16-bit offset that
    // one tick moves on by one byte and back by a line at most; only a
    // clear puts it back home.
    void check_write_position(const pc::Machine& machine) {
        if (state.write_segment != 0xA000 || state.home_offset != 0 || state.home_divisor != 932) {
            fail(machine, "write_segment, home_offset or home_divisor changed");
        }
        const auto moved = static_cast<std::uint16_t>(state.write_offset - last_write_offset_);
        const bool one_tick = moved == 0 || moved == 1 || moved == 0xFFB0 || moved == 0xFFB1;
        const bool cleared = state.write_offset == state.home_offset ||
                             state.write_offset == state.home_offset + 1;
        if (!one_tick && !cleared) fail(machine, "write_offset jumped");
        last_write_offset_ = state.write_offset;
    }

    Operator operator_;
    std::uint64_t ticks_before_ = 0;
    std::uint64_t keys_typed_ = 0;
    std::uint64_t phase_2_ticks_ = 0;
    int text_mode_answers_ = 0;
    platform::FarPtr vector8_;
    std::string handler_;
    std::uint64_t* handler_ticks_ = nullptr;
    std::uint16_t last_write_offset_ = 0;
    bool first_byte_done_ = false;
    bool name_due_ = false;
    std::string failure_;
};

void write_bytes(const std::filesystem::path& path, std::size_t count, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::string bytes(count, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random());
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(LongRun, RandomKeysAndSignalKeepTheInvariantsForTenMillionTicks) {
    std::printf("long run: seed %llu, %llu ticks\n", static_cast<unsigned long long>(k_seed),
                static_cast<unsigned long long>(k_ticks));
    const test_support::TempDir dir;
    write_bytes(dir / "RAW.PIC", velmoranth::k_picture_file_bytes, k_seed);
    write_bytes(dir / "SHORT.PIC", 100, k_seed + 1);

    RandomSignal signal(k_seed);
    std::uint64_t ticks = 0;
    std::uint64_t keys = 0;
    int runs = 0;
    for (;;) {
        pc::MachineConfig config;
        config.dos.current_directory = dir.path();
        const auto machine = std::make_unique<pc::Machine>(config);
        machine->game_port.connect(&signal);
        CarelessOperator driver(k_seed + static_cast<std::uint64_t>(runs), ticks);
        machine->set_idle_driver(&driver);
        state = {};
        velmoranth::picture = {};
        const pc::Machine::RunResult result = machine->run(&velmoranth::start_up);
        ++runs;
        ticks = driver.total_ticks(*machine);
        keys += driver.keys_typed();
        ASSERT_EQ(driver.failure(), "");
        if (result.ended == pc::Machine::Ended::stopped) break;
        ASSERT_EQ(result.exit_code, 0) << "run " << runs;
        ASSERT_EQ(machine->dos.files.open_count(), 0) << "run " << runs;
    }
    std::printf("long run: %llu ticks, %llu keys, %d runs of the program\n",
                static_cast<unsigned long long>(ticks), static_cast<unsigned long long>(keys), runs);
    for (const auto& [handler, count] : CarelessOperator::ticks_by_handler) {
        std::printf("  %s: %llu ticks\n", handler.c_str(), static_cast<unsigned long long>(count));
    }
    EXPECT_GE(ticks, k_ticks);
    EXPECT_GT(runs, 1) << "key e never came: the random keys are not random enough";
}

// A day of virtual time at the start divisor: the program's own handler
// receives exactly floor(86,400 x 1,193,182 / 932) ticks, and the clock it
// sets on exit from the real-time clock has run the same day.
class DayOfTicks : public control_tests::ProgramFixture {};

TEST_F(DayOfTicks, AtTheStartDivisorIsExact) {
    constexpr std::uint64_t k_day_cycles = std::uint64_t{86'400} * pc::k_timer_input_hz;
    constexpr std::uint64_t k_day_ticks = k_day_cycles / 932;
    static_assert(k_day_ticks == 110'612'580);
    pc::MachineConfig config;
    config.rtc_start_seconds = 10 * 3600;
    boot(config);

    pc::Cycles start = 0;
    std::uint64_t ticks_at_start = 0;
    script.keys("\r");
    script.keys("g");
    script.at_idle([&](pc::Machine& machine) {
        start = machine.now();
        ticks_at_start = machine.ticks();
    });
    script.wait(k_day_ticks);
    script.at_idle([&](pc::Machine& machine) {
        EXPECT_EQ(machine.vector_name(machine.memory.vector(8)), "plot_tick");
        EXPECT_EQ(machine.ticks() - ticks_at_start, k_day_ticks);
        EXPECT_EQ(machine.pic.state().eoi_count, machine.ticks());
        // The tick in progress would end past the day.
        EXPECT_LE(machine.now() - start, k_day_cycles);
        EXPECT_GT(machine.next_tick_due() - start, k_day_cycles);
    });
    script.keys("e");
    const pc::Machine::RunResult result = run_program();

    ASSERT_EQ(result.ended, pc::Machine::Ended::exit);
    // The plotter stopped by itself at the end of the plane long before.
    EXPECT_EQ(state.receiving, 0);
    const std::uint64_t seconds =
        (config.rtc_start_seconds + machine().now() / pc::k_timer_input_hz) % 86'400;
    EXPECT_EQ(machine().dos.time_hundredths(), seconds * 100);
}

}  // namespace
