/*
 * Checks the emulated EGA adapter at two levels. The write pipeline is first run as pure functions
 * that turn latches, a data byte and registers into four plane bytes. The other tests drive an Ega
 * object through its ports and memory, where state carries over between calls: an index write
 * picks the register that the next data write reaches, a memory read loads the latches that later
 * writes draw on, and a flip-flop decides whether a byte for the attribute port is an index or a
 * value. EgaTest starts each test from a fresh graphics mode, while the mode-set tests start from
 * disturbed registers and planes.
 */
#include "platform/pc/ega.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace pc {
namespace {

using Registers = EgaGraphicsController::Registers;

// ---- the write pipeline as a pure function --------------------------------

struct PipelineCase {
    // Becomes part of the test's name, so it must be unique in the table and made of letters,
    // digits and underscores.
    std::string name;
    // One byte per plane, plane 0 first, as the last memory read would have left them.
    PlaneBytes latches;
    std::uint8_t data;
    Registers registers;
    PlaneBytes expected;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name on a failure
// instead of the raw bytes of the struct.
void PrintTo(const PipelineCase& c, std::ostream* out) { *out << c.name; }

// Fields not named keep their defaults. The default bit mask lets every bit through, as the
// replace_whole_byte case relies on.
Registers with_mask(std::uint8_t bit_mask) { return {.bit_mask = bit_mask}; }
Registers with_rotate(std::uint8_t data_rotate) { return {.data_rotate = data_rotate}; }
// The enable bits come first here, though the value is the first field of the register struct. Bit
// n of each stands for plane n.
Registers with_set_reset(std::uint8_t enable, std::uint8_t value, std::uint8_t bit_mask = 0xFF) {
    return {.set_reset = value, .enable_set_reset = enable, .bit_mask = bit_mask};
}

// The order of the stages is what these cases pin down: rotate the data right, put set/reset in
// its place where enabled, combine with the latch, then apply the bit mask. data_rotate holds the
// count in its low three bits and the function above them: 0x08 is AND, 0x10 OR, 0x18 XOR. In the
// last case 0x09 means rotate by one, then AND: 0x03 becomes 0x81, AND with a latch of 0xFF gives
// 0x81, and the bits outside mask 0x81 come from the latch, so the plane ends as 0xFF.
const std::vector<PipelineCase> k_write_mode_0_cases = {
    {"replace_whole_byte", {0x12, 0x34, 0x56, 0x78}, 0xA5, {}, {0xA5, 0xA5, 0xA5, 0xA5}},
    {"one_pixel_set_over_zero", {0x00, 0x00, 0x00, 0x00}, 0xFF, with_mask(0x80), {0x80, 0x80, 0x80, 0x80}},
    {"one_pixel_cleared_keeps_rest", {0xFF, 0x0F, 0xF0, 0x81}, 0x00, with_mask(0x10), {0xEF, 0x0F, 0xE0, 0x81}},
    {"one_pixel_set_keeps_rest", {0x00, 0x0F, 0xE0, 0x81}, 0xFF, with_mask(0x10), {0x10, 0x1F, 0xF0, 0x91}},
    {"mask_zero_keeps_latches", {0x12, 0x34, 0x56, 0x78}, 0xFF, with_mask(0x00), {0x12, 0x34, 0x56, 0x78}},
    {"rotate_one", {}, 0x01, with_rotate(0x01), {0x80, 0x80, 0x80, 0x80}},
    {"rotate_three", {}, 0x0F, with_rotate(0x03), {0xE1, 0xE1, 0xE1, 0xE1}},
    {"set_reset_all_planes", {0x55, 0x55, 0x55, 0x55}, 0x00, with_set_reset(0x0F, 0x05), {0xFF, 0x00, 0xFF, 0x00}},
    {"set_reset_some_planes", {}, 0xAA, with_set_reset(0x03, 0x01), {0xFF, 0x00, 0xAA, 0xAA}},
    {"set_reset_under_mask", {0x00, 0xFF, 0x00, 0xFF}, 0x00, with_set_reset(0x0F, 0x0F, 0x0C),
     {0x0C, 0xFF, 0x0C, 0xFF}},
    // Set/reset takes no rotation; the data in the other planes does.
    {"set_reset_ignores_rotate", {}, 0x01, {.set_reset = 0x00, .enable_set_reset = 0x01, .data_rotate = 0x01},
     {0x00, 0x80, 0x80, 0x80}},
    {"and", {0xF0, 0xF0, 0x0F, 0xFF}, 0x3C, with_rotate(0x08), {0x30, 0x30, 0x0C, 0x3C}},
    {"or", {0xF0, 0xF0, 0x0F, 0x00}, 0x3C, with_rotate(0x10), {0xFC, 0xFC, 0x3F, 0x3C}},
    {"xor", {0xF0, 0xF0, 0x0F, 0x00}, 0x3C, with_rotate(0x18), {0xCC, 0xCC, 0x33, 0x3C}},
    // The bit mask comes after the function: unmasked bits are the latch's
    // own, not the function's result.
    {"xor_under_mask", {0xF0, 0xF0, 0xF0, 0xF0}, 0xFF, {.data_rotate = 0x18, .bit_mask = 0x0F},
     {0xFF, 0xFF, 0xFF, 0xFF}},
    {"rotate_then_and_under_mask", {0xFF, 0x00, 0xFF, 0x00}, 0x03, {.data_rotate = 0x09, .bit_mask = 0x81},
     {0xFF, 0x00, 0xFF, 0x00}},
};

class WriteMode0 : public testing::TestWithParam<PipelineCase> {};

TEST_P(WriteMode0, GivesEachPlaneItsByte) {
    const PipelineCase& c = GetParam();
    EXPECT_EQ(write_mode_0(c.latches, c.data, c.registers), c.expected);
}

// The lambda names each instance after its case, where GoogleTest would otherwise number them.
INSTANTIATE_TEST_SUITE_P(Pipeline, WriteMode0, testing::ValuesIn(k_write_mode_0_cases),
                         [](const testing::TestParamInfo<PipelineCase>& param) { return param.param.name; });

// Bit n of the data becomes a whole byte of ones or zeros for plane n. Data 0x05 gives plane 1 a
// zero byte, so under mask 0x81 its latch of 0xFF becomes 0x7E.
TEST(WriteMode2, SpreadsTheColourBitsUnderTheMask) {
    EXPECT_EQ(write_mode_2({0x00, 0xFF, 0x00, 0xFF}, 0x05, with_mask(0x81)), (PlaneBytes{0x81, 0x7E, 0x81, 0x7E}));
    // The function still applies in this mode: XOR with the 0xFF that 0x0A gives planes 1 and 3
    // turns 0x0F into 0xF0, while planes 0 and 2 stay as they were.
    EXPECT_EQ(write_mode_2({0x0F, 0x0F, 0x0F, 0x0F}, 0x0A, {.data_rotate = 0x18, .bit_mask = 0xFF}),
              (PlaneBytes{0x0F, 0xF0, 0x0F, 0xF0}));
}

// ---- the adapter through its ports and memory -----------------------------

class EgaTest : public testing::Test {
protected:
    // The tests count on what this leaves: cleared planes, write mode 0, a full bit mask and map
    // mask, and an attribute port that expects an index.
    void SetUp() override { ega.set_mode(VideoMode::ega_640x350); }

