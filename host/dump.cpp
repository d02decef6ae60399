/*
 * Writes the state of the emulated machine and of the program running on it into one directory, as
 * binary files, a JSON summary and a PNG of the screen. write_dump makes the directory and then
 * writes the files one after another under their final names. The binary and JSON files go through
 * write_file, while libpng writes the picture itself. A failure throws DumpError and ends the dump
 * at that file.
 */
#include "host/dump.h"

#include <png.h>

#include <cstdio>
#include <fstream>
#include <span>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "files/picture_buffer.h"
#include "platform/pc/monitor.h"
#include "receiver/program_state.h"

namespace host {

namespace {

void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // Closing flushes what is still buffered, so a write that fails late shows up before the test.
    // The stream's failure state stays set, so one test covers the open, the write and the close.
    out.close();
    if (!out) throw DumpError("cannot write " + path.string());
}

void write_text_file(const std::filesystem::path& path, const std::string& text) {
    write_file(path, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

void write_png(const std::filesystem::path& path, const pc::RgbImage& screen) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(screen.width);
    image.height = static_cast<png_uint_32>(screen.height);
    image.format = PNG_FORMAT_RGB;
    // The zeros and the null pointer mean no conversion to 8 bits, rows packed without padding,
    // and no colour map. `rgb` must therefore hold width * height * 3 bytes.
    if (!png_image_write_to_file(&image, path.c_str(), 0, screen.rgb.data(), 0, nullptr)) {
        const std::string reason = image.message;
        png_image_free(&image);
        throw DumpError("cannot write " + path.string() + ": " + reason);
    }
}

std::string hex4(std::uint16_t value) {
    // Four digits and the terminating zero; a 16-bit value cannot need more. 0x1A becomes "001A".
    char text[5];
    std::snprintf(text, sizeof text, "%04X", value);
    return text;
}

// There are 360,000 hundredths in an hour and 6,000 in a minute. 4,529,678 gives 12 hours, 754 %
// 60 = 34 minutes, 45,296 % 60 = 56 seconds and 78 hundredths: "12:34:56.78". The hours are not
// wrapped at 24.
std::string dos_time(std::uint32_t hundredths) {
    char text[32];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u.%02u", hundredths / 360'000,
                  hundredths / 6'000 % 60, hundredths / 100 % 60, hundredths % 100);
    return text;
}

const char* ended_name(DumpMoment::Ended ended) {
    switch (ended) {
    case DumpMoment::Ended::running:
        return "running";
    case DumpMoment::Ended::exit:
        return "exit";
    case DumpMoment::Ended::script:
        return "script";
    }
    // Reached only by a value outside the enumerators. With no default in the switch, a compiler
    // can warn when a new enumerator has no case.
    return "running";
}

// The keys in the order that readers of machine.json are promised.
nlohmann::ordered_json machine_json(const pc::Machine& machine, const DumpMoment& moment) {
    // Read once, so that the name and the far address below describe the same pointer.
    const platform::FarPtr vector8 = machine.memory.vector(8);
    const auto& attribute = machine.ega.attribute.registers();
    const auto& graphics = machine.ega.graphics.registers();

    nlohmann::ordered_json json;
    json["ended"] = ended_name(moment.ended);
    // Without an exit code the key is still written, as null, so readers find it in every dump.
    json["exit_code"] = moment.exit_code ? nlohmann::ordered_json(*moment.exit_code) : nullptr;
    json["ticks"] = machine.ticks();
    json["eoi"] = machine.pic.state().eoi_count;
    json["pit_divisor"] = machine.pit.state().divisor;
    json["pit_control"] = machine.pit.state().control;
    json["vector8"] = machine.vector_name(vector8);
    json["vector8_far"] = hex4(vector8.segment) + ":" + hex4(vector8.offset);
    json["video_mode"] = machine.ega.mode() == pc::VideoMode::ega_640x350 ? "ega16" : "text";
    json["crtc_start"] = machine.ega.crtc.start_address();
    json["palette"] = attribute.palette;
    json["plane_enable"] = attribute.colour_plane_enable;
    json["display_enabled"] = machine.ega.attribute.display_enabled();
    json["gc_bit_mask"] = graphics.bit_mask;
    json["gc_mode"] = graphics.mode;
    json["gc_read_map"] = graphics.read_map;
    json["cursor"] = {machine.bios.cursor_row(0), machine.bios.cursor_column(0)};
    json["dos_time"] = dos_time(machine.dos.time_hundredths());
    json["bios_ticks"] = machine.memory.bda32(pc::k_bda_tick_count);
    json["files_open"] = machine.dos.files.open_count();
    return json;
}

}  // namespace

void write_dump(const std::filesystem::path& dir, const pc::Machine& machine,
                const DumpMoment& moment) {
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error)
        throw DumpError("cannot create dump directory " + dir.string() + ": " + error.message());

    // These two records come from the program's globals, not from `machine`, so both must stand at
    // the same moment when a dump is made.
    write_file(dir / "state.bin", velmoranth::pack(velmoranth::state));
    write_file(dir / "picture.bin", velmoranth::pack(velmoranth::picture));

    std::vector<std::uint8_t> vram;
    vram.reserve(4 * pc::k_plane_bytes);
    // The planes are laid end to end, so plane n begins at n * k_plane_bytes in the file.
    for (std::size_t plane = 0; plane < 4; ++plane) {
        const auto& bytes = machine.ega.memory.plane(plane);
        vram.insert(vram.end(), bytes.begin(), bytes.end());
    }
    write_file(dir / "vram.bin", vram);
    write_file(dir / "text.bin", std::span(machine.text.bytes()).first(pc::k_text_screen_bytes));
    write_text_file(dir / "machine.json", machine_json(machine, moment).dump(2) + "\n");
    write_png(dir / "screen.png", pc::render_screen(machine.ega, machine.text));
}

}  // namespace host
