// Bad input from the host's side: sources, scripts, folders that cannot be
// used are told in one line before the program starts (exit 2), and an
// endless or streamed signal is taken as it comes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/runner.h"

namespace {

namespace fs = std::filesystem;
using test_support::run_program;
using test_support::run_velmoranth;
using test_support::TempDir;

// A script that leaves a file behind if the program runs at all.
constexpr const char* k_saves_a_picture = "keys \\r;keys w;keys RAN.TIF\\r";

struct RefusedCase {
    const char* name;
    std::vector<std::string> args;  // DIR stands for the test's directory
    std::string message_part;
};
void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

std::string with_dir(std::string arg, const fs::path& dir) {
    for (std::size_t at = arg.find("DIR"); at != std::string::npos; at = arg.find("DIR", at)) {
        arg.replace(at, 3, dir.string());
    }
    return arg;
}

void expect_refused(const test_support::RunResult& result, const std::string& message_part) {
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.out, "");
    ASSERT_FALSE(result.err.empty());
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
    EXPECT_EQ(result.err.rfind("velmoranth: ", 0), 0U) << result.err;
    EXPECT_NE(result.err.find(message_part), std::string::npos) << result.err;
}

const std::vector<RefusedCase> k_refused = {
    {"endless_script", {"--script", "/dev/zero"}, "longer than 16 MiB"},
    {"huge_script", {"--script", "DIR/huge.script"}, "longer than 16 MiB"},
    {"script_is_a_directory", {"--script", "DIR"}, "directory"},
    {"unreadable_signal", {"--signal", "bits:/proc/self/mem"}, "cannot read signal file"},
    {"dump_is_a_file", {"--dump", "DIR/file"}, "dump directory"},
    {"dump_under_a_file", {"--dump", "DIR/file/dump"}, "dump directory"},
    {"dump_parent_cannot_be_made", {"--dump", "/proc/velmoranth-none/dump"}, "dump directory"},
};

class HostInputRefused : public testing::TestWithParam<RefusedCase> {};

TEST_P(HostInputRefused, InOneLineBeforeTheProgramStarts) {
    const TempDir dir;
    fs::create_directory(dir / "drive");
    std::ofstream(dir / "file") << "in the way";
    fs::resize_file((std::ofstream(dir / "huge.script") << "", dir / "huge.script"), 17 << 20);
    std::vector<std::string> args = {"--dir", (dir / "drive").string()};
    for (const std::string& arg : GetParam().args) args.push_back(with_dir(arg, dir.path()));
    if (GetParam().args.front() != "--script") {
        args.insert(args.end(), {"--keys", k_saves_a_picture});
    }
    expect_refused(run_velmoranth(args), GetParam().message_part);
    EXPECT_TRUE(fs::is_empty(dir / "drive"));
}

INSTANTIATE_TEST_SUITE_P(Table, HostInputRefused, testing::ValuesIn(k_refused),
                         [](const auto& test) { return std::string(test.param.name); });

// The longest argument a program can be given, 128 KiB, wherever it goes:
// the line that refuses it quotes no more than its first 80 characters.
class HostInputCut : public testing::TestWithParam<RefusedCase> {};

