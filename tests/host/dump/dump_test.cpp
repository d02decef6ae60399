// The dump's files: written from a machine whose memories hold known
// bytes, and left by the runner as a process.
#include "host/dump/dump.h"

#include <png.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "files/picture_buffer.h"
#include "receiver/program_state.h"
#include "support/runner.h"
#include "support/small_disk.h"

namespace host {
namespace {

using test_support::TempDir;

// In the order they must stand in machine.json. A key added, dropped or moved there has to be
// changed here as well.
const std::vector<std::string> k_machine_keys = {
    "ended",       "exit_code",    "ticks",           "eoi",         "pit_divisor",
    "pit_control", "vector8",      "vector8_far",     "video_mode",  "crtc_start",
    "palette",     "plane_enable", "display_enabled", "gc_bit_mask", "gc_mode",
    "gc_read_map", "cursor",       "dos_time",        "bios_ticks",  "files_open"};

// ordered_json keeps the file's order; the plain json type sorts its keys by name, and a moved key
// would go unnoticed.
std::vector<std::string> keys_in_order(const std::filesystem::path& machine_json) {
    const auto json = nlohmann::ordered_json::parse(test_support::read_text_file(machine_json));
    std::vector<std::string> keys;
    for (const auto& item : json.items()) keys.push_back(item.key());
    return keys;
}

// Width and height of 0 with no pixels stand for a picture that could not be read.
struct Png {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
};

// Uses libpng's simplified reading, which wants the version set before the first call. Both calls
// release what the image holds when they fail, and the second also when it succeeds, so no path
// here has to free it.
Png read_png(const std::filesystem::path& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
    // Set after the header is read, which fills in the file's own format, and before
    // PNG_IMAGE_SIZE, which depends on it. RGB gives three bytes a pixel whatever the file stores.
    image.format = PNG_FORMAT_RGB;
    Png png{static_cast<int>(image.width), static_cast<int>(image.height),
            std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
    if (!png_image_finish_read(&image, nullptr, png.rgb.data(), 0, nullptr)) return {};
    return png;
}

// Gives each test a freshly built machine whose DOS directory is a temporary one. dir_ is declared
// first, so it is made before the machine and removed after it.
class DumpOfAMachine : public testing::Test {
protected:
    DumpOfAMachine() {
        pc::MachineConfig config;
        config.dos.current_directory = dir_.path();
        machine_ = std::make_unique<pc::Machine>(config);
    }
    TempDir dir_;
    std::unique_ptr<pc::Machine> machine_;
};

// The pattern tells bytes and planes apart: neighbours differ by 7 and the same offset in the next
// plane by 61, modulo 256. Byte 2 of plane 1, for example, is 2 * 7 + 61 = 75, so shifted bytes or
// swapped planes would fail the comparison.
TEST_F(DumpOfAMachine, HoldsTheMemoriesAndTheRecordsByteForByte) {
    for (std::size_t plane = 0; plane < 4; ++plane) {
        auto& bytes = machine_->ega.memory.plane(plane);
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<std::uint8_t>(i * 7 + plane * 61);
    }
    // Fills all 32 KiB, of which the dump holds the first 4,000 bytes.
    for (std::uint16_t i = 0; i < 0x8000; ++i)
        machine_->text.write(i, static_cast<std::uint8_t>(i ^ 0x5A));

    write_dump(dir_ / "dump", *machine_, {DumpMoment::Ended::exit, 0});
    const test_support::Dump dump = test_support::read_dump(dir_ / "dump");

    // The program's state and picture are globals, not part of the machine. They are packed here
    // after the dump, which works because nothing changes them in between.
    const auto state = velmoranth::pack(velmoranth::state);
    EXPECT_EQ(dump.state, std::vector<std::uint8_t>(state.begin(), state.end()));
    EXPECT_EQ(dump.picture, velmoranth::pack(velmoranth::picture));
    for (std::size_t plane = 0; plane < 4; ++plane) {
        const auto& bytes = machine_->ega.memory.plane(plane);
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), dump.planes[plane].begin()))
            << "plane " << plane;
    }
    // 25 rows of 80 cells, two bytes each, character before attribute. The last attribute is at 24
    // * 160 + 79 * 2 + 1 = 3999, whose low byte 0x9F gives 0xC5 after the XOR with 0x5A.
    ASSERT_EQ(dump.text.size(), 2000u);
    EXPECT_EQ(dump.cell(0, 0).character, 0x5A);
    EXPECT_EQ(dump.cell(24, 79).attribute, static_cast<std::uint8_t>(3999 ^ 0x5A));
}