    // The index stays selected afterwards, so a later read of the data port reaches the same
    // register.
    void graphics_register(std::uint8_t index, std::uint8_t value) {
        ega.write_port(0x3CE, index);
        ega.write_port(0x3CF, value);
    }
    void sequencer_register(std::uint8_t index, std::uint8_t value) {
        ega.write_port(0x3C4, index);
        ega.write_port(0x3C5, value);
    }
    void crtc_register(std::uint8_t index, std::uint8_t value) {
        ega.write_port(0x3D4, index);
        ega.write_port(0x3D5, value);
    }
    std::uint8_t read_crtc_register(std::uint8_t index) {
        ega.write_port(0x3D4, index);
        return ega.read_port(0x3D5);
    }
    // Goes straight to the planes, past the latches, map mask and write mode. It also marks the
    // planes as stored to, so a test of the stamps must take its baseline after it.
    void fill_planes_at(std::uint16_t offset, const PlaneBytes& bytes) {
        for (std::size_t plane = 0; plane < k_plane_count; ++plane) ega.memory.plane(plane)[offset] = bytes[plane];
    }
    // Looks at the planes directly, since read_memory would load the latches and return one byte
    // instead of four.
    PlaneBytes planes_at(std::uint16_t offset) const {
        PlaneBytes bytes{};
        for (std::size_t plane = 0; plane < k_plane_count; ++plane) bytes[plane] = ega.memory.plane(plane)[offset];
        return bytes;
    }
    // One sample as the plotter writes it: bit mask, latch load, 0x00, sample.
    void plot_sample(std::uint16_t offset, std::uint8_t mask, std::uint8_t sample) {
        graphics_register(8, mask);
        // Read only to load the latches. Without it the seven pixels outside the mask would be
        // written from whatever address was read last.
        ega.read_memory(offset);
        // Both writes combine with the same latches, so the sample alone decides the final pixel;
        // this first write still counts as a store of its own.
        ega.write_memory(offset, 0x00);
        ega.write_memory(offset, sample);
    }