TEST_P(HostInputCut, QuotesAtMost80CharactersOfWhatWasTyped) {
    const TempDir dir;
    const std::string typed(131'000, 'x');
    std::vector<std::string> args;
    for (std::string arg : GetParam().args) {
        if (const auto at = arg.find("LONG"); at != std::string::npos) arg.replace(at, 4, typed);
        args.push_back(with_dir(arg, dir.path()));
    }
    const auto result = run_velmoranth(args);
    expect_refused(result, GetParam().message_part);
    EXPECT_LT(result.err.size(), 400U) << result.err.substr(0, 400);
    EXPECT_EQ(result.err.find(std::string(81, 'x')), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostInputCut,
    testing::ValuesIn(std::vector<RefusedCase>{
        {"unknown_option", {"--LONG"}, "(cut: 131002 characters in all)"},
        {"program_argument", {"LONG"}, "(cut: 131000 characters in all)"},
        {"option_value", {"--speed", "LONG"}, "(cut: 131000 characters in all)"},
        {"folder", {"--dir", "DIR/LONG"}, "characters in all)"},
        {"dump", {"--dump", "DIR/LONG"}, "characters in all)"},
        {"recording", {"--signal", "wav:DIR/LONG"}, "characters in all)"},
        {"signal_kind", {"--signal", "LONG"}, "(cut: 131000 characters in all)"},
        {"script_line", {"--keys", "LONG"}, "(cut: 131000 characters in all)"},
        {"decoded_recording", {"--decode", "DIR/LONG", "--out", "DIR/x.tif"}, "characters in all)"},
        {"decode_out", {"--decode", "DIR/rec.wav", "--out", "DIR/LONG"}, "--out: names in"},
        {"autosave_folder", {"--signal", "demo", "--autosave", "DIR/LONG"}, "characters in all)"},
        {"events_file", {"--signal", "demo", "--events", "DIR/LONG"}, "characters in all)"}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(HostInputRefused, WorkingDirectoryThatIsGone) {
    const TempDir dir;
    const fs::path gone = dir / "gone";
    fs::create_directory(gone);
    fs::create_directory(dir / "dump");
    const std::string command = "cd '" + gone.string() + "' && rmdir '" + gone.string() +
                                "' && exec '" VELMORANTH_BINARY "' --dump '" +
                                (dir / "dump").string() + "' --keys '" + k_saves_a_picture + "'";
    const auto result = run_program("/bin/sh", {"-c", command});
    expect_refused(result, "working directory");
    EXPECT_TRUE(fs::is_empty(dir / "dump"));
}

TEST(HostInputStreamed, EndlessSignalRunsAsLongAsTheScript) {
    const TempDir dir;
    const auto result = run_velmoranth({"--signal", "bits:/dev/zero", "--keys",
                                        "keys \\r;keys g;wait 100000", "--dump",
                                        (dir / "dump").string()});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(test_support::read_dump(dir / "dump").machine["ticks"], 100'000);
}

// Another program's output through a FIFO, written a little at a time: the
// run takes it as it comes and plots every byte of it.
TEST(HostInputStreamed, SignalFromAFifoIsTakenAsItIsWritten) {
    const TempDir dir;
    const fs::path fifo = dir / "signal";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    constexpr std::size_t k_rows = 8;
    // A runner that ends early must not leave the writer blocked or kill
    // the test with SIGPIPE.
    const auto previous_sigpipe = std::signal(SIGPIPE, SIG_IGN);
    std::thread writer([&] {
        const int out = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        for (std::size_t row = 0; row < k_rows && out >= 0; ++row) {
            // A line of samples at a time, the even lines black (bit 7 set).
            const std::string line(640, row % 2 == 0 ? '\x80' : '\x00');
            if (::write(out, line.data(), line.size()) < 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (out >= 0) ::close(out);
    });
    const auto result = run_velmoranth({"--signal", "bits:" + fifo.string(), "--keys",
                                        "keys \\r;keys k;keys g;wait 7000", "--dump",
                                        (dir / "dump").string()});
    const int release = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    writer.join();
    if (release >= 0) ::close(release);
    std::signal(SIGPIPE, previous_sigpipe);
    ASSERT_EQ(result.exit_status, 0) << result.err;

    // One input line a screen row after k. The first byte of a run takes 7
    // samples, so each row's byte 0 begins with the row before's last
    // sample; bytes 1-79 are the row's own. Past the FIFO's end: 0x00.
    const test_support::Dump dump = test_support::read_dump(dir / "dump");
    const std::vector<std::uint8_t>& plane = dump.planes[0];
    for (std::size_t row = 0; row < k_rows + 2; ++row) {
        const std::uint8_t expected = row < k_rows && row % 2 == 0 ? 0xFF : 0x00;
        for (std::size_t byte = 1; byte < 80; ++byte) {
            ASSERT_EQ(plane[row * 80 + byte], expected) << "row " << row << " byte " << byte;
        }
    }
}

}  // namespace