// One machine is dumped twice with different moments, so the differences in "ended" and
// "exit_code" come from the moment passed in. The code 7 is one that a default of 0 could not pass
// for.
TEST_F(DumpOfAMachine, DescribesTheDevicesUnderTheAgreedKeys) {
    write_dump(dir_ / "running", *machine_, {DumpMoment::Ended::running, std::nullopt});
    write_dump(dir_ / "exit", *machine_, {DumpMoment::Ended::exit, 7});

    EXPECT_EQ(keys_in_order(dir_ / "running" / "machine.json"), k_machine_keys);
    const auto running = test_support::read_dump(dir_ / "running").machine;
    EXPECT_EQ(running["ended"], "running");
    EXPECT_TRUE(running["exit_code"].is_null());
    // A machine just powered on: the BIOS holds the timer, text mode.
    EXPECT_EQ(running["vector8"], "bios");
    // The address of the timer interrupt's handler in the IBM PC's BIOS.
    EXPECT_EQ(running["vector8_far"], "F000:FEA5");
    EXPECT_EQ(running["video_mode"], "text");
    // The timer chip takes a count of 0 as 65,536, the slowest rate, about 18.2 ticks a second.
    EXPECT_EQ(running["pit_divisor"], 0);
    EXPECT_EQ(running["palette"].size(), 16u);
    EXPECT_EQ(running["cursor"].size(), 2u);
    EXPECT_TRUE(running["display_enabled"].is_boolean());
    EXPECT_TRUE(std::regex_match(running["dos_time"].get<std::string>(),
                                 std::regex(R"(\d\d:[0-5]\d:[0-5]\d\.\d\d)")))
        << running["dos_time"];

    const auto exited = test_support::read_dump(dir_ / "exit").machine;
    EXPECT_EQ(exited["ended"], "exit");
    EXPECT_EQ(exited["exit_code"], 7);

    const Png screen = read_png(dir_ / "running" / "screen.png");
    // Needed beside the size check below, which an unreadable picture would pass with 0 equal to
    // 0.
    EXPECT_GT(screen.width, 0);
    EXPECT_EQ(screen.rgb.size(), static_cast<std::size_t>(screen.width * screen.height * 3));
}

// A regular file stands where a parent directory is needed, so creating "dump" below it fails, and
// that must surface as a DumpError.
TEST_F(DumpOfAMachine, ThatCannotMakeItsDirectoryThrows) {
    std::ofstream(dir_ / "file") << "in the way";
    EXPECT_THROW(write_dump(dir_ / "file" / "dump", *machine_, {}), DumpError);
}

const std::vector<std::string> k_dump_files = {"machine.json", "picture.bin", "screen.png",
                                                "state.bin",    "text.bin",    "vram.bin"};