    Ega ega;
};

// Mask 0x10 with 0xFF turns 0x0F into 0x1F and leaves 0x5A, where that bit is already set. Mask
// 0x40 with 0x00 then takes 0x5A to 0x1A and 0xF0 to 0xB0.
TEST_F(EgaTest, PlottedSampleChangesOnlyItsPixelInAllPlanes) {
    const PlaneBytes before{0x5A, 0x0F, 0xF0, 0x00};
    fill_planes_at(0x1234, before);
    fill_planes_at(0x1235, {0x11, 0x22, 0x33, 0x44});

    plot_sample(0x1234, 0x10, 0xFF);
    EXPECT_EQ(planes_at(0x1234), (PlaneBytes{0x5A, 0x1F, 0xF0, 0x10}));
    plot_sample(0x1234, 0x40, 0x00);
    EXPECT_EQ(planes_at(0x1234), (PlaneBytes{0x1A, 0x1F, 0xB0, 0x10}));
    EXPECT_EQ(planes_at(0x1235), (PlaneBytes{0x11, 0x22, 0x33, 0x44}));
}

// A whole byte drawn pixel by pixel from the left, as the load redraws it.
TEST_F(EgaTest, BytePlottedPixelByPixelEndsAsTheImageByte) {
    fill_planes_at(0x0050, {0xFF, 0x00, 0xFF, 0x00});
    for (std::uint8_t mask = 0x80; mask != 0; mask >>= 1) {
        graphics_register(8, mask);
        // The latches must be reloaded for each pixel, or the write would put back the old values
        // of the pixels already drawn. Plane 0 goes 0xFF, 0xDF, 0xCF, 0xC7, 0xC3 as the mask
        // passes the four zero bits.
        ega.read_memory(0x0050);
        ega.write_memory(0x0050, 0xC3);
    }
    EXPECT_EQ(planes_at(0x0050), (PlaneBytes{0xC3, 0xC3, 0xC3, 0xC3}));
}

// Offset 0xFFFF is the last byte of a plane. The read map picks only the byte returned; the
// latches take all four planes whatever it says.
TEST_F(EgaTest, ReadLoadsAllLatchesAndReturnsTheMappedPlane) {
    const PlaneBytes bytes{0x11, 0x22, 0x33, 0x44};
    fill_planes_at(0xFFFF, bytes);
    for (std::uint8_t map = 0; map < 4; ++map) {
        graphics_register(4, map);
        EXPECT_EQ(ega.read_memory(0xFFFF), bytes[map]) << "read map " << int{map};
        EXPECT_EQ(ega.memory.latches(), bytes);
    }
}

TEST_F(EgaTest, ReadMode1ComparesTheCaredPlanes) {
    fill_planes_at(0x0010, {0xF0, 0xCC, 0xAA, 0x00});
    // Bit 3 of the mode register selects read mode 1, which returns a one for each pixel whose
    // cared-for planes match the compare colour.
    graphics_register(5, 0x08);
    graphics_register(2, 0x03);  // colour 3: planes 0 and 1 set
    graphics_register(7, 0x0F);
    // Planes 0 and 1 must be one: 0xF0 & 0xCC is 0xC0. Planes 2 and 3 must be zero: ~0xAA cuts
    // that to 0x40, and plane 3 is zero throughout.
    EXPECT_EQ(ega.read_memory(0x0010), 0x40);
    graphics_register(7, 0x01);  // plane 0 alone decides
    EXPECT_EQ(ega.read_memory(0x0010), 0xF0);
    EXPECT_EQ(ega.memory.latches(), (PlaneBytes{0xF0, 0xCC, 0xAA, 0x00}));
}

TEST_F(EgaTest, MapMaskChoosesThePlanesStored) {
    // Bits 0 and 2 open planes 0 and 2; the other two keep the zeros of the mode set.
    sequencer_register(2, 0x05);
    ega.write_memory(0x0100, 0xFF);
    EXPECT_EQ(planes_at(0x0100), (PlaneBytes{0xFF, 0x00, 0xFF, 0x00}));
}

TEST_F(EgaTest, WriteMode1CopiesTheLatches) {
    fill_planes_at(0x0200, {0x01, 0x02, 0x03, 0x04});
    graphics_register(5, 0x01);
    graphics_register(8, 0x00);  // the bit mask has no say in mode 1
    ega.read_memory(0x0200);
    // The 0xFF is ignored: one write moves four plane bytes from the address last read.
    ega.write_memory(0x0300, 0xFF);
    EXPECT_EQ(planes_at(0x0300), (PlaneBytes{0x01, 0x02, 0x03, 0x04}));
}

// The EGA has no write mode 3; the VGA added it. With the masks fully open after the mode set, a
// write handled as mode 0 would have put 0xFF in every plane.
TEST_F(EgaTest, WriteMode3StoresNothing) {
    fill_planes_at(0x0400, {0x01, 0x02, 0x03, 0x04});
    graphics_register(5, 0x03);
    ega.write_memory(0x0400, 0xFF);
    EXPECT_EQ(planes_at(0x0400), (PlaneBytes{0x01, 0x02, 0x03, 0x04}));
}

// A display finds what changed by the stamps: every way into the planes
// must leave one where it stored, and none elsewhere.
TEST_F(EgaTest, StoresAreFoundWhereTheyWereMade) {
    // The mode set clears the planes, which leaves stamps too, so the baseline is taken after it.
    // stores() then serves as the point in time that stored_since compares with.
    const std::uint64_t after_mode_set = ega.memory.stores();
    EXPECT_FALSE(ega.memory.stored_since(0, k_plane_bytes, after_mode_set));
    plot_sample(0x1234, 0x10, 0xFF);
    // One for each of the two writes in plot_sample; its memory read adds none.
    EXPECT_EQ(ega.memory.stores(), after_mode_set + 2);
    const struct {
        std::size_t offset, length;
        bool stored;
    } cases[] = {
        {0x1234, 1, true},   {0x1200, 0x40, true}, {0x1240, 0x100, false},
        {0x1100, 0xC0, false}, {0x11F0, 0x50, true}, {0x1234, 0, false},
    };
    // The stored byte is 0x1234. The range from 0x11F0 runs to 0x123F and holds it, the one from
    // 0x1100 stops at 0x11BF, and an empty range holds nothing even when it starts there.
    for (const auto& c : cases) {
        EXPECT_EQ(ega.memory.stored_since(c.offset, c.length, after_mode_set), c.stored)
            << std::hex << c.offset << " " << c.length;
    }
    // Only stores later than the given count are reported, so a display that passes the current
    // count does not see old ones again.
    EXPECT_FALSE(ega.memory.stored_since(0x1234, 1, after_mode_set + 2));

    // The range wraps from the planes' end to their start.
    ega.write_memory(0x0010, 0x01);
    // From 0xFFD8 there are 40 bytes to the end, and the other 40 are 0x0000 to 0x0027, which
    // include 0x0010. The next range ends at 0xFFEF and does not wrap.
    EXPECT_TRUE(ega.memory.stored_since(0xFFD8, 80, after_mode_set + 2));
    EXPECT_FALSE(ega.memory.stored_since(0xFF00, 0xF0, after_mode_set + 2));

    const std::uint64_t before = ega.memory.stores();
    ega.memory.plane(2)[0x8000] = 0x01;  // written behind the adapter's back
    // plane() hands out a reference and cannot tell which byte is written through it, so 0x4000 is
    // reported though only 0x8000 changed.
    EXPECT_TRUE(ega.memory.stored_since(0x4000, 1, before));
    const std::uint64_t before_clear = ega.memory.stores();
    ega.memory.clear();
    EXPECT_TRUE(ega.memory.stored_since(0xFFFF, 1, before_clear));
}

TEST_F(EgaTest, GraphicsAndSequencerRegistersReadBack) {
    graphics_register(5, 0x00);
    graphics_register(4, 0x01);
    EXPECT_EQ(ega.graphics.registers().mode, 0x00);
    EXPECT_EQ(ega.graphics.registers().read_map, 0x01);
    ega.write_port(0x3CE, 4);
    EXPECT_EQ(ega.read_port(0x3CE), 4);
    EXPECT_EQ(ega.read_port(0x3CF), 0x01);
    sequencer_register(2, 0x03);
    // The index written by sequencer_register is still selected, so the data port gives the map
    // mask.
    EXPECT_EQ(ega.read_port(0x3C5), 0x03);
    EXPECT_EQ(ega.sequencer.registers().map_mask, 0x03);
}

TEST_F(EgaTest, EveryCrtcRegisterReadsBack) {
    // Each register gets a value of its own, and reading starts after the last write, so two
    // indexes that shared a register would show up.
    for (std::uint8_t index = 0; index < 0x19; ++index) crtc_register(index, static_cast<std::uint8_t>(0x40 + index));
    for (std::uint8_t index = 0; index < 0x19; ++index) {
        EXPECT_EQ(read_crtc_register(index), 0x40 + index) << "register " << int{index};
    }
    EXPECT_EQ(ega.read_port(0x3D4), 0x18);
}

TEST_F(EgaTest, StartAddressWrittenThroughPortsReadsBack) {
    // Register 0x0C is the high byte of the start address and 0x0D the low byte.
    crtc_register(0x0C, 0x9A);
    crtc_register(0x0D, 0xC0);
    EXPECT_EQ(ega.crtc.start_address(), 0x9AC0);
    EXPECT_EQ(read_crtc_register(0x0C), 0x9A);
    EXPECT_EQ(read_crtc_register(0x0D), 0xC0);
}

// ---- the attribute controller's one port ----------------------------------

TEST_F(EgaTest, ColoursProgrammedAsTheReceiverDoes) {
    // Reading the status port makes the next write to 0x3C0 an index, whatever was sent before.
    ega.read_port(0x3DA);
    ega.write_port(0x3C0, 0x00);
    ega.write_port(0x3C0, 0x38);
    EXPECT_FALSE(ega.attribute.display_enabled());  // blanked while the palette is addressed
    ega.read_port(0x3DA);
    // 0x32 is index 0x12 with bit 0x20 set. That bit turns the display back on; the index 0x00
    // above had it clear.
    ega.write_port(0x3C0, 0x32);
    ega.write_port(0x3C0, 0x11);
    EXPECT_TRUE(ega.attribute.display_enabled());
    EXPECT_EQ(ega.attribute.registers().palette[0], 0x38);
    EXPECT_EQ(ega.attribute.registers().colour_plane_enable, 0x11);
    // Still the mode's own value, so the palette write reached entry 0 alone.
    EXPECT_EQ(ega.attribute.registers().palette[1], 0x01);
}

TEST_F(EgaTest, StatusReadSendsTheFlipFlopBackToTheIndex) {
    ega.write_port(0x3C0, 0x00);  // an index, its value never sent
    EXPECT_FALSE(ega.attribute.expects_index());
    ega.read_port(0x3DA);
    EXPECT_TRUE(ega.attribute.expects_index());
    // Without the status read this byte would have been the value for palette 0, which the check
    // below would find as 0x32.
    ega.write_port(0x3C0, 0x32);  // taken as an index, not as palette 0
    ega.write_port(0x3C0, 0x07);
    EXPECT_EQ(ega.attribute.registers().palette[0], 0x00);
    EXPECT_EQ(ega.attribute.registers().colour_plane_enable, 0x07);
    EXPECT_TRUE(ega.attribute.expects_index());
}

// Both registers keep six bits, so 0xFF reads back as 0x3F. No status read is needed first,
// because the mode set leaves the port expecting an index.
TEST_F(EgaTest, AttributeRegistersKeepTheirHardwareBits) {
    ega.write_port(0x3C0, 0x05);
    ega.write_port(0x3C0, 0xFF);
    ega.write_port(0x3C0, 0x32);
    ega.write_port(0x3C0, 0xFF);
    EXPECT_EQ(ega.attribute.registers().palette[5], 0x3F);
    EXPECT_EQ(ega.attribute.registers().colour_plane_enable, 0x3F);
}

TEST_F(EgaTest, RetraceWaitsEnd) {
    // Wait for a retrace to begin, then for it to end.
    int reads = 0;
    while ((ega.read_port(0x3DA) & 0x08) == 0 && reads < 4) ++reads;
    while ((ega.read_port(0x3DA) & 0x08) != 0 && reads < 8) ++reads;
    // The limits keep a stuck status bit from hanging the run; a retrace bit that stayed set would
    // carry the count to 8.
    EXPECT_LT(reads, 8);
}

// ---- mode sets --------------------------------------------------------------

// Every register the mode sets touch, away from its mode value.
void disturb(Ega& ega) {
    for (std::size_t plane = 0; plane < k_plane_count; ++plane) ega.memory.plane(plane).fill(0xA5);
    // Pairs of index and value. They include a rotation with XOR (0x1B) and write mode 2 with read
    // mode 1 (0x0A), so a register the mode set missed would spoil later drawing.
    const std::vector<std::pair<std::uint8_t, std::uint8_t>> graphics{
        {0, 0x0F}, {1, 0x0F}, {3, 0x1B}, {4, 0x02}, {5, 0x0A}, {8, 0x3C}};
    for (const auto& [index, value] : graphics) {
        ega.write_port(0x3CE, index);
        ega.write_port(0x3CF, value);
    }
    ega.write_port(0x3C4, 2);
    ega.write_port(0x3C5, 0x01);
    for (std::uint8_t index : {std::uint8_t{0x0C}, std::uint8_t{0x0D}}) {
        ega.write_port(0x3D4, index);
        ega.write_port(0x3D5, 0x77);
    }
    // Puts the port at an index, so that the pairs below are not taken the wrong way round.
    ega.read_port(0x3DA);
    for (std::uint8_t index = 0; index < 16; ++index) {
        ega.write_port(0x3C0, index);
        // 0x2A occurs nowhere in k_mode_palette, so an entry that the mode set skipped would fail
        // the comparison.
        ega.write_port(0x3C0, 0x2A);
    }
    ega.write_port(0x3C0, 0x12);
    ega.write_port(0x3C0, 0x03);
    ega.write_port(0x3C0, 0x00);  // left blanked, waiting for a value
}

// Entry 6 is 0x14 rather than 0x06: red with the weaker green, which gives brown. The upper eight
// entries add 0x38, the three weaker colour bits, to the lower colours.
const std::array<std::uint8_t, 16> k_mode_palette{0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07,
                                                  0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F};

// Holds for both modes: text and graphics share the palette, the plane enable and a start address
// of 0.
void expect_mode_attributes(const Ega& ega) {
    EXPECT_EQ(ega.attribute.registers().palette, k_mode_palette);
    EXPECT_EQ(ega.attribute.registers().colour_plane_enable, 0x0F);
    EXPECT_TRUE(ega.attribute.display_enabled());
    EXPECT_TRUE(ega.attribute.expects_index());
    EXPECT_EQ(ega.crtc.start_address(), 0);
}

TEST(EgaModeSet, Mode16LeavesTheDefaultStateAndClearedPlanes) {
    Ega ega;
    disturb(ega);
    ega.set_mode(VideoMode::ega_640x350);

    EXPECT_EQ(ega.mode(), VideoMode::ega_640x350);
    for (std::size_t plane = 0; plane < k_plane_count; ++plane) {
        const EgaMemory::Plane& bytes = ega.memory.plane(plane);
        EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; }))
            << "plane " << plane;
    }
    expect_mode_attributes(ega);
    const Registers& gc = ega.graphics.registers();
    EXPECT_EQ(gc.write_mode(), 0);
    EXPECT_EQ(gc.read_mode(), 0);
    EXPECT_EQ(gc.read_map, 0);
    EXPECT_EQ(gc.bit_mask, 0xFF);
    EXPECT_EQ(gc.set_reset, 0);
    EXPECT_EQ(gc.enable_set_reset, 0);
    EXPECT_EQ(gc.data_rotate, 0);
    EXPECT_EQ(ega.sequencer.registers().map_mask, 0x0F);
    // The attribute port takes an index first: this is palette 0's value.
    ega.write_port(0x3C0, 0x00);
    // Had the flip-flop still been waiting, the 0x00 would have gone in as a value and this 0x38
    // as an index, leaving palette 0 at 0x00.
    ega.write_port(0x3C0, 0x38);
    EXPECT_EQ(ega.attribute.registers().palette[0], 0x38);
}

