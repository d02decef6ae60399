// The save and load commands as the headless runner shows them: the
// picture record in picture.bin, the files in --dir, the text screen and
// the machine's devices after a failure.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "files/picture_buffer.h"
#include "support/runner.h"

namespace {

using velmoranth::k_header_bytes;
using velmoranth::k_header_template;
using velmoranth::k_image_bytes;

constexpr std::size_t k_file_bytes = 64'000;
constexpr std::size_t k_file_handle_at = 64'480;
constexpr std::size_t k_file_name_at = 64'482;
constexpr std::size_t k_load_offset_at = 64'517;
constexpr std::size_t k_redraw_offset_at = 64'519;
constexpr std::size_t k_redraw_mask_at = 64'521;
constexpr std::size_t k_state_receiving_at = 39;

// One headless run of the binary. In `script`, "{temp}" stands for the
// run's own temporary directory, which holds the emulated current
// directory ("{temp}/dir"), the dumps and the final dump ("{temp}/end").
class HeadlessRun {
public:
    explicit HeadlessRun(std::string script, std::vector<std::string> options = {}) {
        std::filesystem::create_directory(dir());
        for (std::size_t at = script.find("{temp}"); at != std::string::npos; at = script.find("{temp}", at)) {
            script.replace(at, 6, temp_.path().string());
        }
        std::ofstream(temp_ / "script.txt", std::ios::binary) << script;
        std::vector<std::string> args = {"--display", "headless", "--script", (temp_ / "script.txt").string(),
                                         "--dump", (temp_ / "end").string(), "--dir", dir().string()};
        args.insert(args.end(), options.begin(), options.end());
        process_ = test_support::run_velmoranth(args);
    }

    const test_support::RunResult& process() const { return process_; }
    std::filesystem::path dir() const { return temp_ / "dir"; }
    test_support::Dump dump(const std::string& name) const { return test_support::read_dump(temp_ / name); }

private:
    test_support::TempDir temp_;
    test_support::RunResult process_;
};

std::uint16_t word_at(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes.at(at) | bytes.at(at + 1) << 8);
}

// Stripes of set and clear samples, so that the received picture is
// neither blank nor uniform.
void write_stripes(const std::filesystem::path& file, std::size_t count) {
    std::string bytes(count, '\0');
    for (std::size_t i = 0; i < count; ++i) bytes[i] = (i / 37) % 3 == 0 ? '\x80' : '\0';
    std::ofstream(file, std::ios::binary) << bytes;
}

TEST(PictureRunner, SaveThenLoadKeepsPictureAndRecord) {
    test_support::TempDir signal_dir;
    write_stripes(signal_dir / "stripes.bits", 6'000);
    const HeadlessRun run(
        "keys \\r\nkeys g\nwait 6000\nkeys b\n"
        "dump {temp}/received\n"
        "keys w\nkeys PIC.TIF\\r\n"
        "dump {temp}/saved\n"
        "keys r\nkeys pic.tif\\r\n",
        {"--signal", "bits:" + (signal_dir / "stripes.bits").string()});
    ASSERT_EQ(run.process().exit_status, 0) << run.process().err;

    const test_support::Dump received = run.dump("received");
    const test_support::Dump saved = run.dump("saved");
    const std::vector<std::uint8_t> file = test_support::read_bytes(run.dir() / "PIC.TIF");
    ASSERT_EQ(file.size(), k_file_bytes);
    ASSERT_EQ(saved.picture.size(), velmoranth::k_picture_buffer_bytes);

    // The file is the array's first 64,000 bytes; the image is what the
    // screen showed from its top left.
    EXPECT_TRUE(std::equal(k_header_template.begin(), k_header_template.end(), file.begin()));
    EXPECT_TRUE(std::equal(file.begin(), file.end(), saved.picture.begin()));
    EXPECT_TRUE(std::equal(received.planes[1].begin(), received.planes[1].begin() + k_image_bytes,
                           saved.picture.begin() + k_header_bytes));
    EXPECT_NE(std::count(file.begin() + k_header_bytes, file.end(), 0), 63'520);
    EXPECT_EQ(word_at(saved.picture, k_file_handle_at), 5);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&saved.picture[k_file_name_at])), "PIC.TIF");
    EXPECT_EQ(saved.picture[k_redraw_mask_at], 0x7F);

    // After the load: the record as it was after the save, the picture on
    // the screen from offset 0 (its first pixel left at colour 0 by the
    // run's first redraw), the redraw run through to 0xFA00.
    const test_support::Dump loaded = run.dump("end");
    EXPECT_TRUE(std::equal(saved.picture.begin(), saved.picture.begin() + k_header_bytes + k_image_bytes,
                           loaded.picture.begin()));
    EXPECT_EQ(word_at(loaded.picture, k_load_offset_at), 0);
    EXPECT_EQ(word_at(loaded.picture, k_redraw_offset_at), 0);
    EXPECT_EQ(loaded.picture[k_redraw_mask_at], 0x80);
    for (std::size_t plane = 0; plane < 4; ++plane) {
        EXPECT_EQ(loaded.planes[plane][0], loaded.picture[k_header_bytes] & 0x7F);
        EXPECT_TRUE(std::equal(loaded.planes[plane].begin() + 1, loaded.planes[plane].begin() + k_image_bytes,
                               loaded.picture.begin() + k_header_bytes + 1))
            << "plane " << plane;
    }
    EXPECT_EQ(loaded.machine["video_mode"], "ega16");
    EXPECT_EQ(loaded.machine["vector8"], "plot_tick");
    EXPECT_EQ(loaded.machine["pit_divisor"], 932);
    EXPECT_EQ(loaded.machine["files_open"], 0);
}

TEST(PictureRunner, FailedSaveIsShownAndReceivingScreenComesBack) {
    const HeadlessRun run(
        "keys \\r\nkeys w\nkeys NO\\\\PIC.TIF\\r\n"
        "dump {temp}/message\n"
        "keys g\n");
    ASSERT_EQ(run.process().exit_status, 0) << run.process().err;

    const test_support::Dump message = run.dump("message");
    std::string screen;
    for (int row = 0; row < 25; ++row) screen += message.row_text(row);
    EXPECT_NE(screen.find("Cannot create \"NO\\PIC.TIF\": path not found."), std::string::npos) << screen;
    EXPECT_NE(screen.find("Press any key to return to the receiving screen."), std::string::npos);
    EXPECT_EQ(message.machine["video_mode"], "text");
    EXPECT_EQ(message.machine["files_open"], 0);

    // The g went to the message's key wait, not to the command loop.
    const test_support::Dump end = run.dump("end");
    EXPECT_EQ(end.state.at(k_state_receiving_at), 0);
    EXPECT_EQ(end.machine["ended"], "script");
    EXPECT_EQ(end.machine["video_mode"], "ega16");
    EXPECT_EQ(end.machine["vector8"], "plot_tick");
    EXPECT_EQ(end.machine["pit_divisor"], 932);
    EXPECT_EQ(end.machine["files_open"], 0);
    EXPECT_TRUE(std::filesystem::is_empty(run.dir()));
}

}  // namespace