// Sorted because a directory is listed in no fixed order.
std::vector<std::string> entries_of(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// All the names a dump writes are links to one file beforehand. Writing through a link would
// change "keep"; a dump must put its own file in the link's place.
TEST_F(DumpOfAMachine, ReplacesSymbolicLinksAndNeverWritesThroughThem) {
    std::ofstream(dir_ / "victim") << "keep";
    std::filesystem::create_directory(dir_ / "dump");
    for (const std::string& name : k_dump_files) {
        std::filesystem::create_symlink(dir_ / "victim", dir_ / "dump" / name);
    }
    write_dump(dir_ / "dump", *machine_, {});
    EXPECT_EQ(test_support::read_text_file(dir_ / "victim"), "keep");
    for (const std::string& name : k_dump_files) {
        // symlink_status looks at the entry itself. Plain status would follow a link left behind
        // to the victim, a regular file, and the check would pass.
        EXPECT_TRUE(std::filesystem::is_regular_file(
            std::filesystem::symlink_status(dir_ / "dump" / name)))
            << name;
    }
    EXPECT_EQ(std::filesystem::file_size(dir_ / "dump" / "state.bin"), 50U);
}

// A dump that does not fit: none of its files replaces the earlier dump's,
// and nothing is left beside them.
TEST_F(DumpOfAMachine, ThatFailsPartWayLeavesTheEarlierDumpAsItWas) {
    // Mounting may not be possible where the tests run; then the test is skipped, not failed.
    const test_support::SmallDisk disk(dir_ / "small");
    if (!disk.mounted()) GTEST_SKIP() << disk.reason();
    std::ofstream(disk.path() / "state.bin") << "earlier state";
    std::ofstream(disk.path() / "machine.json") << "{}";
    EXPECT_EQ(dump_dir_problem(disk.path()), "");  // an empty file still fits
    // The check of the directory has just passed, so the failure comes during the writing itself.
    EXPECT_THROW(write_dump(disk.path(), *machine_, {}), DumpError);
    EXPECT_EQ(test_support::read_text_file(disk.path() / "state.bin"), "earlier state");
    EXPECT_EQ(test_support::read_text_file(disk.path() / "machine.json"), "{}");
    // The exact list also catches a half-written or temporary file left behind.
    EXPECT_EQ(entries_of(disk.path()), (std::vector<std::string>{"machine.json", "state.bin"}));
}

// The runner as a process, receiving for a moment under a script.
TEST(RunnerDumps, MidScriptAndAtTheEndWithTheAgreedLayout) {
    const TempDir dir;
    // The script dumps after 640 ticks and then waits 3 more, so the two dumps show the same run
    // at two moments: one asked for by the script, one by --dump at the end.
    const auto result = test_support::run_velmoranth(
        {"--display", "headless", "--rtc", "12:34:56", "--dir", dir.path().string(), "--keys",
         "keys \\r;keys g;wait 640;dump " + (dir / "mid").string() + ";wait 3", "--dump",
         (dir / "end").string()});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, "");

    for (const char* name : {"mid", "end"}) {
        const std::filesystem::path dump = dir / name;
        EXPECT_EQ(std::filesystem::file_size(dump / "state.bin"), 50u);
        EXPECT_EQ(std::filesystem::file_size(dump / "picture.bin"), 64'522u);
        // Four planes of 65,536 bytes.
        EXPECT_EQ(std::filesystem::file_size(dump / "vram.bin"), 262'144u);
        EXPECT_EQ(std::filesystem::file_size(dump / "text.bin"), 4'000u);
        EXPECT_EQ(keys_in_order(dump / "machine.json"), k_machine_keys);
        const Png screen = read_png(dump / "screen.png");
        EXPECT_EQ(screen.width, 640) << name;
        EXPECT_EQ(screen.height, 350) << name;
    }
    const auto mid = test_support::read_dump(dir / "mid").machine;
    EXPECT_EQ(mid["ended"], "running");
    EXPECT_EQ(mid["ticks"], 640);
    EXPECT_EQ(mid["video_mode"], "ega16");
    EXPECT_EQ(mid["vector8"], "plot_tick");

    const auto end = test_support::read_dump(dir / "end").machine;
    // The script ran out while the program was still going, so there is no exit code. The tick
    // count is 640 + 3: the dump in between took no ticks.
    EXPECT_EQ(end["ended"], "script");
    EXPECT_TRUE(end["exit_code"].is_null());
    EXPECT_EQ(end["ticks"], 643);
    // With the plotter on the timer the BIOS clock stood still at power-on.
    EXPECT_EQ(end["dos_time"].get<std::string>().substr(0, 7), "12:34:5");
}

// Here the program stops by itself after the one key, so the dump says "exit" with a code, unlike
// a run whose script is used up. The screen is in text mode by then.
TEST(RunnerDumps, WhenTheProgramEndsWithItsExitCode) {
    const TempDir dir;
    const auto result = test_support::run_velmoranth(
        {"--dos-version", "3.30", "--keys", "keys \\r", "--dump", (dir / "end").string()});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    const auto end = test_support::read_dump(dir / "end").machine;
    EXPECT_EQ(end["ended"], "exit");
    EXPECT_EQ(end["exit_code"], 0);
    EXPECT_EQ(end["video_mode"], "text");
}

TEST(RunnerDumps, FileNamesTypedAtThePromptAreTakenInTheEmulatedDirectory) {
    const TempDir dir;
    const auto result = test_support::run_velmoranth(
        {"--dir", dir.path().string(), "--keys", "keys \\r;keys w;keys chart.tif\\r"});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    std::vector<std::filesystem::path> saved;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        saved.push_back(entry.path());
    // The directory starts empty, so the one entry found must be the picture saved by the typed
    // name. It is taken as listed, without checking how the name is spelled on the host.
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(std::filesystem::file_size(saved[0]), 64'000u);
}

}  // namespace
}  // namespace host
