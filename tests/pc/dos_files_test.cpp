// DOS file handles on the host disk: name mapping inside the emulated
// drive, errors, and read/write/seek/close.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/pc/dos_files.h"
#include "platform/pc/machine.h"
#include "support/small_disk.h"

namespace {

namespace fs = std::filesystem;
using platform::dos::Result;

// Each test gets a fresh temporary folder with the emulated drive in a subfolder. What lies beside
// the drive, directly in base_, serves to show that no DOS name reaches out of it.
class DosFilesTest : public ::testing::Test {
protected:
    // files_ is built before the drive's folder exists, so its constructor must not need the
    // folder. The mixed case of the two directories is what the name tests rely on.
    DosFilesTest() : base_(make_temporary()), root_(base_ / "drive"), files_(root_) {
        fs::create_directories(root_ / "Data" / "Sub");
    }
    // The tree goes first and files_ is destroyed after this body, so handles a test left open are
    // dropped when their folder is already gone.
    ~DosFilesTest() override { fs::remove_all(base_); }

    static fs::path make_temporary() {
        std::string pattern = ::testing::TempDir() + "dos_files_XXXXXX";
        // mkdtemp writes the chosen name over the X's in place, so pattern holds the real path
        // afterwards.
        const char* made = ::mkdtemp(pattern.data());
        EXPECT_NE(made, nullptr);
        return fs::path(pattern);
    }
    static void put(const fs::path& path, const std::string& content) {
        // The temporary stream closes at the end of the statement, so the content is on disk when
        // the next call looks at it.
        std::ofstream(path, std::ios::binary) << content;
    }
    // A file that is missing or cannot be opened also gives an empty string, so tests that care
    // about existence check it separately.
    static std::string contents(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    std::vector<std::string> root_entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(root_)) {
            names.push_back(entry.path().filename());
        }
        // Directory order is unspecified; sorting allows a comparison with a fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }
    // ax holds the handle when carry is clear and an error code when it is set. A failure is
    // recorded but does not stop the test.
    std::uint16_t open_ok(const char* name, std::uint8_t access) {
        const Result result = files_.open(name, access);
        EXPECT_FALSE(result.carry) << name << " error " << result.ax;
        return result.ax;
    }
    std::uint16_t create_ok(const char* name) {
        const Result result = files_.create(name);
        EXPECT_FALSE(result.carry) << name << " error " << result.ax;
        return result.ax;
    }
    std::string read_all(std::uint16_t handle, std::uint16_t count) {
        std::string buffer(count, '\0');
        const Result result = files_.read(handle, buffer.data(), count);
        EXPECT_FALSE(result.carry);
        // After a failed read ax is an error code, not a length, so the buffer is emptied instead
        // of cut to it. Otherwise it shrinks to the bytes really read, which may be fewer than
        // asked for.
        buffer.resize(result.carry ? 0 : result.ax);
        return buffer;
    }

