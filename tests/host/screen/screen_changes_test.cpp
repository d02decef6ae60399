#include "host/screen/screen_changes.h"

#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <vector>

namespace host {
namespace {

std::vector<int> lines(int first, int count) {
    std::vector<int> all(static_cast<std::size_t>(count));
    std::iota(all.begin(), all.end(), first);
    return all;
}

class ScreenChangesTest : public testing::Test {
protected:
    void SetUp() override { machine->ega.set_mode(pc::VideoMode::ega_640x350); }

    void start_address(std::uint16_t address) {
        machine->ega.write_port(0x3D4, 0x0C);
        machine->ega.write_port(0x3D5, static_cast<std::uint8_t>(address >> 8));
        machine->ega.write_port(0x3D4, 0x0D);
        machine->ega.write_port(0x3D5, static_cast<std::uint8_t>(address));
    }
    // A byte in all four planes, through the adapter as the program writes.
    void write(std::uint16_t offset, std::uint8_t value) { machine->ega.write_memory(offset, value); }
    std::vector<int> changed(bool cursor_shown = false) {
        return changes.since_shown(*machine, cursor_shown);
    }

    std::unique_ptr<pc::Machine> machine = std::make_unique<pc::Machine>(pc::MachineConfig{});
    ScreenChanges changes;
};

TEST_F(ScreenChangesTest, GraphicsLinesThatLookDifferentAndNoOthers) {
    EXPECT_EQ(changed(), lines(0, pc::k_screen_height));  // nothing shown yet
    EXPECT_EQ(changed(), std::vector<int>{});

    write(5 * 80 + 7, 0x81);
    write(9 * 80 + 79, 0x01);
    EXPECT_EQ(changed(), (std::vector<int>{5, 9}));
    write(5 * 80 + 7, 0x81);  // stored, but as it was
    EXPECT_EQ(changed(), std::vector<int>{});

    changes.forget();
    EXPECT_EQ(changed().size(), std::size_t{pc::k_screen_height});
}

TEST_F(ScreenChangesTest, ARegisterChangeRedrawsEveryLineAndKeepsTrackAfterIt) {
    changed();
    write(80, 0xF0);  // line 1 at start address 0
    changed();
    start_address(80);  // what was line 1 is line 0 now
    EXPECT_EQ(changed().size(), std::size_t{pc::k_screen_height});
    // Line 1 shows address 160 now; storing there what address 80 held
    // must still count as a change.
    write(160, 0xF0);
    EXPECT_EQ(changed(), std::vector<int>{1});

    machine->ega.read_port(0x3DA);
    machine->ega.write_port(0x3C0, 0x00);
    machine->ega.write_port(0x3C0, 0x3F);  // palette 0
    EXPECT_EQ(changed().size(), std::size_t{pc::k_screen_height});
}

TEST_F(ScreenChangesTest, AddressesWrapWithinThePlanes) {
    start_address(0xFFD8);  // line 0 runs from 0xFFD8 into 0x0000
    changed();
    write(0x0010, 0x01);
    EXPECT_EQ(changed(), std::vector<int>{0});
}

TEST_F(ScreenChangesTest, TextCellsAndTheBlinkingCursorChangeTheirLines) {
    machine->ega.set_mode(pc::VideoMode::text_80x25);
    changed();
    machine->text.write(2 * (3 * pc::k_text_columns + 10), 'A');  // row 3
    EXPECT_EQ(changed(), lines(3 * pc::k_glyph_height, pc::k_glyph_height));

    machine->bios.set_cursor(0, 6, 12);
    EXPECT_EQ(changed(), std::vector<int>{});  // not shown while blinked off
    EXPECT_EQ(changed(true), lines(6 * pc::k_glyph_height + 11, 2));
    const auto cursor = changes.cursor_on(6 * pc::k_glyph_height + 11);
    ASSERT_TRUE(cursor);
    EXPECT_EQ(cursor->column, 12u);
    EXPECT_EQ(cursor->attribute, 0x07);
    EXPECT_FALSE(changes.cursor_on(6 * pc::k_glyph_height + 10));
    EXPECT_EQ(changed(false), lines(6 * pc::k_glyph_height + 11, 2));
}

}  // namespace
}  // namespace host
