// The one writer of a set of files: never over anything without overwrite,
// each file replaced whole with it, and the set in whole or not at all.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "host/output/file_set.h"
#include "support/runner.h"
#include "support/small_disk.h"

namespace {

using test_support::read_text_file;
using test_support::TempDir;

// Exercises the writer of file sets, whose files share a stem and differ in suffix, and the check
// that tells beforehand why a folder will not do. The tests put something in the way in a
// temporary folder, call the writer, then read back the contents and count the entries, which
// shows up temporaries left behind. Without overwrite a taken name sends the whole set to another
// number; with it regular files are replaced, and a holder of another kind ends in a FileSetError
// that leaves the old files as they were.
std::vector<std::uint8_t> bytes(const std::string& text, std::size_t repeat = 1) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < repeat; ++i) out.insert(out.end(), text.begin(), text.end());
    return out;
}

// The order matters: the obstacles below sit on x.png, the second file, so a writer that placed
// files one at a time would already have put x.tif in place when it met them.
std::vector<host::SetFile> pair_of(std::size_t repeat = 1) {
    return {{".tif", bytes("new tif", repeat)}, {".png", bytes("new png", repeat)}};
}

// Counts hidden files, links and subfolders too, each as one entry, and does not look inside
// subfolders.
int entries(const std::filesystem::path& dir) {
    return static_cast<int>(std::distance(std::filesystem::directory_iterator(dir),
                                          std::filesystem::directory_iterator()));
}

// The stream is a temporary, so the file is flushed and closed when the statement ends and can be
// read or linked at once.
void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path) << text;
}

TEST(FileSet, ANewSetGoesInWholeAndLeavesNoTemporary) {
    const TempDir dir;
    const host::PlacedSet placed = host::write_file_set(dir.path(), "x", 1, pair_of(), {});
    // Number 1 gives the plain names without a suffix; from 2 on the number is part of the name,
    // as in x-2.tif.
    EXPECT_EQ(placed.number, 1);
    ASSERT_EQ(placed.paths.size(), 2u);
    EXPECT_EQ(placed.paths[0], dir / "x.tif");
    EXPECT_EQ(read_text_file(dir / "x.tif"), "new tif");
    EXPECT_EQ(read_text_file(dir / "x.png"), "new png");
    EXPECT_EQ(entries(dir.path()), 2);
}

// Whatever holds one name of the set, the set moves on whole and the
// holder stays as it was.
struct Holder {
    const char* name;
    std::function<void(const TempDir&)> make;  // makes x.png
};

void PrintTo(const Holder& c, std::ostream* out) { *out << c.name; }

class TakenNameTest : public testing::TestWithParam<Holder> {};

TEST_P(TakenNameTest, MovesTheWholeSetToTheNextFreeNumber) {
    const TempDir dir;
    // Only the link case points here, but the file is made for every holder so that the count at
    // the end is the same for all.
    write_text(dir / "elsewhere", "someone's");
    GetParam().make(dir);
    // Half of set 2 is taken. Although x-2.png is free, the number is unusable as a whole, and the
    // set has to go on to 3.
    write_text(dir / "x-2.tif", "yesterday's");
    const host::PlacedSet placed = host::write_file_set(dir.path(), "x", 1, pair_of(), {});
    EXPECT_EQ(placed.number, 3);
    EXPECT_EQ(read_text_file(dir / "x-3.tif"), "new tif");
    EXPECT_EQ(read_text_file(dir / "x-3.png"), "new png");
    // symlink_status does not follow links, so even a dangling link left at x.tif would be
    // noticed.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / "x.tif")));
    EXPECT_EQ(read_text_file(dir / "x-2.tif"), "yesterday's");
    EXPECT_EQ(read_text_file(dir / "elsewhere"), "someone's");
    // The five are elsewhere, x.png, x-2.tif, x-3.tif and x-3.png.
    EXPECT_EQ(entries(dir.path()), 5);
}

// The dangling link matters because a check that follows links would call its name free. The fifo
// matters because opening one for writing can block until a reader comes.
INSTANTIATE_TEST_SUITE_P(
    Holders, TakenNameTest,
    testing::Values(
        Holder{"a_file", [](const TempDir& d) { write_text(d / "x.png", "old"); }},
        Holder{"a_link_to_a_file",
               [](const TempDir& d) { std::filesystem::create_symlink(d / "elsewhere", d / "x.png"); }},
        Holder{"a_dangling_link",
               [](const TempDir& d) { std::filesystem::create_symlink(d / "none", d / "x.png"); }},
        Holder{"a_fifo", [](const TempDir& d) { ASSERT_EQ(::mkfifo((d / "x.png").c_str(), 0600), 0); }},
        Holder{"a_folder", [](const TempDir& d) { std::filesystem::create_directory(d / "x.png"); }}),
    [](const testing::TestParamInfo<Holder>& case_info) { return std::string(case_info.param.name); });

