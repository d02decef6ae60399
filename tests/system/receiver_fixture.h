// A PC in graphics mode 16 with a test signal on its game port, for the
// receiver's timer handlers and the operations around them.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/pc/machine.h"
#include "platform/platform.h"
#include "receiver/program_state.h"
#include "signals/sources/signal_source.h"

namespace receiver_test {

// The input bit as a function of the read's number (0 for the first read
// of port 0x201). The other bits read as an idle game port does, all 1, so
// that only bit 7 can carry the signal.
class SampleSource final : public signals::SignalSource {
public:
    using Level = std::function<bool(std::uint64_t read)>;

    explicit SampleSource(Level level) : level_(std::move(level)) {}
    void set_level(Level level) {
        level_ = std::move(level);
        reads_ = 0;
    }
    std::uint8_t port_value(pc::Cycles) override { return level_(reads_++) ? 0xFF : 0x7F; }
    std::uint64_t reads() const { return reads_; }

private:
    Level level_;
    std::uint64_t reads_ = 0;
};

inline SampleSource::Level constant(bool set) {
    return [set](std::uint64_t) { return set; };
}

// Stretches of samples at one level, one after another; clear after them.
struct Run {
    std::uint64_t samples = 0;
    bool set = false;
};
inline SampleSource::Level runs(std::vector<Run> stretches) {
    return [stretches = std::move(stretches)](std::uint64_t read) {
        for (const Run& run : stretches) {
            if (read < run.samples) return run.set;
            read -= run.samples;
        }
        return false;
    };
}

class ReceiverTest : public ::testing::Test {
protected:
    ReceiverTest() {
        pc::set_current_machine(&machine);
        velmoranth::state = {};
        machine.bios.set_video_mode(pc::VideoMode::ega_640x350);
        machine.game_port.connect(&source);
    }
    ~ReceiverTest() override {
        machine.game_port.connect(nullptr);
        pc::set_current_machine(nullptr);
    }

    // One timer interrupt; every one of them must be acknowledged once.
    void tick() {
        const std::uint64_t eoi_before = machine.pic.state().eoi_count;
        machine.deliver_timer_interrupt();
        ASSERT_EQ(machine.pic.state().eoi_count, eoi_before + 1) << "tick " << machine.ticks();
    }
    void ticks(std::uint64_t count) {
        for (std::uint64_t i = 0; i < count && !HasFatalFailure(); ++i) tick();
    }

    // The byte at `offset` as the four planes hold it; the receiver only
    // ever writes colours 0 and 15, so the planes must agree.
    std::uint8_t vram(std::uint16_t offset) const {
        const std::uint8_t byte = machine.ega.memory.plane(0)[offset];
        for (std::size_t plane = 1; plane < 4; ++plane) {
            EXPECT_EQ(machine.ega.memory.plane(plane)[offset], byte)
                << "plane " << plane << " at offset " << offset;
        }
        return byte;
    }
    std::vector<std::uint8_t> vram_range(std::uint16_t offset, std::size_t count) const {
        std::vector<std::uint8_t> bytes;
        for (std::size_t i = 0; i < count; ++i) {
            bytes.push_back(vram(static_cast<std::uint16_t>(offset + i)));
        }
        return bytes;
    }
    void fill_vram(std::uint16_t offset, std::size_t count, std::uint8_t value) {
        for (std::size_t plane = 0; plane < 4; ++plane) {
            for (std::size_t i = 0; i < count; ++i) {
                machine.ega.memory.plane(plane)[static_cast<std::uint16_t>(offset + i)] = value;
            }
        }
    }

    std::string vector8() const { return machine.vector_name(machine.memory.vector(8)); }

    SampleSource source{constant(false)};
    pc::Machine machine{pc::MachineConfig{}};
};

}  // namespace receiver_test
