// The whole program on a fresh PC whose current directory is a temporary
// one, for the save and load commands: picture files in and out, graphics
// memory filled and compared.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "control/start_up.h"
#include "files/picture_buffer.h"
#include "platform/pc/machine.h"
#include "receiver/program_state.h"
#include "support/idle_script.h"
#include "support/runner.h"

namespace picture_test {

// A byte for every offset of the plane, different enough from its
// neighbours and from the bytes 80 or 960 away that a capture from the
// wrong place cannot match.
inline std::uint8_t pattern(std::uint16_t offset, std::uint8_t seed) {
    return static_cast<std::uint8_t>((offset * 2'654'435'761U + seed * 40'503U) >> 24);
}

inline std::vector<std::uint8_t> template_file_bytes() {
    return {velmoranth::k_header_template.begin(), velmoranth::k_header_template.end()};
}

class PictureFixture : public testing::Test {
protected:
    // The whole program from its start, both records at their initial
    // values, the current directory a fresh temporary one.
    void SetUp() override {
        use_drive(dir.path());
        velmoranth::state = {};
        velmoranth::picture = {};
        script.keys("\r");  // past the title
    }
    // A fresh PC whose drive is `root` in place of the temporary directory.
    void use_drive(const std::filesystem::path& root) {
        pc::MachineConfig config;
        config.dos.current_directory = root;
        machine_ = std::make_unique<pc::Machine>(config);
        pc::set_current_machine(machine_.get());
        machine_->set_idle_driver(&script);
    }
    void TearDown() override { pc::set_current_machine(nullptr); }

    pc::Machine& machine() { return *machine_; }

    // A file command and its name. The name is typed at the prompt's own
    // read, after the flush that comes before it.
    void file_command(char key, const std::string& name) {
        script.keys(std::string(1, key));
        script.keys(name + "\r");
    }
    void save(const std::string& name) { file_command('w', name); }
    void load(const std::string& name) { file_command('r', name); }

    // Every plane of graphics memory set to pattern(offset, seed), as if
    // the picture had been received in colours 0 and 15.
    void fill_vram_at_idle(std::uint8_t seed) {
        script.at_idle([seed](pc::Machine& machine) {
            for (std::size_t plane = 0; plane < 4; ++plane) {
                auto& bytes = machine.ega.memory.plane(plane);
                for (std::size_t at = 0; at < bytes.size(); ++at) {
                    bytes[at] = pattern(static_cast<std::uint16_t>(at), seed);
                }
            }
        });
    }

    void write_file(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
        std::ofstream out(dir / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    std::vector<std::uint8_t> read_file(const std::string& name) const {
        return test_support::read_bytes(dir / name);
    }

    // The run ends at the command loop's next poll once the script is done.
    void run_to_command_loop() {
        const pc::Machine::RunResult result = machine_->run(&velmoranth::start_up);
        ASSERT_EQ(result.ended, pc::Machine::Ended::stopped) << "the program ended by itself";
    }

    // After either command: graphics mode 16, plot_tick idle in vector 8,
    // channel 0 at timer_divisor, the two colours applied, no file open.
    void expect_receiving_screen() {
        EXPECT_EQ(machine().ega.mode(), pc::VideoMode::ega_640x350);
        EXPECT_EQ(machine().vector_name(machine().memory.vector(8)), "plot_tick");
        EXPECT_EQ(machine().pit.state().divisor_in_force, velmoranth::state.timer_divisor);
        EXPECT_EQ(machine().ega.attribute.registers().palette[0], velmoranth::state.palette_zero);
        EXPECT_EQ(machine().ega.attribute.registers().colour_plane_enable,
                  velmoranth::state.plane_enable);
        EXPECT_TRUE(machine().ega.attribute.display_enabled());
        EXPECT_EQ(velmoranth::state.receiving, 0);
        EXPECT_EQ(machine().dos.files.open_count(), 0);
    }

    // Graphics memory from offset 0 shows `image` in colours 0 and 15 (the
    // same byte in every plane); the first byte is compared under `first_mask`.
    void expect_screen_shows(const std::uint8_t* image, std::uint8_t first_mask = 0xFF) {
        for (std::size_t plane = 0; plane < 4; ++plane) {
            const auto& bytes = machine().ega.memory.plane(plane);
            ASSERT_EQ(bytes[0], image[0] & first_mask) << "plane " << plane;
            for (std::size_t at = 1; at < velmoranth::k_image_bytes; ++at) {
                ASSERT_EQ(bytes[at], image[at]) << "plane " << plane << " offset " << at;
            }
        }
    }

    // The text screen's characters, row after row, so that a line that
    // wraps reads on.
    static std::string screen_characters(const pc::Machine& machine) {
        std::string characters;
        for (std::size_t at = 0; at < pc::k_text_screen_bytes; at += 2) {
            characters.push_back(static_cast<char>(machine.text.bytes()[at]));
        }
        return characters;
    }

    test_support::TempDir dir;
    test_support::IdleScript script;

private:
    std::unique_ptr<pc::Machine> machine_;
};

}  // namespace picture_test
