/*
 * Captures the emulated machine and its program as a set of files in one directory. write_dump
 * first builds the content of every file in memory, the encoded picture included, and only then
 * hands the list to write_all_new, which puts it on disk through AtomicFile. An encoding failure
 * therefore throws before a file is touched. dump_dir_problem tries the directory beforehand and
 * returns its finding as text, where write_dump throws DumpError.
 */
#include "host/dump/dump.h"

#include <png.h>

#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "files/picture_buffer.h"
#include "host/cli/in_quotes.h"
#include "platform/pc/atomic_file.h"
#include "platform/pc/monitor.h"
#include "receiver/program_state.h"

namespace host {

namespace {

// `name` is not owned: it must outlive the record, as the string literals in write_dump do.
// `bytes` is owned, so the list does not depend on the buffers it was filled from.
struct DumpFile {
    const char* name;
    std::vector<std::uint8_t> bytes;
};

// Copies, because the packed records passed in are temporaries that are gone before the files are
// written.
std::vector<std::uint8_t> bytes_of(std::span<const std::uint8_t> bytes) {
    return {bytes.begin(), bytes.end()};
}

std::vector<std::uint8_t> bytes_of(const std::string& text) {
    return {text.begin(), text.end()};
}

std::vector<std::uint8_t> encode_png(const pc::RgbImage& screen) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(screen.width);
    image.height = static_cast<png_uint_32>(screen.height);
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    std::vector<std::uint8_t> png;
    // The first call measures, the second writes.
    if (png_image_write_to_memory(&image, nullptr, &size, 0, screen.rgb.data(), 0, nullptr)) {
        // `size` now holds the bytes needed. The second call takes it as the buffer's capacity and
        // sets it to the bytes really written, which the later resize trims to.
        png.resize(size);
        if (png_image_write_to_memory(&image, png.data(), &size, 0, screen.rgb.data(), 0, nullptr)) {
            png.resize(size);
            return png;
        }
    }
    // Both a failed measuring and a failed writing end here; success has already returned.
    const std::string reason = image.message;
    png_image_free(&image);
    throw DumpError("cannot encode screen.png: " + reason);
}

// `error` is an errno value, as strerror expects.
std::string in_dir(const std::filesystem::path& dir, const char* name, int error) {
    return in_quotes((dir / name).string()) + ": " + std::strerror(error);
}

// Every file is written under a temporary name and finished before any is
// renamed into place, so that a dump that fails part-way (a full disk)
// leaves the files of an earlier dump as they were, and nothing behind.
void write_all_new(const std::filesystem::path& dir, const std::vector<DumpFile>& files) {
    // Holds the finished files until all of them are ready. Nothing here deletes a temporary file,
    // so after a throw the cleaning up rests on the destruction of these AtomicFile objects.
    std::vector<pc::AtomicFile> written;
    for (const DumpFile& file : files) {
        int error = 0;
        std::optional<pc::AtomicFile> atomic = pc::AtomicFile::create(dir / file.name, error);
        // Each step runs only if the one before it succeeded, so `error` keeps the first failure
        // and the message names its cause.
        if (atomic) error = atomic->write(file.bytes);
        if (atomic && error == 0) error = atomic->finish();
        if (error != 0) throw DumpError("cannot write " + in_dir(dir, file.name, error));
        written.push_back(std::move(*atomic));
    }
    // Starts only once the last file is finished. Both vectors were filled in the same order, so
    // files[i] names the file behind written[i].
    for (std::size_t i = 0; i < written.size(); ++i) {
        if (const int error = written[i].rename_into_place(); error != 0) {
            throw DumpError("cannot write " + in_dir(dir, files[i].name, error));
        }
    }
}

std::string hex4(std::uint16_t value) {
    char text[5];
    std::snprintf(text, sizeof text, "%04X", value);
    return text;
}

// Splits by division: 90,061 is 0 hours, 15 minutes (90,061 / 6,000), 900 % 60 = 0 seconds and 61
// hundredths, "00:15:00.61". The hours run on past 23.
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
    return "running";
}

// The keys in the order that readers of machine.json are promised.
nlohmann::ordered_json machine_json(const pc::Machine& machine, const DumpMoment& moment) {
    // One read serves both vector8 keys, which keeps the name and the address in agreement.
    const platform::FarPtr vector8 = machine.memory.vector(8);
    const auto& attribute = machine.ega.attribute.registers();
    const auto& graphics = machine.ega.graphics.registers();

    nlohmann::ordered_json json;
    json["ended"] = ended_name(moment.ended);
    // nullptr becomes JSON null here, so a missing exit code differs from an exit code of 0.
    json["exit_code"] = moment.exit_code ? nlohmann::ordered_json(*moment.exit_code) : nullptr;
    json["ticks"] = machine.ticks();
    json["eoi"] = machine.pic.state().eoi_count;
    json["pit_divisor"] = machine.pit.state().divisor;
    json["pit_control"] = machine.pit.state().control;
    json["vector8"] = machine.vector_name(vector8);
    json["vector8_far"] = hex4(vector8.segment) + ":" + hex4(vector8.offset);
    // Every mode other than 640x350 is reported as "text".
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

std::string dump_dir_problem(const std::filesystem::path& dir) {
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error) return "cannot create dump directory " + in_quotes(dir.string()) + ": " + error.message();
    // Catches a path that exists as something else. is_directory also returns false when the path
    // cannot be examined.
    if (!std::filesystem::is_directory(dir, error)) {
        return "dump directory " + in_quotes(dir.string()) + " is not a directory";
    }
    int open_error = 0;
    // A trial creation is the test for write permission. The temporary object is destroyed at the
    // end of the condition without rename_into_place being called, so a state.bin from an earlier
    // dump is not replaced. Success says nothing about there being room for a whole dump.
    if (!pc::AtomicFile::create(dir / "state.bin", open_error)) {
        return "cannot write into dump directory " + in_quotes(dir.string()) + ": " +
               std::strerror(open_error);
    }
    return {};
}

void write_dump(const std::filesystem::path& dir, const pc::Machine& machine,
                const DumpMoment& moment) {
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error)
        throw DumpError("cannot create dump directory " + in_quotes(dir.string()) + ": " + error.message());

    std::vector<std::uint8_t> vram;
    // Reserves all four planes at once, so that appending them does not reallocate.
    vram.reserve(4 * pc::k_plane_bytes);
    for (std::size_t plane = 0; plane < 4; ++plane) {
        const auto& bytes = machine.ega.memory.plane(plane);
        vram.insert(vram.end(), bytes.begin(), bytes.end());
    }
    std::vector<DumpFile> files;
    files.push_back({"state.bin", bytes_of(velmoranth::pack(velmoranth::state))});
    files.push_back({"picture.bin", bytes_of(velmoranth::pack(velmoranth::picture))});
    // Moved to spare a copy of the largest raw buffer; `vram` must not be read after this.
    files.push_back({"vram.bin", std::move(vram)});
    // first() requires the text memory to hold at least k_text_screen_bytes; whatever follows the
    // visible screen is left out.
    files.push_back(
        {"text.bin", bytes_of(std::span(machine.text.bytes()).first(pc::k_text_screen_bytes))});
    files.push_back({"machine.json", bytes_of(machine_json(machine, moment).dump(2) + "\n")});
    files.push_back({"screen.png", encode_png(pc::render_screen(machine.ega, machine.text))});
    write_all_new(dir, files);
}

}  // namespace host
