// The save and load commands run in the whole program: what lands in the
// file, in the picture record and on the screen, and what the operator is
// told when a file cannot be used.
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <ostream>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "files/picture_buffer.h"
#include "picture_fixture.h"
#include "receiver/program_state.h"
#include "signals/sources/signal_source.h"
#include "support/small_disk.h"

namespace {

using picture_test::pattern;
using velmoranth::k_header_bytes;
using velmoranth::k_header_template;
using velmoranth::k_image_bytes;
using velmoranth::picture;
using velmoranth::state;

constexpr std::size_t k_file_bytes = 64'000;
constexpr std::size_t k_file_image_bytes = k_file_bytes - k_header_bytes;  // 794 rows

class PictureFilesTest : public picture_test::PictureFixture {};

TEST_F(PictureFilesTest, SaveAfterStartUpWritesTemplateAndZeroRows) {
    save("START.TIF");
    run_to_command_loop();

    const std::vector<std::uint8_t> file = read_file("START.TIF");
    ASSERT_EQ(file.size(), k_file_bytes);
    EXPECT_TRUE(std::equal(k_header_template.begin(), k_header_template.end(), file.begin()));
    for (std::size_t at = k_header_bytes; at < k_file_bytes; ++at) ASSERT_EQ(file[at], 0) << at;
    expect_receiving_screen();
}

// Where the capture begins: the CRT controller's start address when w is
// pressed, moved there by the window keys.
struct WindowCase {
    const char* name;
    const char* keys;
    std::uint16_t start;
};
void PrintTo(const WindowCase& c, std::ostream* out) { *out << c.name; }


class SaveWindowTest : public picture_test::PictureFixture,
                       public testing::WithParamInterface<WindowCase> {};

TEST_P(SaveWindowTest, FileRowsBeginAtTopLeftOfScreen) {
    fill_vram_at_idle(7);
    for (const char* key = GetParam().keys; *key != '\0'; ++key) script.keys(std::string(1, *key));
    save("WINDOW.TIF");
    run_to_command_loop();

    const std::vector<std::uint8_t> file = read_file("WINDOW.TIF");
    ASSERT_EQ(file.size(), k_file_bytes);
    // The offset wraps within the plane: past 0xFFFF the image goes on
    // from the top of the plane.
    for (std::size_t at = 0; at < k_image_bytes; ++at) {
        const auto source = static_cast<std::uint16_t>(GetParam().start + at);
        ASSERT_EQ(picture.image()[at], pattern(source, 7)) << "image byte " << at;
        if (at < k_file_image_bytes) {
            ASSERT_EQ(file[k_header_bytes + at], pattern(source, 7)) << "file image byte " << at;
        }
    }
    EXPECT_TRUE(std::equal(k_header_template.begin(), k_header_template.end(), file.begin()));
    expect_receiving_screen();
}

INSTANTIATE_TEST_SUITE_P(
    Windows, SaveWindowTest,
    testing::Values(WindowCase{"top", "", 0}, WindowCase{"after_u", "u", 960},
                    WindowCase{"after_l", "l", 1}, WindowCase{"after_u_l", "ul", 961},
                    // 1920 + 64,000 passes 0xFFFF: the last 384 bytes wrap.
                    WindowCase{"wrapping", "uu", 1920}, WindowCase{"wrapping_shifted", "uull", 1922}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(PictureFilesTest, SaveThenLoadGivesPictureBackFromScreenTop) {
    fill_vram_at_idle(1);
    script.keys("u");
    save("FIRST.TIF");
    // A second picture in the buffer, so that the load has to bring the
    // first one back; its rows 794-799 stay, as a file does not reach them.
    fill_vram_at_idle(2);
    save("SECOND.TIF");
    load("FIRST.TIF");
    run_to_command_loop();

    const std::vector<std::uint8_t> first = read_file("FIRST.TIF");
    ASSERT_EQ(first.size(), k_file_bytes);
    EXPECT_TRUE(std::equal(k_header_template.begin(), k_header_template.end(), picture.header()));
    for (std::size_t at = 0; at < k_image_bytes; ++at) {
        // Rows 0-793 from the first save (window 12 rows down), rows
        // 794-799 as the second save left them (window at the top).
        const std::uint8_t expected = at < k_file_image_bytes
                                          ? pattern(static_cast<std::uint16_t>(960 + at), 1)
                                          : pattern(static_cast<std::uint16_t>(at), 2);
        ASSERT_EQ(picture.image()[at], expected) << "image byte " << at;
    }
    EXPECT_EQ(picture.load_offset, 0);
    // The first redraw of the run leaves the top-left pixel at colour 0.
    expect_screen_shows(picture.image(), 0x7F);
    EXPECT_EQ(machine().ega.crtc.start_address(), 0);
    EXPECT_EQ(state.display_start, 0);
    expect_receiving_screen();
}

// What a load puts where, by the file's first two bytes and its length.
struct LoadCase {
    const char* name;
    std::vector<std::uint8_t> file;
    // The whole header-and-image array after the load, from the initial one.
    std::vector<std::uint8_t> expected;
    std::uint16_t load_offset;
};
void PrintTo(const LoadCase& c, std::ostream* out) { *out << c.name; }


std::vector<std::uint8_t> file_of(std::size_t size, char first, char second, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t at = 0; at < size; ++at) bytes[at] = pattern(static_cast<std::uint16_t>(at), seed);
    if (size > 0) bytes[0] = static_cast<std::uint8_t>(first);
    if (size > 1) bytes[1] = static_cast<std::uint8_t>(second);
    return bytes;
}

std::vector<std::uint8_t> initial_array() {
    return {velmoranth::k_initial_picture_array.begin(), velmoranth::k_initial_picture_array.end()};
}

// `bytes` into the array from `position`.
std::vector<std::uint8_t> placed(std::vector<std::uint8_t> array, std::size_t position,
                                 const std::vector<std::uint8_t>& bytes) {
    std::copy(bytes.begin(), bytes.end(), array.begin() + static_cast<std::ptrdiff_t>(position));
    return array;
}

std::vector<std::uint8_t> first_bytes(const std::vector<std::uint8_t>& bytes, std::size_t count) {
    return {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(count, bytes.size()))};
}

LoadCase marked_ii(const char* name, std::size_t size) {
    const std::vector<std::uint8_t> file = file_of(size, 'I', 'I', 3);
    // The six bytes of the check land in image bytes 0-5 first; the full
    // read from array byte 0 covers them only as far as the file reaches.
    const std::vector<std::uint8_t> expected =
        placed(placed(initial_array(), k_header_bytes, first_bytes(file, 6)), 0, file);
    return {name, file, expected, 0};
}

LoadCase raw(const char* name, std::size_t size, char first, char second) {
    const std::vector<std::uint8_t> file = file_of(size, first, second, 4);
    return {name, file, placed(initial_array(), k_header_bytes, first_bytes(file, k_file_bytes)),
            k_header_bytes};
}

class LoadPlacementTest : public picture_test::PictureFixture,
                          public testing::WithParamInterface<LoadCase> {};

TEST_P(LoadPlacementTest, FileLandsInArrayAndOnScreen) {
    write_file("IN.TIF", GetParam().file);
    load("IN.TIF");
    run_to_command_loop();

    const std::vector<std::uint8_t> array(picture.array.begin(), picture.array.end());
    ASSERT_EQ(array.size(), GetParam().expected.size());
    for (std::size_t at = 0; at < array.size(); ++at) {
        ASSERT_EQ(array[at], GetParam().expected[at]) << "array byte " << at;
    }
    EXPECT_EQ(picture.load_offset, GetParam().load_offset);
    expect_screen_shows(picture.image(), 0x7F);
    expect_receiving_screen();
}

INSTANTIATE_TEST_SUITE_P(
    Files, LoadPlacementTest,
    testing::Values(
        marked_ii("ii_full", k_file_bytes),  // rows 794-799 keep 0x20
        raw("mm_full", k_file_bytes, 'M', 'M'), raw("raw_full", k_file_bytes, 'A', 'I'),
        raw("raw_longer", 70'000, 'R', 'W'),  // only the first 64,000 bytes
        marked_ii("ii_within_header", 300),   // the header's rest stays
        marked_ii("ii_shorter_than_486", 483), marked_ii("ii_shorter_than_6", 5),
        raw("raw_short", 1'000, 0, 'I'),
        // The check compares what image bytes 0-1 hold after a short read.
        raw("one_byte", 1, 'I', 0), LoadCase{"empty", {}, initial_array(), k_header_bytes}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(PictureFilesTest, OneByteFileCountsAsMarkedWhenImageByteOneHoldsI) {
    // A raw picture that leaves "I" in image byte 1, then a file holding only
    // "I": the check reads "II" and the file goes into the header.
    write_file("FIRST.RAW", {'X', 'I'});
    write_file("ONE.TIF", {'I'});
    load("FIRST.RAW");
    load("ONE.TIF");
    run_to_command_loop();

    EXPECT_EQ(picture.load_offset, 0);
    EXPECT_TRUE(std::equal(k_header_template.begin(), k_header_template.end(), picture.header()));
    EXPECT_EQ(picture.image()[0], 'I');
    EXPECT_EQ(picture.image()[1], 'I');
}

TEST_F(PictureFilesTest, FirstLoadLeavesTopLeftPixelAtColourZeroLaterLoadsDrawIt) {
    write_file("BLACK.RAW", std::vector<std::uint8_t>(k_file_bytes, 0xFF));
    std::uint8_t after_first = 0;
    std::uint8_t second_byte_after_first = 0;
    load("BLACK.RAW");
    script.at_idle([&](pc::Machine& m) {
        after_first = m.ega.memory.plane(3)[0];
        second_byte_after_first = m.ega.memory.plane(3)[1];
    });
    load("BLACK.RAW");
    run_to_command_loop();

    EXPECT_EQ(after_first, 0x7F);
    EXPECT_EQ(second_byte_after_first, 0xFF);
    for (std::size_t plane = 0; plane < 4; ++plane) {
        EXPECT_EQ(machine().ega.memory.plane(plane)[0], 0xFF) << "plane " << plane;
    }
    EXPECT_EQ(picture.redraw_mask, 0x80);
}

class SetSignal final : public signals::SignalSource {
public:
    std::uint8_t port_value(pc::Cycles) override { return 0xFF; }
};

TEST_F(PictureFilesTest, AfterLoadReceptionPlotsFromTopAtHomeDivisor) {
    SetSignal signal;
    machine().game_port.connect(&signal);
    write_file("ZERO.RAW", std::vector<std::uint8_t>(k_file_bytes, 0x00));
    script.keys("g");
    script.wait(8'000);  // the plot position some rows into the picture
    script.keys("b");
    script.keys("s");
    script.keys("s");
    std::uint16_t offset_before_load = 0;
    std::uint16_t divisor_before_load = 0;
    script.at_idle([&](pc::Machine&) {
        offset_before_load = state.write_offset;
        divisor_before_load = state.timer_divisor;
    });
    load("ZERO.RAW");
    script.keys("g");
    script.wait(200);
    run_to_command_loop();
    machine().game_port.connect(nullptr);

    ASSERT_GT(offset_before_load, 300);
    ASSERT_EQ(divisor_before_load, 934);
    EXPECT_EQ(state.timer_divisor, 932);
    EXPECT_EQ(machine().pit.state().divisor_in_force, 932);
    EXPECT_EQ(machine().vector_name(machine().memory.vector(8)), "plot_tick");
    // 200 samples fill the top row from video offset 0 (byte 0 from the
    // pixel at which the earlier reception stopped); the loaded zeros stand
    // where the earlier reception had got to.
    for (std::uint16_t at = 1; at < 20; ++at) {
        EXPECT_EQ(machine().ega.memory.plane(0)[at], 0xFF) << at;
    }
    for (std::uint16_t at = 100; at < offset_before_load; ++at) {
        ASSERT_EQ(machine().ega.memory.plane(0)[at], 0x00) << at;
    }
}

std::set<std::string> entries_of(const std::filesystem::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// Names typed at the prompt: 12 characters are taken whole, anything longer
// is cut to 12, and the rest of a long line never reaches the next prompt
// or the command loop (the e in it would end the program).
struct NameCase {
    const char* name;
    std::vector<std::string> typed;
    std::set<std::string> files;
};
void PrintTo(const NameCase& c, std::ostream* out) { *out << c.name; }


class FileNameTest : public picture_test::PictureFixture,
                     public testing::WithParamInterface<NameCase> {};

TEST_P(FileNameTest, SavesUnderTheNameAsCut) {
    for (const std::string& typed : GetParam().typed) save(typed);
    run_to_command_loop();
    EXPECT_EQ(entries_of(dir.path()), GetParam().files);
    for (const std::string& name : GetParam().files) EXPECT_EQ(read_file(name).size(), k_file_bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Names, FileNameTest,
    testing::Values(NameCase{"twelve", {"PICTURE1.TIF"}, {"PICTURE1.TIF"}},
                    NameCase{"thirteen", {"PICTURE1.TIFF"}, {"PICTURE1.TIF"}},
                    NameCase{"short", {"A.B"}, {"A.B"}},
                    NameCase{"long_line_then_another",
                             {"PICTURE1.TIFeeeeeeeeeeee", "SECOND.TIF"},
                             {"PICTURE1.TIF", "SECOND.TIF"}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A create or open that cannot be done: the message in text mode, a key to
// go on, then the receiving screen as the command leaves it.
struct FailureCase {
    const char* name;
    char command;
    const char* typed;
    const char* message;
    // The DOS error code that the create or open left in file_handle; with
    // no name DOS is not asked and the start value 0 stays.
    std::uint16_t file_handle;
};
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }


class FileFailureTest : public picture_test::PictureFixture,
                        public testing::WithParamInterface<FailureCase> {};

TEST_P(FileFailureTest, ReportsInPlainWordsThenComesBack) {
    std::filesystem::create_directory(dir / "SUBDIR");
    const std::vector<std::uint8_t> array_before = initial_array();
    file_command(GetParam().command, GetParam().typed);
    std::string screen;
    int files_open_at_message = -1;
    pc::VideoMode mode_at_message = pc::VideoMode::ega_640x350;
    script.at_idle([&](pc::Machine& m) {
        screen = screen_characters(m);
        files_open_at_message = m.dos.files.open_count();
        mode_at_message = m.ega.mode();
    });
    script.keys("e");  // taken by the message's key wait, not by the loop
    run_to_command_loop();

    EXPECT_NE(screen.find(GetParam().message), std::string::npos) << screen;
    EXPECT_NE(screen.find("Press any key to return to the receiving screen."), std::string::npos);
    EXPECT_EQ(mode_at_message, pc::VideoMode::text_80x25);
    EXPECT_EQ(files_open_at_message, 0);
    EXPECT_EQ(entries_of(dir.path()), std::set<std::string>{"SUBDIR"});
    expect_receiving_screen();
    EXPECT_EQ(picture.file_handle, GetParam().file_handle);
    if (GetParam().command == 'r') {
        // Nothing was read; the screen shows the buffer as it was.
        EXPECT_TRUE(std::equal(array_before.begin(), array_before.end(), picture.array.begin()));
        expect_screen_shows(picture.image(), 0x7F);
        EXPECT_EQ(state.timer_divisor, 932);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FileFailureTest,
    testing::Values(
        FailureCase{"save_no_name", 'w', "", "Cannot create the picture file: no file name was given.", 0},
        FailureCase{"save_no_path", 'w', "NO\\PIC.TIF", "Cannot create \"NO\\PIC.TIF\": path not found.", 3},
        FailureCase{"save_directory", 'w', "SUBDIR", "Cannot create \"SUBDIR\": access denied.", 5},
        FailureCase{"load_no_name", 'r', "", "Cannot open the picture file: no file name was given.", 0},
        FailureCase{"load_missing", 'r', "MISSING.TIF", "Cannot open \"MISSING.TIF\": file not found.", 2},
        FailureCase{"load_dollar_name", 'r', "NO$FILE.TIF", "Cannot open \"NO$FILE.TIF\": file not found.", 2},
        // The ESC reaches the message as "?", never the ANSI driver.
        FailureCase{"load_escape_in_name", 'r', "\x1B[=3h", "Cannot open \"?[=3h\": path not found.", 3},
        FailureCase{"load_no_path", 'r', "NO\\PIC.TIF", "Cannot open \"NO\\PIC.TIF\": path not found.", 3},
        FailureCase{"load_directory", 'r', "subdir", "Cannot open \"subdir\": access denied.", 5}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The process's file-size limit stands in for a full disk: the write stops
// short with no error, as DOS reports a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved_;
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_handler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*previous_handler_)(int) = SIG_DFL;
};

TEST_F(PictureFilesTest, ShortWriteIsReportedAndKeepsTheOldFile) {
    write_file("FULL.TIF", {'o', 'l', 'd'});
    std::unique_ptr<FileSizeLimit> limit;
    script.keys("w");
    script.at_idle([&](pc::Machine&) { limit = std::make_unique<FileSizeLimit>(4'096); });
    script.keys("FULL.TIF\r");
    std::string screen;
    int files_open_at_message = -1;
    script.at_idle([&](pc::Machine& m) {
        limit.reset();
        screen = screen_characters(m);
        files_open_at_message = m.dos.files.open_count();
    });
    script.keys(" ");
    run_to_command_loop();
    limit.reset();

    EXPECT_NE(screen.find("Cannot write \"FULL.TIF\": disk full after 4096 of 64,000 bytes; the "
                          "file is left as it was."),
              std::string::npos)
        << screen;
    EXPECT_EQ(files_open_at_message, 0);
    EXPECT_EQ(read_file("FULL.TIF"), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(entries_of(dir.path()), std::set<std::string>{"FULL.TIF"});
    expect_receiving_screen();
}

// A save that fails, for whatever reason, puts the captured picture back
// where the window stood, so that the operator can save it again.
struct FailedSaveCase {
    enum class Needs {
        nothing,
        small_disk,     // SM is a 64 KiB tmpfs that already holds OLD.TIF (root mounts it)
        ordinary_user,  // RO is a read-only folder, which root may still write into
    };
    const char* name;
    const char* typed;
    const char* message;
    Needs needs = Needs::nothing;
};
void PrintTo(const FailedSaveCase& c, std::ostream* out) { *out << c.name; }

class FailedSaveTest : public picture_test::PictureFixture,
                       public testing::WithParamInterface<FailedSaveCase> {};

TEST_P(FailedSaveTest, PutsThePictureBackForAnotherTry) {
    using Needs = FailedSaveCase::Needs;
    std::optional<test_support::SmallDisk> disk;
    const std::vector<std::uint8_t> old_picture(40'000, 0x5A);
    if (GetParam().needs == Needs::small_disk) {
        disk.emplace(dir / "SM");
        if (!disk->mounted()) GTEST_SKIP() << disk->reason();
        write_file("SM/OLD.TIF", old_picture);
    }
    if (GetParam().needs == Needs::ordinary_user) {
        if (::geteuid() == 0) GTEST_SKIP() << "root may write into a read-only folder";
        std::filesystem::create_directory(dir / "RO");
        std::filesystem::permissions(dir / "RO", std::filesystem::perms::owner_read |
                                                      std::filesystem::perms::owner_exec);
    }
    write_file("LOCKED.TIF", {'k', 'e', 'e', 'p'});
    std::filesystem::permissions(dir / "LOCKED.TIF", std::filesystem::perms::owner_read);

    constexpr std::uint16_t k_window = 961;  // 12 rows and 8 pixels down the plane
    fill_vram_at_idle(9);
    script.keys("u");
    script.keys("l");
    std::uint16_t write_offset_before = 0;
    script.at_idle([&](pc::Machine&) { write_offset_before = state.write_offset; });
    save(GetParam().typed);
    std::string screen;
    script.at_idle([&](pc::Machine& m) { screen = screen_characters(m); });
    script.keys(" ");
    std::uint16_t display_start_after = 0;
    std::uint16_t crtc_start_after = 0;
    std::vector<std::uint8_t> plane_after;
    script.at_idle([&](pc::Machine& m) {
        display_start_after = state.display_start;
        crtc_start_after = m.ega.crtc.start_address();
        plane_after.assign(m.ega.memory.plane(2).begin(), m.ega.memory.plane(2).end());
    });
    save("AGAIN.TIF");
    run_to_command_loop();

    EXPECT_NE(screen.find(GetParam().message), std::string::npos) << screen;
    EXPECT_EQ(display_start_after, k_window);
    EXPECT_EQ(crtc_start_after, k_window);
    EXPECT_EQ(state.write_offset, write_offset_before);
    // The first redraw of a run leaves the top-left pixel at colour 0.
    ASSERT_EQ(plane_after.size(), test_support::k_plane_bytes);
    for (std::size_t at = 0; at < k_image_bytes; ++at) {
        const auto offset = static_cast<std::uint16_t>(k_window + at);
        const std::uint8_t mask = at == 0 ? 0x7F : 0xFF;
        ASSERT_EQ(plane_after[offset], pattern(offset, 9) & mask) << "offset " << offset;
    }
    const std::vector<std::uint8_t> again = read_file("AGAIN.TIF");
    ASSERT_EQ(again.size(), k_file_bytes);
    for (std::size_t at = 1; at < k_file_image_bytes; ++at) {
        const auto offset = static_cast<std::uint16_t>(k_window + at);
        ASSERT_EQ(again[k_header_bytes + at], pattern(offset, 9)) << "image byte " << at;
    }
    EXPECT_EQ(read_file("LOCKED.TIF"), (std::vector<std::uint8_t>{'k', 'e', 'e', 'p'}));
    if (disk) {
        EXPECT_EQ(read_file("SM/OLD.TIF"), old_picture);
        EXPECT_EQ(entries_of(disk->path()), std::set<std::string>{"OLD.TIF"});
    }
    if (GetParam().needs == Needs::ordinary_user) {
        EXPECT_TRUE(std::filesystem::is_empty(dir / "RO"));
        std::filesystem::permissions(dir / "RO", std::filesystem::perms::owner_all);
    }
    expect_receiving_screen();
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FailedSaveTest,
    testing::Values(
        FailedSaveCase{"no_name", "", "no file name was given"},
        FailedSaveCase{"no_such_folder", "NO\\PIC.TIF", "\"NO\\PIC.TIF\": path not found"},
        FailedSaveCase{"read_only_file", "locked.tif", "\"locked.tif\": access denied"},
        FailedSaveCase{"device_name", "NUL.TIF", "\"NUL.TIF\": access denied"},
        FailedSaveCase{"wildcard", "*.TIF", "\"*.TIF\": path not found"},
        FailedSaveCase{"disk_full", "SM\\OLD.TIF", "\"SM\\OLD.TIF\": disk full after",
                       FailedSaveCase::Needs::small_disk},
        FailedSaveCase{"read_only_folder", "RO\\PIC.TIF", "\"RO\\PIC.TIF\": access denied",
                       FailedSaveCase::Needs::ordinary_user}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(PictureFilesTest, ReadErrorWhileLoadingIsReported) {
    // A process's memory read from offset 0 fails with an I/O error.
    use_drive("/proc/self");
    load("MEM");
    std::string screen;
    int files_open_at_message = -1;
    script.at_idle([&](pc::Machine& m) {
        screen = screen_characters(m);
        files_open_at_message = m.dos.files.open_count();
    });
    script.keys(" ");
    run_to_command_loop();

    EXPECT_NE(screen.find("Cannot read \"MEM\": read fault."), std::string::npos) << screen;
    EXPECT_NE(screen.find("Press any key to return to the receiving screen."), std::string::npos);
    EXPECT_EQ(files_open_at_message, 0);
    const std::vector<std::uint8_t> initial = initial_array();
    EXPECT_TRUE(std::equal(initial.begin(), initial.end(), picture.array.begin()));
    expect_receiving_screen();
}

}  // namespace