TEST(FileSet, OverwriteReplacesEachRegularFileWholeNotInPlace) {
    const TempDir dir;
    write_text(dir / "x.tif", "old tif");
    write_text(dir / "x.png", "old png");
    // A second name of the old file keeps the old bytes: the name was
    // given a new file, the old one was not written into.
    std::filesystem::create_hard_link(dir / "x.tif", dir / "kept");
    const host::PlacedSet placed =
        host::write_file_set(dir.path(), "x", 1, pair_of(), {.overwrite = true, .never_replace = {}});
    // With overwrite, taken names do not move the set on: the number stays as asked.
    EXPECT_EQ(placed.number, 1);
    EXPECT_EQ(read_text_file(dir / "x.tif"), "new tif");
    EXPECT_EQ(read_text_file(dir / "x.png"), "new png");
    EXPECT_EQ(read_text_file(dir / "kept"), "old tif");
    // The two new files and the extra link; a temporary would make it four.
    EXPECT_EQ(entries(dir.path()), 3);
}

// With overwrite, a name held by anything but a regular file that may be
// written is refused, and nothing of the set is replaced.
struct Refused {
    const char* name;
    // Also gets the placement, because one case is refused for what never_replace holds and not
    // for the kind of file.
    std::function<void(const TempDir&, host::SetPlacement&)> make;  // makes x.png
    const char* because;
};

void PrintTo(const Refused& c, std::ostream* out) { *out << c.name; }

class OverwriteRefusesTest : public testing::TestWithParam<Refused> {};

TEST_P(OverwriteRefusesTest, AndReplacesNothing) {
    const TempDir dir;
    write_text(dir / "x.tif", "old tif");
    write_text(dir / "target", "not to be written");
    host::SetPlacement placement{.overwrite = true, .never_replace = {}};
    GetParam().make(dir, placement);
    try {
        host::write_file_set(dir.path(), "x", 1, pair_of(), placement);
        FAIL() << "not refused";
    } catch (const host::FileSetError& error) {
        // The closing quote and the space tie the reason to x.png, so a complaint about x.tif
        // would not pass.
        EXPECT_NE(std::string(error.what()).find("x.png' " + std::string(GetParam().because)),
                  std::string::npos)
            << error.what();
    }
    // x.tif is a regular file and could have been replaced by itself; its old text shows that the
    // refusal of x.png held back the whole set.
    EXPECT_EQ(read_text_file(dir / "x.tif"), "old tif");
    EXPECT_EQ(read_text_file(dir / "target"), "not to be written");
    // The check that writes nothing has to agree with the writer; an empty text would mean that
    // the name may be replaced.
    EXPECT_EQ(host::replace_problem(dir / "x.png", placement).empty(), false);
    // x.tif, target, x.png and nothing else: no temporary.
    EXPECT_EQ(entries(dir.path()), 3);
}

INSTANTIATE_TEST_SUITE_P(
    Holders, OverwriteRefusesTest,
    testing::Values(
        Refused{"a_link_to_a_file",
                [](const TempDir& d, host::SetPlacement&) {
                    std::filesystem::create_symlink(d / "target", d / "x.png");
                },
                "is a symbolic link"},
        Refused{"a_fifo",
                [](const TempDir& d, host::SetPlacement&) {
                    ASSERT_EQ(::mkfifo((d / "x.png").c_str(), 0600), 0);
                },
                "is not a regular file"},
        Refused{"a_socket",
                [](const TempDir& d, host::SetPlacement&) {
                    // Binding a Unix socket creates its file, and closing the descriptor does not
                    // remove it, so x.png stays behind as a socket.
                    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                    sockaddr_un address{};
                    address.sun_family = AF_UNIX;
                    const std::string path = (d / "x.png").string();
                    // Strictly less, to leave room for the terminating zero: copy() adds none, and
                    // it comes from the zeroed address.
                    ASSERT_LT(path.size(), sizeof address.sun_path);
                    path.copy(address.sun_path, path.size());
                    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
                    ::close(fd);
                },
                "is not a regular file"},
        Refused{"a_folder",
                [](const TempDir& d, host::SetPlacement&) {
                    std::filesystem::create_directory(d / "x.png");
                },
                "is not a regular file"},
        Refused{"the_recording_under_another_name",
                [](const TempDir& d, host::SetPlacement& placement) {
                    // x.png is an ordinary file here and shares its identity with target under
                    // another name. Comparing paths would miss that, so the placement holds the
                    // file's identity.
                    std::filesystem::create_hard_link(d / "target", d / "x.png");
                    placement.never_replace.push_back(*host::identity_of(d / "target"));
                },
                "is the recording being read"}),
    [](const testing::TestParamInfo<Refused>& case_info) { return std::string(case_info.param.name); });