TEST(EgaModeSet, TextModeKeepsThePlanes) {
    Ega ega;
    disturb(ega);
    ega.set_mode(VideoMode::text_80x25);

    EXPECT_EQ(ega.mode(), VideoMode::text_80x25);
    expect_mode_attributes(ega);
    // The last byte of plane 3 and the first of plane 0 still hold the fill from disturb(), unlike
    // after the graphics mode set.
    EXPECT_EQ(ega.memory.plane(3)[0xFFFF], 0xA5);
    EXPECT_EQ(ega.memory.plane(0)[0x0000], 0xA5);
}

TEST(EgaPorts, AdapterOwnsItsPortsOnly) {
    for (int port : {0x3C0, 0x3C4, 0x3C5, 0x3CE, 0x3CF, 0x3D4, 0x3D5, 0x3DA}) {
        EXPECT_TRUE(Ega::owns_port(static_cast<std::uint16_t>(port))) << std::hex << port;
    }
    // 0x3BF, 0x3D6 and 0x3DB lie right beside owned ports, so a range drawn one too wide fails
    // here.
    for (int port : {0x3BF, 0x3D0, 0x3D6, 0x3DB, 0x201, 0x20}) {
        EXPECT_FALSE(Ega::owns_port(static_cast<std::uint16_t>(port))) << std::hex << port;
    }
}

}  // namespace
}  // namespace pc
