#include "files/picture_buffer.h"

#include <string_view>

#include "display/text_screens.h"

namespace velmoranth {

namespace {

enum class FieldType : std::uint16_t { ascii = 2, short16 = 3, long32 = 4, rational = 5 };

struct DirectoryEntry {
    std::uint16_t tag = 0;
    FieldType type = FieldType::long32;
    std::uint32_t count = 0;
    std::uint32_t value = 0;  // a SHORT stands in the low two bytes
};

// Every value as files have always carried it, also where it does not
// describe the data: ImageLength and RowsPerStrip 960, StripByteCounts
// 56,000, the ASCII counts of 1, and the two resolutions pointing into the
// directory itself. Readers of saved files rely on the bytes, not on their
// meaning, so none of them is corrected.
constexpr std::array<DirectoryEntry, 19> k_directory{{
    {254, FieldType::long32, 1, 0},         // NewSubfileType
    {255, FieldType::short16, 1, 1},        // SubfileType
    {256, FieldType::long32, 1, 640},       // ImageWidth
    {257, FieldType::long32, 1, 960},       // ImageLength
    {258, FieldType::short16, 1, 1},        // BitsPerSample
    {259, FieldType::short16, 1, 1},        // Compression: none
    {262, FieldType::short16, 1, 0},        // PhotometricInterpretation: WhiteIsZero
    {269, FieldType::ascii, 1, 0x100},      // DocumentName
    {270, FieldType::ascii, 1, 0x10E},      // ImageDescription: one past the number
    {273, FieldType::long32, 1, 480},       // StripOffsets
    {274, FieldType::short16, 1, 1},        // Orientation
    {277, FieldType::short16, 1, 1},        // SamplesPerPixel
    {278, FieldType::long32, 1, 960},       // RowsPerStrip
    {279, FieldType::long32, 1, 56'000},    // StripByteCounts
    {282, FieldType::rational, 1, 0x40},    // XResolution
    {283, FieldType::rational, 1, 0x30},    // YResolution
    {284, FieldType::short16, 1, 1},        // PlanarConfiguration
    {296, FieldType::short16, 1, 2},        // ResolutionUnit: inch
    {317, FieldType::short16, 1, 1},        // Predictor
}};

constexpr std::size_t k_directory_position = 8;
constexpr std::size_t k_service_name_position = 256;
constexpr std::size_t k_phone_position = 269;
constexpr std::string_view k_service_name = "TARNWICK BBS";

static_assert(sizeof(k_support_phone) == 13, "the header holds 12 characters and a zero");

template <std::size_t N>
class LittleEndianWriter {
public:
    constexpr explicit LittleEndianWriter(std::array<std::uint8_t, N>& out) : out_(out) {}
    constexpr void seek(std::size_t position) { at_ = position; }
    constexpr void byte(std::uint8_t value) { out_[at_++] = value; }
    constexpr void word(std::uint16_t value) {
        byte(static_cast<std::uint8_t>(value));
        byte(static_cast<std::uint8_t>(value >> 8));
    }
    constexpr void dword(std::uint32_t value) {
        word(static_cast<std::uint16_t>(value));
        word(static_cast<std::uint16_t>(value >> 16));
    }
    // The characters, then their zero terminator.
    constexpr void text(std::string_view characters) {
        for (char c : characters) byte(static_cast<std::uint8_t>(c));
        byte(0);
    }

private:
    std::array<std::uint8_t, N>& out_;
    std::size_t at_ = 0;
};

constexpr HeaderBytes build_header_template() {
    HeaderBytes header{};  // every byte not written below is zero
    LittleEndianWriter writer(header);
    writer.byte('I');
    writer.byte('I');
    writer.word(42);
    writer.dword(k_directory_position);
    writer.word(static_cast<std::uint16_t>(k_directory.size()));
    for (const DirectoryEntry& entry : k_directory) {
        writer.word(entry.tag);
        writer.word(static_cast<std::uint16_t>(entry.type));
        writer.dword(entry.count);
        writer.dword(entry.value);
    }
    writer.dword(0);  // no further directory
    writer.seek(k_service_name_position);
    writer.text(k_service_name);
    writer.seek(k_phone_position);
    writer.text(std::string_view(k_support_phone, sizeof(k_support_phone) - 1));
    return header;
}

}  // namespace

constexpr HeaderBytes k_header_template = build_header_template();

namespace {

constexpr PictureArray build_initial_picture_array() {
    PictureArray array{};
    for (std::size_t i = 0; i < k_header_bytes; ++i) array[i] = k_header_template[i];
    // 0x20 sets the third pixel of every byte: a never-filled buffer shows.
    for (std::size_t i = k_header_bytes; i < k_picture_array_bytes; ++i) array[i] = 0x20;
    return array;
}

}  // namespace

constexpr PictureArray k_initial_picture_array = build_initial_picture_array();

constinit PictureBuffer picture{};

std::vector<std::uint8_t> pack(const PictureBuffer& record) {
    std::vector<std::uint8_t> out;
    out.reserve(k_picture_buffer_bytes);
    const auto word = [&out](std::uint16_t value) {
        out.push_back(static_cast<std::uint8_t>(value));
        out.push_back(static_cast<std::uint8_t>(value >> 8));
    };
    out.insert(out.end(), record.array.begin(), record.array.end());
    word(record.file_handle);
    for (char c : record.file_name) out.push_back(static_cast<std::uint8_t>(c));
    word(record.load_offset);
    word(record.redraw_offset);
    out.push_back(record.redraw_mask);
    return out;
}

}  // namespace velmoranth