    // Members are initialised in this order, and each is built from the one before it.
    fs::path base_;
    fs::path root_;
    pc::DosFiles files_;
};

TEST_F(DosFilesTest, NamesAreFoundWhateverTheirCaseAndSeparators) {
    const std::uint16_t handle = create_ok("C:\\DATA\\sub\\Chart.TIF");
    EXPECT_EQ(files_.write(handle, "chart", 5).ax, 5);
    EXPECT_FALSE(files_.close(handle).carry);
    // A new file takes the name as typed, in the directories that exist.
    EXPECT_EQ(contents(root_ / "Data" / "Sub" / "Chart.TIF"), "chart");

    // Forward slashes, a small drive letter and other capitals all lead to the file created above.
    const std::uint16_t again = open_ok("c:/data/SUB/chart.tif", 0);
    EXPECT_EQ(read_all(again, 100), "chart");
    files_.close(again);
}

// The host's own file of one name lives in a folder of its own: the program
// writes and reads it as any other, and nothing else goes there.
TEST_F(DosFilesTest, ARedirectedNameIsFoundInItsFolderAndNoOtherName) {
    const fs::path host = base_ / "host";
    fs::create_directory(host);
    put(root_ / "VMCH0000.TIF", "the user's");
    // From here on the bare name leads to the host folder, though the drive's root has a file of
    // that name.
    files_.redirect("VMCH0000.TIF", host);

    // A drive letter and a leading backslash still name the root, so the redirection applies,
    // whatever the case. The new file keeps the spelling typed here.
    const std::uint16_t handle = create_ok("a:\\vmch0000.tif");
    EXPECT_EQ(files_.write(handle, "host", 4).ax, 4);
    EXPECT_FALSE(files_.close(handle).carry);
    EXPECT_EQ(contents(host / "vmch0000.tif"), "host");
    const std::uint16_t again = open_ok(".\\VMCH0000.TIF", 0);
    EXPECT_EQ(read_all(again, 100), "host");
    files_.close(again);
    // Other names, and the name in a directory, stay the drive's.
    files_.close(create_ok("OTHER.TIF"));
    // Only the name in the root is redirected; with a directory in front it is an ordinary file of
    // the drive.
    files_.close(create_ok("DATA\\VMCH0000.TIF"));
    EXPECT_EQ(contents(root_ / "VMCH0000.TIF"), "the user's");
    EXPECT_TRUE(fs::exists(root_ / "OTHER.TIF"));
    EXPECT_TRUE(fs::exists(root_ / "Data" / "VMCH0000.TIF"));
    EXPECT_EQ(std::distance(fs::directory_iterator(host), {}), 1);

    files_.end_redirect();
    // With the redirection ended the same name finds the user's file again, unchanged by what was
    // written meanwhile.
    const std::uint16_t users = open_ok("VMCH0000.TIF", 0);
    EXPECT_EQ(read_all(users, 100), "the user's");
    files_.close(users);
}

TEST_F(DosFilesTest, CreateEmptiesAnExistingFileOfAnotherCase) {
    put(root_ / "old.txt", "old content");
    const std::uint16_t handle = create_ok("OLD.TXT");
    EXPECT_EQ(files_.write(handle, "new", 3).ax, 3);
    files_.close(handle);
    EXPECT_EQ(contents(root_ / "old.txt"), "new");
    // The existing spelling stays and no second file appears beside it, as could happen on a host
    // that tells capitals apart.
    EXPECT_EQ(root_entries(), (std::vector<std::string>{"Data", "old.txt"}));
}

TEST_F(DosFilesTest, DotsResolveInsideTheDriveAndNeverAboveItsRoot) {
    // Going up from the root stays at the root, so both steps are absorbed. In the next name the
    // first step leaves data and the second has nowhere to go; the third name goes down to Sub and
    // back up into Data.
    files_.close(create_ok("..\\..\\up.txt"));
    files_.close(create_ok("data\\..\\..\\.\\twice.txt"));
    files_.close(create_ok("\\data\\.\\sub\\..\\in_data.txt"));
    EXPECT_TRUE(fs::exists(root_ / "up.txt"));
    EXPECT_TRUE(fs::exists(root_ / "twice.txt"));
    EXPECT_TRUE(fs::exists(root_ / "Data" / "in_data.txt"));
    EXPECT_FALSE(fs::exists(base_ / "up.txt"));
    EXPECT_FALSE(fs::exists(base_ / "twice.txt"));
}

TEST_F(DosFilesTest, NamesThatNameNoFileGiveTheirDosError) {
    put(root_ / "plain.txt", "x");
    // A create_error of 0 means that the create is expected to succeed.
    struct Case {
        const char* name;
        std::uint16_t open_error;
        std::uint16_t create_error;
    };
    const Case cases[] = {
        {"", pc::k_dos_file_not_found, pc::k_dos_path_not_found},
        {"C:", pc::k_dos_file_not_found, pc::k_dos_path_not_found},
        {"missing.txt", pc::k_dos_file_not_found, 0},
        {"nodir\\a.txt", pc::k_dos_path_not_found, pc::k_dos_path_not_found},
        {"plain.txt\\a.txt", pc::k_dos_path_not_found, pc::k_dos_path_not_found},
        {"data", pc::k_dos_access_denied, pc::k_dos_access_denied},
        {"DATA\\", pc::k_dos_access_denied, pc::k_dos_access_denied},
        {"\\", pc::k_dos_access_denied, pc::k_dos_access_denied},
        {"..", pc::k_dos_access_denied, pc::k_dos_access_denied},
    };
    for (const Case& c : cases) {
        // The open has to come before the create, since the create makes missing.txt exist.
        const Result opened = files_.open(c.name, 0);
        EXPECT_TRUE(opened.carry) << c.name;
        EXPECT_EQ(opened.ax, c.open_error) << c.name;
        const Result created = files_.create(c.name);
        EXPECT_EQ(created.carry, c.create_error != 0) << c.name;
        if (c.create_error != 0) {
            EXPECT_EQ(created.ax, c.create_error) << c.name;
        }
        if (!created.carry) files_.close(created.ax);
    }
    EXPECT_TRUE(fs::is_directory(root_ / "Data"));
    EXPECT_EQ(files_.open_count(), 0);
    // Access 0 reads, 1 writes and 2 does both; 3 is none of these and is refused even for a file
    // that exists.
    EXPECT_EQ(files_.open("plain.txt", 3).ax, pc::k_dos_invalid_access);
}

TEST_F(DosFilesTest, PermissionFailureIsAccessDenied) {
    if (::geteuid() == 0) GTEST_SKIP() << "root is refused no permission";
    put(root_ / "locked.txt", "x");
    // With no permission bits left the host itself refuses the open, and that refusal must come
    // back as the DOS error.
    fs::permissions(root_ / "locked.txt", fs::perms::none);
    const Result result = files_.open("locked.txt", 0);
    EXPECT_TRUE(result.carry);
    EXPECT_EQ(result.ax, pc::k_dos_access_denied);
}

TEST_F(DosFilesTest, SymbolicLinksAreNotFollowed) {
    put(base_ / "outside.txt", "keep");
    fs::create_directory(base_ / "outside");
    put(base_ / "outside" / "f.txt", "keep");
    fs::create_symlink(base_ / "outside.txt", root_ / "link.txt");
    fs::create_symlink(base_ / "outside", root_ / "ldir");
    fs::create_symlink(root_ / "Data", root_ / "inner");  // even one that stays inside

    // Links are refused both as the file itself and as a directory on the way to it, and also when
    // the name is typed in another case.
    for (const char* name : {"link.txt", "LINK.TXT", "ldir\\f.txt", "inner\\x.txt"}) {
        EXPECT_EQ(files_.open(name, 2).ax, pc::k_dos_access_denied) << name;
        const Result created = files_.create(name);
        EXPECT_TRUE(created.carry) << name;
        EXPECT_EQ(created.ax, pc::k_dos_access_denied) << name;
    }
    EXPECT_EQ(contents(base_ / "outside.txt"), "keep");
    EXPECT_EQ(contents(base_ / "outside" / "f.txt"), "keep");
    // The link to Data points inside the drive, yet nothing was created through it.
    EXPECT_FALSE(fs::exists(root_ / "Data" / "x.txt"));
    EXPECT_EQ(files_.open_count(), 0);
}

TEST_F(DosFilesTest, ReadWriteAndSeek) {
    const std::uint16_t handle = create_ok("data.bin");
    EXPECT_EQ(files_.write(handle, "hello world", 11).ax, 11);
    EXPECT_EQ(files_.seek(handle, 0, 0).ax, 0);
    EXPECT_EQ(read_all(handle, 5), "hello");
    // Origin 1 counts from the current position: 5 bytes were read, and one more skips the space
    // to reach 6.
    EXPECT_EQ(files_.seek(handle, 1, 1).ax, 6);
    EXPECT_EQ(read_all(handle, 100), "world");  // a short read: what there is
    EXPECT_EQ(read_all(handle, 100), "");       // at the end: 0 bytes
    // Origin 2 counts from the end, and a negative offset is passed in its unsigned form: 11 - 5 =
    // 6.
    EXPECT_EQ(files_.seek(handle, 2, static_cast<std::uint32_t>(-5)).ax, 6);
    EXPECT_EQ(read_all(handle, 2), "wo");

    const Result bad_origin = files_.seek(handle, 3, 0);
    EXPECT_TRUE(bad_origin.carry);
    EXPECT_EQ(bad_origin.ax, pc::k_dos_invalid_function);
    // The position is 8 after the last read, so going back 100 would land before the start of the
    // file, which is an error.
    EXPECT_TRUE(files_.seek(handle, 1, static_cast<std::uint32_t>(-100)).carry);
    EXPECT_FALSE(files_.close(handle).carry);
    EXPECT_EQ(contents(root_ / "data.bin"), "hello world");
}

TEST_F(DosFilesTest, AccessModesLimitReadsAndWrites) {
    put(root_ / "a.bin", "abc");
    const std::uint16_t reader = open_ok("a.bin", 0);
    const Result write = files_.write(reader, "x", 1);
    EXPECT_TRUE(write.carry);
    EXPECT_EQ(write.ax, pc::k_dos_access_denied);

    // Only the low bits choose the access: 0x41 is 0x40 for sharing plus 1 for writing.
    const std::uint16_t writer = open_ok("a.bin", 0x41);  // write, sharing bits set
    char byte = 0;
    const Result read = files_.read(writer, &byte, 1);
    EXPECT_TRUE(read.carry);
    EXPECT_EQ(read.ax, pc::k_dos_access_denied);
    EXPECT_EQ(files_.write(writer, "X", 1).ax, 1);  // open does not empty the file

    const std::uint16_t both = open_ok("a.bin", 2);
    EXPECT_EQ(read_all(both, 3), "Xbc");
    // The three bytes just read leave the position at the end, so the d is appended.
    EXPECT_EQ(files_.write(both, "d", 1).ax, 1);
    // The handles are still open here: writes to a file that was opened, not created, reach it
    // without waiting for the close.
    EXPECT_EQ(contents(root_ / "a.bin"), "Xbcd");
}

TEST_F(DosFilesTest, HandlesAreNumberedFromFiveAndLimitedToTwenty) {
    put(root_ / "f", "");
    std::vector<std::uint16_t> handles;
    // Numbers 5 to 19 give 15 files; the five below them count towards the limit of twenty.
    for (int i = 0; i < 15; ++i) handles.push_back(open_ok("f", 0));
    EXPECT_EQ(handles.front(), 5);
    EXPECT_EQ(handles.back(), 19);
    EXPECT_EQ(files_.open_count(), 15);
    const Result sixteenth = files_.create("g");
    EXPECT_TRUE(sixteenth.carry);
    EXPECT_EQ(sixteenth.ax, pc::k_dos_too_many_open);
    // The refusal must come before the disk is touched, so no empty file is left.
    EXPECT_FALSE(fs::exists(root_ / "g"));

    EXPECT_FALSE(files_.close(9).carry);
    EXPECT_EQ(files_.open_count(), 14);
    EXPECT_FALSE(files_.is_file_handle(9));
    EXPECT_EQ(open_ok("f", 0), 9);  // the lowest free number again
}

TEST_F(DosFilesTest, HandlesNeverOpenedAreInvalid) {
    const std::uint16_t handle = create_ok("once");
    EXPECT_FALSE(files_.close(handle).carry);
    char byte = 0;
    // The list takes a handle already closed, two numbers below the first file handle, the first
    // one past the last, and the largest value possible.
    for (const std::uint16_t never : {handle, std::uint16_t{0}, std::uint16_t{4},
                                      std::uint16_t{20}, std::uint16_t{0xFFFF}}) {
        for (const Result result : {files_.read(never, &byte, 1), files_.write(never, &byte, 1),
                                    files_.seek(never, 0, 0), files_.close(never)}) {
            EXPECT_TRUE(result.carry) << never;
            EXPECT_EQ(result.ax, pc::k_dos_invalid_handle) << never;
        }
    }
    EXPECT_EQ(files_.open_count(), 0);
}

TEST_F(DosFilesTest, DosRoutesFileHandlesToTheFilesOfItsDrive) {
    pc::MachineConfig config;
    // The machine's drive is rooted at this directory, so the fixture can look at the files it
    // makes.
    config.dos.current_directory = root_;
    pc::Machine machine(config);
    const Result created = machine.dos.files.create("routed.txt");
    ASSERT_FALSE(created.carry);
    // The same call sends handles 1 and 2 to the console; a file handle has to go on to the
    // drive's files.
    EXPECT_EQ(machine.dos.write_file(created.ax, "data", 4).ax, 4);
    EXPECT_EQ(machine.dos.files.seek(created.ax, 0, 0).ax, 0);
    char buffer[8] = {};
    // Eight bytes are asked for and the four in the file come back, without an error.
    EXPECT_EQ(machine.dos.read_file(created.ax, buffer, 8).ax, 4);
    EXPECT_EQ(std::string(buffer, 4), "data");
    EXPECT_EQ(machine.dos.files.open_count(), 1);
    EXPECT_EQ(machine.dos.read_file(7, buffer, 8).ax, pc::k_dos_invalid_handle);
    machine.dos.files.close(created.ax);
    EXPECT_EQ(contents(root_ / "routed.txt"), "data");
}

TEST_F(DosFilesTest, ExitClosesTheFilesTheProcessLeftOpen) {
    pc::MachineConfig config;
    config.dos.current_directory = root_;
    pc::Machine machine(config);
    put(root_ / "read.txt", "x");
    const Result created = machine.dos.files.create("left.txt");
    ASSERT_FALSE(created.carry);
    EXPECT_EQ(machine.dos.files.write(created.ax, "left", 4).ax, 4);
    ASSERT_FALSE(machine.dos.files.open("read.txt", 0).carry);
    EXPECT_EQ(machine.dos.files.open_count(), 2);
    // Leaving the program is done by throwing, so the machine is still there to be examined
    // afterwards.
    EXPECT_THROW(machine.dos.exit(0), pc::ProcessExit);
    EXPECT_EQ(machine.dos.files.open_count(), 0);
    // Closed as by the program: the created file is in place.
    EXPECT_EQ(contents(root_ / "left.txt"), "left");
}

// Names DOS refuses never reach the host's disk, whichever call is made.
TEST_F(DosFilesTest, NamesDosRefusesAreRefusedWithItsError) {
    struct Case {
        const char* name;
        std::uint16_t error;
    };
    // Wildcards, reserved and control characters, a colon after more than one letter, and a space
    // that ends a name or extension give path not found. Device names give access denied in any
    // case, in any directory and with any extension.
    const Case cases[] = {
        {"*.TIF", pc::k_dos_path_not_found},     {"A?.TIF", pc::k_dos_path_not_found},
        {"A<B", pc::k_dos_path_not_found},       {"A>B", pc::k_dos_path_not_found},
        {"A|B", pc::k_dos_path_not_found},       {"A\"B", pc::k_dos_path_not_found},
        {"AB:C", pc::k_dos_path_not_found},      {"\x1B[=3h", pc::k_dos_path_not_found},
        {"A\tB", pc::k_dos_path_not_found},      {"\x7F\x01", pc::k_dos_path_not_found},
        {" ", pc::k_dos_path_not_found},         {"A ", pc::k_dos_path_not_found},
        {"A .TIF", pc::k_dos_path_not_found},    {"A.TIF ", pc::k_dos_path_not_found},
        {"DATA\\A*\\X", pc::k_dos_path_not_found}, {"DA?A\\X", pc::k_dos_path_not_found},
        {"CON", pc::k_dos_access_denied},        {"nul", pc::k_dos_access_denied},
        {"PRN.TIF", pc::k_dos_access_denied},    {"Aux.txt", pc::k_dos_access_denied},
        {"COM1", pc::k_dos_access_denied},       {"com4.x", pc::k_dos_access_denied},
        {"LPT1", pc::k_dos_access_denied},       {"LPT3.TIF", pc::k_dos_access_denied},
        {"DATA\\NUL", pc::k_dos_access_denied},  {"C:\\DATA\\CON.A.B", pc::k_dos_access_denied},
        {"clock$", pc::k_dos_access_denied},
    };
    for (const Case& c : cases) {
        // The create comes first, so a name wrongly let through would leave a file behind for the
        // checks after the loop to find.
        const Result created = files_.create(c.name);
        EXPECT_TRUE(created.carry) << c.name;
        EXPECT_EQ(created.ax, c.error) << c.name;
        const Result opened = files_.open(c.name, 2);
        EXPECT_TRUE(opened.carry) << c.name;
        EXPECT_EQ(opened.ax, c.error) << c.name;
    }
    EXPECT_EQ(root_entries(), std::vector<std::string>{"Data"});
    EXPECT_TRUE(fs::is_empty(root_ / "Data" / "Sub"));
    EXPECT_EQ(files_.open_count(), 0);

    // Names that only look like those are files as any other.
    for (const char* name : {"COM5", "LPT4", "CONSOLE.TIF", "NULL", "A B.TIF", "AUX1"}) {
        // These are near misses: numbers beyond the devices, longer words that begin with a device
        // name, and a space inside a name instead of at its end.
        const Result created = files_.create(name);
        EXPECT_FALSE(created.carry) << name;
        if (!created.carry) files_.close(created.ax);
    }
    // The six files just made and the Data directory.
    EXPECT_EQ(root_entries().size(), 7U);
}

TEST_F(DosFilesTest, ReadOnlyFileIsNeverWrittenWhoeverRunsTheEmulator) {
    put(root_ / "locked.tif", "keep");
    // The host would let root write despite these bits, so the refusal has to come from the
    // permissions themselves. That is why this test is not skipped for root.
    fs::permissions(root_ / "locked.tif", fs::perms::owner_read | fs::perms::group_read);
    for (const Result refused : {files_.create("LOCKED.TIF"), files_.open("locked.tif", 1),
                                 files_.open("locked.tif", 2)}) {
        EXPECT_TRUE(refused.carry);
        EXPECT_EQ(refused.ax, pc::k_dos_access_denied);
    }
    // Reading stays allowed; only the create and the two kinds of writing access are refused.
    const std::uint16_t reader = open_ok("locked.tif", 0);
    EXPECT_EQ(read_all(reader, 10), "keep");
    files_.close(reader);
    EXPECT_EQ(contents(root_ / "locked.tif"), "keep");
    EXPECT_EQ(root_entries(), (std::vector<std::string>{"Data", "locked.tif"}));
}

TEST_F(DosFilesTest, ReadOnlyFolderRefusesANewFile) {
    if (::geteuid() == 0) GTEST_SKIP() << "root may write into a read-only folder";
    // Without write permission no entry can be added, while the execute bit still lets the name be
    // looked up inside.
    fs::permissions(root_ / "Data", fs::perms::owner_read | fs::perms::owner_exec);
    const Result created = files_.create("DATA\\NEW.TIF");
    // Permissions are given back before the checks, because the fixture could not otherwise remove
    // what is in the folder.
    fs::permissions(root_ / "Data", fs::perms::owner_all);
    EXPECT_TRUE(created.carry);
    EXPECT_EQ(created.ax, pc::k_dos_access_denied);
    EXPECT_EQ(fs::directory_iterator(root_ / "Data")->path().filename(), "Sub");
}

// A created file takes the old one's place only when it is closed whole.
TEST_F(DosFilesTest, CreatedFileReplacesTheOldOneOnClose) {
    put(root_ / "chart.tif", "old picture");
    const std::uint16_t handle = create_ok("CHART.TIF");
    EXPECT_EQ(files_.write(handle, "new", 3).ax, 3);
    EXPECT_EQ(files_.seek(handle, 0, 0).ax, 0);
    EXPECT_EQ(read_all(handle, 10), "new");
    // Until the close the new content is seen only through the handle, and the host still finds
    // the old picture under the name.
    EXPECT_EQ(contents(root_ / "chart.tif"), "old picture");
    EXPECT_FALSE(files_.close(handle).carry);
    EXPECT_EQ(contents(root_ / "chart.tif"), "new");
    // Whatever held the new content before the close has left no entry of its own.
    EXPECT_EQ(root_entries(), (std::vector<std::string>{"Data", "chart.tif"}));
}

TEST_F(DosFilesTest, CreatedFileNeverClosedIsDiscarded) {
    put(root_ / "chart.tif", "old picture");
    {
        // A separate object, so that its destruction at the end of the block can be watched while
        // the fixture's own one lives on.
        pc::DosFiles files(root_);
        const Result created = files.create("chart.tif");
        ASSERT_FALSE(created.carry);
        EXPECT_EQ(files.write(created.ax, "half", 4).ax, 4);
        // Left open too, but with no earlier file: neither other.tif nor a partial file may
        // remain. An exit of the program differs, since it closes its files and keeps them.
        ASSERT_FALSE(files.create("other.tif").carry);
    }
    EXPECT_EQ(contents(root_ / "chart.tif"), "old picture");
    EXPECT_EQ(root_entries(), (std::vector<std::string>{"Data", "chart.tif"}));
}

// A disk that fills up during the write: the write stops short, as DOS
// reports a full disk, and the close fails and keeps the old file.
TEST_F(DosFilesTest, FullDiskKeepsTheOldFileAndLeavesNothingBehind) {
    const test_support::SmallDisk disk(root_ / "Small");
    // Mounting may not be possible for this user or system, and the test then has nothing to fill.
    if (!disk.mounted()) GTEST_SKIP() << disk.reason();
    const std::string old_picture(40'000, 'o');
    put(disk.path() / "chart.tif", old_picture);
    // The count must fit in 16 bits, so one write stays below 65,536 bytes. The old picture takes
    // up room beside it, as it must survive until the close.
    const std::string picture(64'000, 'n');

    const std::uint16_t handle = create_ok("SMALL\\CHART.TIF");
    const Result written = files_.write(handle, picture.data(), 64'000);
    EXPECT_FALSE(written.carry);
    // A short count with carry clear is how the program learns that the disk is full; carry is set
    // only by the close below.
    EXPECT_LT(written.ax, 64'000);
    const Result closed = files_.close(handle);
    EXPECT_TRUE(closed.carry);
    EXPECT_EQ(closed.ax, pc::k_dos_disk_full);

    EXPECT_EQ(contents(disk.path() / "chart.tif"), old_picture);
    EXPECT_EQ(fs::directory_iterator(disk.path())->path().filename(), "chart.tif");
    // One entry is left, so the incomplete new file has been removed, and its handle is free again
    // although the close failed.
    EXPECT_EQ(std::distance(fs::directory_iterator(disk.path()), fs::directory_iterator{}), 1);
    EXPECT_EQ(files_.open_count(), 0);
}

TEST_F(DosFilesTest, ReadErrorFailsTheRead) {
    // Reading a process's memory from offset 0 fails with an I/O error.
    pc::DosFiles proc("/proc/self");
    // The name is found as mem whatever its case, and opening works, so the error can only come
    // from the read.
    const Result opened = proc.open("MEM", 0);
    ASSERT_FALSE(opened.carry) << opened.ax;
    char buffer[16];
    const Result read = proc.read(opened.ax, buffer, sizeof buffer);
    EXPECT_TRUE(read.carry);
    EXPECT_EQ(read.ax, pc::k_dos_read_fault);
    // A failed read leaves the handle valid, and it still closes normally.
    EXPECT_FALSE(proc.close(opened.ax).carry);
}

}  // namespace