// Room for the first file and not the second: the old pair stays a pair.
TEST(FileSet, AFullDiskLeavesTheOldFilesAndNoTemporary) {
    const TempDir dir;
    const test_support::SmallDisk disk(dir / "small");
    // Where the small disk cannot be mounted the test is skipped with the reason and does not
    // fail.
    if (!disk.mounted()) GTEST_SKIP() << disk.reason();
    // Without overwrite the names are taken, so the set is meant for another number and must leave
    // no half of itself there; with overwrite the old pair itself is at stake.
    for (const bool overwrite : {false, true}) {
        write_text(disk.path() / "x.tif", "old tif");
        write_text(disk.path() / "x.png", "old png");
        // 7 bytes x 5,000 fits in 64 KiB, twice that does not.
        const std::vector<host::SetFile> files{{".tif", bytes("new tif", 5'000)},
                                               {".png", bytes("new png", 10'000)}};
        EXPECT_THROW(host::write_file_set(disk.path(), "x", 1, files, {.overwrite = overwrite, .never_replace = {}}),
                     host::FileSetError);
        EXPECT_EQ(read_text_file(disk.path() / "x.tif"), "old tif");
        EXPECT_EQ(read_text_file(disk.path() / "x.png"), "old png");
        EXPECT_EQ(entries(disk.path()), 2) << "overwrite " << overwrite;
    }
}

struct FolderCase {
    const char* name;
    // Prepares the case and returns the path to check, which need not exist.
    std::function<std::filesystem::path(const TempDir&)> folder;
    // Length in bytes of the longest file name the caller means to write, not of the path.
    std::size_t longest_name;
    const char* problem;  // "": none
};

void PrintTo(const FolderCase& c, std::ostream* out) { *out << c.name; }

class OutputFolderTest : public testing::TestWithParam<FolderCase> {};

TEST_P(OutputFolderTest, SaysWhatKeepsTheFilesOut) {
    const TempDir dir;
    const std::filesystem::path folder = GetParam().folder(dir);
    const std::string problem = host::output_folder_problem(folder, GetParam().longest_name);
    // An empty text is found in every string, so the case without a problem needs a comparison of
    // the whole.
    if (*GetParam().problem == '\0') {
        EXPECT_EQ(problem, "");
    } else {
        EXPECT_NE(problem.find(GetParam().problem), std::string::npos) << problem;
    }
    EXPECT_EQ(problem.find('\n'), std::string::npos);
    // The check leaves nothing in the folder.
    if (std::filesystem::is_directory(folder) && access(folder.c_str(), W_OK) == 0) {
        // None of the cases puts anything into its folder, so an entry here could only come from
        // the check itself.
        EXPECT_EQ(entries(folder), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Folders, OutputFolderTest,
    testing::Values(
        FolderCase{"writable", [](const TempDir& d) { return d.path(); }, 20, ""},
        FolderCase{"missing", [](const TempDir& d) { return d / "none"; }, 20, "no such folder"},
        FolderCase{"a_file",
                   [](const TempDir& d) {
                       write_text(d / "file", "");
                       return d / "file";
                   },
                   20, "is not a folder"},
        FolderCase{"under_a_file",
                   [](const TempDir& d) {
                       // The path goes through a regular file, so it counts as no folder and not
                       // as a missing one.
                       write_text(d / "file", "");
                       return d / "file" / "sub";
                   },
                   20, "is not a folder"},
        FolderCase{"names_too_long", [](const TempDir& d) { return d.path(); }, 300,
                   "have at most 255 bytes, and these would have 300"},
        FolderCase{"read_only",
                   [](const TempDir& d) {
                       std::filesystem::create_directory(d / "ro");
                       // The folder can be listed and entered but not written into. Root is not
                       // bound by these permissions, so the expected text depends on who runs the
                       // test.
                       std::filesystem::permissions(d / "ro", std::filesystem::perms::owner_read |
                                                                  std::filesystem::perms::owner_exec);
                       return d / "ro";
                   },
                   20, ::geteuid() == 0 ? "" : "cannot write into"}),
    [](const testing::TestParamInfo<FolderCase>& case_info) { return std::string(case_info.param.name); });

}  // namespace
