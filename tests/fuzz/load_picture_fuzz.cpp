// Arbitrary file bytes through the load command: the whole program on a
// fresh PC loads them with key r, and afterwards the picture record holds
// the file placed by its first two bytes and graphics memory holds the
// redraw of the record's image.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "control/start_up.h"
#include "files/picture_buffer.h"
#include "fuzz_support.h"
#include "platform/pc/machine.h"
#include "receiver/program_state.h"
#include "support/idle_script.h"

namespace {

using velmoranth::k_header_bytes;
using velmoranth::k_image_bytes;
using velmoranth::k_picture_file_bytes;

constexpr char k_file_name[] = "FUZZ.PIC";
constexpr std::size_t k_sniff_bytes = 6;

// The header-and-image array after loading `data` into a fresh record: the
// six bytes of the header check land in image bytes 0-5, then the file from
// array byte 0 when it begins "II", else from array byte 480 (the header
// left alone), at most 64,000 bytes of it.
velmoranth::PictureArray expected_array(const std::uint8_t* data, std::size_t size) {
    velmoranth::PictureArray array = velmoranth::k_initial_picture_array;
    std::copy_n(data, std::min(size, k_sniff_bytes), array.begin() + k_header_bytes);
    const bool marked_ii = size >= 2 && data[0] == 'I' && data[1] == 'I';
    const std::size_t at = marked_ii ? 0 : k_header_bytes;
    std::copy_n(data, std::min(size, k_picture_file_bytes), array.begin() + static_cast<std::ptrdiff_t>(at));
    return array;
}

// Every plane shows the image in colours 0 and 15 from offset 0; the first
// redraw of a run leaves the top-left pixel at colour 0 from the mode set,
// and the rest of the plane stays as the mode set cleared it.
void check_planes(const pc::Machine& machine) {
    const std::uint8_t* image = velmoranth::picture.image();
    for (std::size_t plane = 0; plane < pc::k_plane_count; ++plane) {
        const auto& bytes = machine.ega.memory.plane(plane);
        fuzz_support::check(bytes[0] == (image[0] & 0x7F), "the first byte's redraw");
        fuzz_support::check(std::equal(image + 1, image + k_image_bytes, bytes.begin() + 1),
                            "graphics memory holds the redrawn image");
        fuzz_support::check(std::all_of(bytes.begin() + k_image_bytes, bytes.end(),
                                        [](std::uint8_t b) { return b == 0; }),
                            "graphics memory past the image stays clear");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_support::write_input(k_file_name, data, size);

    pc::MachineConfig config;
    config.dos.current_directory = fuzz_support::scratch_dir();
    const auto machine = std::make_unique<pc::Machine>(config);
    test_support::IdleScript script;
    machine->set_idle_driver(&script);
    velmoranth::state = {};
    velmoranth::picture = {};
    script.keys("\r");  // past the title
    script.keys("r");
    script.keys(std::string(k_file_name) + "\r");

    const pc::Machine::RunResult result = machine->run(&velmoranth::start_up);
    fuzz_support::check(result.ended == pc::Machine::Ended::stopped,
                        "the program runs on after the load");
    fuzz_support::check(velmoranth::picture.array == expected_array(data, size),
                        "the picture record holds the file placed by its first two bytes");
    check_planes(*machine);
    fuzz_support::check(machine->vector_name(machine->memory.vector(8)) == "plot_tick",
                        "plot_tick is back in vector 8");
    fuzz_support::check(machine->dos.files.open_count() == 0, "the file is closed");
    fuzz_support::check(velmoranth::state.receiving == 0, "reception stays stopped");
    return 0;
}
