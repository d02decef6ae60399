// The picture record: the header template byte for byte, the initial
// values, and the record as the dump packs it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "files/picture_buffer.h"

namespace {

using velmoranth::k_header_template;
using velmoranth::picture;

// The low byte comes first: 0x2A, 0x00 at offset 2 reads as 42.
std::uint16_t word_at(std::size_t at) {
    return static_cast<std::uint16_t>(k_header_template[at] | k_header_template[at + 1] << 8);
}
// The low word comes first. The high word is widened to 32 unsigned bits before the shift, as a
// 16-bit operand would be promoted to signed int and could overflow.
std::uint32_t dword_at(std::size_t at) {
    return word_at(at) | static_cast<std::uint32_t>(word_at(at + 2)) << 16;
}

// An entry takes 12 bytes: tag at +0, type at +2, count at +4, value at +8. The first one follows
// the two-byte entry count at byte 8, so `at` runs 10, 22, 34 and so on.
struct Entry {
    std::size_t at;
    std::uint16_t tag;
    std::uint16_t type;
    std::uint32_t value;
};

// The image file directory as files carry it: every entry has count 1.
constexpr Entry k_entries[] = {
    {10, 254, 4, 0},      {22, 255, 3, 1},      {34, 256, 4, 640},    {46, 257, 4, 960},
    {58, 258, 3, 1},      {70, 259, 3, 1},      {82, 262, 3, 0},      {94, 269, 2, 0x100},
    {106, 270, 2, 0x10E}, {118, 273, 4, 480},   {130, 274, 3, 1},     {142, 277, 3, 1},
    {154, 278, 4, 960},   {166, 279, 4, 56000}, {178, 282, 5, 0x40},  {190, 283, 5, 0x30},
    {202, 284, 3, 1},     {214, 296, 3, 2},     {226, 317, 3, 1},
};

// A TIFF file opens with "II" for little-endian, the number 42 and the offset of its directory,
// which in turn opens with its number of entries.
TEST(HeaderTemplate, BeginsWithLittleEndianMarkAndDirectoryAtEight) {
    EXPECT_EQ(k_header_template[0], 0x49);
    EXPECT_EQ(k_header_template[1], 0x49);
    EXPECT_EQ(word_at(2), 42);
    EXPECT_EQ(dword_at(4), 8U);
    EXPECT_EQ(word_at(8), 19);
}

// TIFF wants the entries sorted by tag, so their order matters as well as their contents.
TEST(HeaderTemplate, HoldsTheNineteenEntriesInOrder) {
    for (const Entry& entry : k_entries) {
        SCOPED_TRACE("entry at byte " + std::to_string(entry.at));
        EXPECT_EQ(word_at(entry.at), entry.tag);
        EXPECT_EQ(word_at(entry.at + 2), entry.type);
        EXPECT_EQ(dword_at(entry.at + 4), 1U);
        // A SHORT's value takes the first two bytes; the other two are zero.
        EXPECT_EQ(dword_at(entry.at + 8), entry.value);
    }
}

TEST(HeaderTemplate, HoldsServiceNameAndPhoneNumberWithZeroesElsewhere) {
    // Thirteen bytes take in the closing zero, which the expected string adds by hand.
    const std::string name(reinterpret_cast<const char*>(&k_header_template[256]), 13);
    EXPECT_EQ(name, std::string("TARNWICK BBS") + '\0');
    const std::string phone(reinterpret_cast<const char*>(&k_header_template[269]), 13);
    EXPECT_EQ(phone, std::string("555-555-0142") + '\0');

    // Nineteen entries of 12 bytes from byte 10 end at 238. The first four zeroes there also tell
    // a TIFF reader that no further directory follows.
    for (std::size_t at = 238; at < 256; ++at) EXPECT_EQ(k_header_template[at], 0) << at;
    for (std::size_t at = 282; at < 480; ++at) EXPECT_EQ(k_header_template[at], 0) << at;
}

TEST(PictureBuffer, StartsWithTemplateBlankImageAndMask7F) {
    // The record is global, so another test may have changed it before this one runs.
    picture = {};
    for (std::size_t at = 0; at < velmoranth::k_header_bytes; ++at) {
        ASSERT_EQ(picture.header()[at], k_header_template[at]) << at;
    }
    for (std::size_t at = 0; at < velmoranth::k_image_bytes; ++at) {
        ASSERT_EQ(picture.image()[at], 0x20) << at;
    }
    EXPECT_EQ(picture.file_handle, 0);
    EXPECT_EQ(picture.load_offset, 0);
    EXPECT_EQ(picture.redraw_offset, 0);
    EXPECT_EQ(picture.redraw_mask, 0x7F);
}

TEST(PictureBuffer, ResetByValueUndoesEveryChange) {
    picture.array.fill(0x55);
    picture.file_handle = 7;
    picture.file_name[0] = 'X';
    picture.load_offset = 480;
    picture.redraw_offset = 3;
    picture.redraw_mask = 0x80;
    picture = {};
    // This compares with the program's own constant; the literals below would also catch a wrong
    // constant.
    EXPECT_EQ(picture.array, velmoranth::k_initial_picture_array);
    EXPECT_EQ(picture.header()[0], 0x49);
    EXPECT_EQ(picture.image()[0], 0x20);
    EXPECT_EQ(picture.file_handle, 0);
    EXPECT_EQ(picture.file_name[0], '\0');
    EXPECT_EQ(picture.load_offset, 0);
    EXPECT_EQ(picture.redraw_offset, 0);
    EXPECT_EQ(picture.redraw_mask, 0x7F);
}

TEST(PictureBuffer, PacksFieldsInOrderWithLittleEndianWords) {
    velmoranth::PictureBuffer record;
    record.array[0] = 0xA1;
    record.array[64'479] = 0xA2;
    record.file_handle = 0x1234;
    record.file_name[0] = 'P';
    record.file_name[34] = 'Q';
    record.load_offset = 0x01E0;
    record.redraw_offset = 0xBEEF;
    record.redraw_mask = 0x80;

    const std::vector<std::uint8_t> packed = velmoranth::pack(record);
    // The sum is 64,480 array bytes, 2 for the handle, 35 for the name, 2 for each offset and 1
    // for the mask. A wrong size ends the test here, before the indexing below can run past the
    // end.
    ASSERT_EQ(packed.size(), 64'522U);
    EXPECT_EQ(packed[0], 0xA1);
    EXPECT_EQ(packed[64'479], 0xA2);
    EXPECT_EQ(packed[64'480], 0x34);
    EXPECT_EQ(packed[64'481], 0x12);
    EXPECT_EQ(packed[64'482], 'P');
    EXPECT_EQ(packed[64'516], 'Q');
    EXPECT_EQ(packed[64'517], 0xE0);
    EXPECT_EQ(packed[64'518], 0x01);
    EXPECT_EQ(packed[64'519], 0xEF);
    EXPECT_EQ(packed[64'520], 0xBE);
    EXPECT_EQ(packed[64'521], 0x80);
}

}  // namespace
