// The unattended runs under the faults a careful user and an attacker try,
// each through the built binary: files that must not be replaced or mixed
// up, folders that cannot take the charts (found before the first sample
// is read), a temporary directory that is missing, displays that cannot be
// had, recordings the decoder meets in the field. Every run has a private
// TMPDIR, and leaves nothing in it. Run also as an ordinary user (make
// test-as-user), where the permissions are real.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cctype>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "signals/signal_fixtures.h"
#include "support/fax_recordings.h"
#include "support/runner.h"
#include "support/small_disk.h"

namespace {

namespace fs = std::filesystem;
using test_support::read_text_file;
using test_support::TempDir;

// Two short charts, and the same at a prime rate.
const std::vector<float>& two_charts(std::uint32_t rate_hz) {
    static std::map<std::uint32_t, std::vector<float>> made;
    auto& samples = made[rate_hz];
    if (samples.empty()) {
        samples = test_support::transmission_samples(2, 60, test_support::short_transmission(rate_hz));
    }
    return samples;
}

void write_text(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

std::string read_text_file_or_empty(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error) ? read_text_file(path) : std::string();
}

std::vector<std::uint8_t> bytes_of(const fs::path& path) { return test_support::read_bytes(path); }

bool is_png(const fs::path& path) {
    const std::string bytes = read_text_file(path);
    return bytes.rfind("\x89PNG", 0) == 0;
}

bool is_chart_file(const fs::path& path) {
    const auto bytes = bytes_of(path);
    return bytes.size() == 64'000 && bytes[0] == 'I' && bytes[1] == 'I';
}

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

struct FaultRun {
    fs::path dir;   // the case's own folder; DIR in its arguments
    fs::path tmp;   // the run's TMPDIR
    test_support::RunResult result;
};

struct FaultCase {
    const char* name;
    // Makes what the case needs in DIR; whatever it returns lives as long
    // as the run (a mounted disk, say). Skips the case by returning a
    // reason in `skip`.
    std::function<std::shared_ptr<void>(const fs::path& dir, std::string& skip)> setup;
    std::vector<std::string> args;         // DIR stands for the case's folder
    std::vector<std::string> environment;  // as environment_with takes them
    int exit_status;
    std::string said;                      // in the run's output, both streams
    std::function<void(const FaultRun&)> check;
};
void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

// DIR standing alone (not the end of TMPDIR) is the case's folder.
std::string with_dir(std::string text, const fs::path& dir) {
    for (std::size_t at = text.find("DIR"); at != std::string::npos; at = text.find("DIR", at)) {
        if (at > 0 && std::isupper(static_cast<unsigned char>(text[at - 1]))) {
            at += 3;
            continue;
        }
        text.replace(at, 3, dir.string());
        at += dir.string().size();
    }
    return text;
}

std::shared_ptr<void> nothing(const fs::path&, std::string&) { return nullptr; }

// Yesterday's charts, in the way of today's.
std::shared_ptr<void> yesterdays(const fs::path& dir, std::string&) {
    for (const char* name : {"x.tif", "x.png", "x-2.tif"}) write_text(dir / name, "yesterday's");
    return nullptr;
}

std::shared_ptr<void> read_only_folder(const fs::path& dir, std::string& skip) {
    if (::geteuid() == 0) skip = "root writes into a read-only folder: run make test-as-user";
    fs::create_directory(dir / "ro");
    fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    return nullptr;
}

std::shared_ptr<void> device_node(const fs::path& dir, std::string& skip) {
    if (::geteuid() != 0) {
        skip = "only root makes a device node";
        return nullptr;
    }
    // A copy of /dev/null.
    if (::mknod((dir / "x.png").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) skip = "mknod failed";
    return nullptr;
}

void expect_device_kept(const FaultRun& run) {
    EXPECT_TRUE(fs::is_character_file(fs::symlink_status(run.dir / "x.png")));
}

// A disk with room for the new TIFF and not its PNG, holding an old pair.
std::shared_ptr<void> nearly_full_disk(const fs::path& dir, std::string& skip) {
    auto disk = std::make_shared<test_support::SmallDisk>(dir / "small");
    if (!disk->mounted()) skip = disk->reason();
    write_text(dir / "small" / "x.tif", "old tif");
    write_text(dir / "small" / "x.png", "old png");
    return disk;
}

// A disk with no room left: a new file can be made, none written.
std::shared_ptr<void> full_disk(const fs::path& dir, std::string& skip) {
    auto disk = std::make_shared<test_support::SmallDisk>(dir / "small");
    if (!disk->mounted()) skip = disk->reason();
    std::ofstream(dir / "small" / "filler") << std::string(64 * 1024, 'f');
    return disk;
}

std::shared_ptr<void> truncated_ogg(const fs::path& dir, std::string&) {
    test_signals::write_sound_file(dir / "cut.ogg", two_charts(11'025), 11'025,
                                   SF_FORMAT_OGG | SF_FORMAT_VORBIS);
    const std::string bytes = read_text_file(dir / "cut.ogg");
    std::ofstream(dir / "cut.ogg", std::ios::binary | std::ios::trunc) << bytes.substr(0, bytes.size() * 3 / 4);
    return nullptr;
}

std::shared_ptr<void> prime_rate(const fs::path& dir, std::string&) {
    test_support::write_wav(dir / "prime.wav", two_charts(383'983), 383'983);
    return nullptr;
}

const std::vector<FaultCase> k_cases = {
    // Files destroyed or mixed up.
    {"names_taken_move_to_the_next_free_number", yesterdays,
     {"--decode", "DIR/two.wav", "--out", "DIR/x.tif"}, {}, 0, "x-3.png: start 00:06, 120 lines a minute, IOC 576, 60 lines, ended by its stop signal (x.png is taken)",
     [](const FaultRun& run) {
         for (const char* name : {"x.tif", "x.png", "x-2.tif"}) {
             EXPECT_EQ(read_text_file(run.dir / name), "yesterday's") << name;
         }
         EXPECT_TRUE(is_chart_file(run.dir / "x-3.tif"));
         EXPECT_TRUE(is_chart_file(run.dir / "x-4.tif"));
         EXPECT_TRUE(is_png(run.dir / "x-4.png"));
     }},
    {"overwrite_replaces_each_file_whole", yesterdays,
     {"--decode", "DIR/two.wav", "--out", "DIR/x.tif", "--overwrite"}, {}, 0, "x.png: start 00:06",
     [](const FaultRun& run) {
         EXPECT_TRUE(is_chart_file(run.dir / "x.tif"));
         EXPECT_TRUE(is_png(run.dir / "x.png"));
         EXPECT_TRUE(is_chart_file(run.dir / "x-2.tif"));
     }},
    {"the_recording_under_the_out_name_is_kept",
     [](const fs::path& dir, std::string&) {
         fs::copy_file(dir / "two.wav", dir / "x.tif");
         return nullptr;
     },
     {"--decode", "DIR/x.tif", "--out", "DIR/x.tif"}, {}, 0, "x-2.png: start 00:06",
     [](const FaultRun& run) { EXPECT_EQ(bytes_of(run.dir / "x.tif"), bytes_of(run.dir / "two.wav")); }},
    {"the_recording_is_never_overwritten",
     [](const fs::path& dir, std::string&) {
         fs::create_hard_link(dir / "two.wav", dir / "x.png");
         return nullptr;
     },
     {"--decode", "DIR/two.wav", "--out", "DIR/x.tif", "--overwrite"}, {}, 2,
     "x.png' is the recording being read: it is not replaced",
     [](const FaultRun& run) { EXPECT_FALSE(fs::exists(run.dir / "x.tif")); }},
    {"out_png_names_the_same_files", nothing, {"--decode", "DIR/two.wav", "--out", "DIR/x.png"}, {}, 0,
     "x.png: start 00:06",
     [](const FaultRun& run) {
         EXPECT_TRUE(is_chart_file(run.dir / "x.tif"));
         EXPECT_TRUE(is_png(run.dir / "x.png"));
     }},
    {"a_device_node_is_a_taken_name", device_node, {"--decode", "DIR/two.wav", "--out", "DIR/x.tif"}, {}, 0,
     "x-2.png: start 00:06", expect_device_kept},
    {"a_device_node_is_never_replaced", device_node,
     {"--decode", "DIR/two.wav", "--out", "DIR/x.tif", "--overwrite"}, {}, 2, "x.png' is not a regular file",
     expect_device_kept},
    {"a_link_is_never_replaced",
     [](const fs::path& dir, std::string&) {
         fs::create_symlink("/dev/null", dir / "x.png");
         return nullptr;
     },
     {"--decode", "DIR/two.wav", "--out", "DIR/x.tif", "--overwrite"}, {}, 2, "x.png' is a symbolic link",
     [](const FaultRun& run) { EXPECT_TRUE(fs::is_symlink(run.dir / "x.png")); }},
    {"a_full_disk_keeps_the_old_pair", nearly_full_disk,
     {"--decode", "DIR/two.wav", "--out", "DIR/small/x.tif", "--overwrite"}, {}, 1,
     "chart 1 (start 00:06) could not be written: cannot write",
     [](const FaultRun& run) {
         EXPECT_EQ(read_text_file(run.dir / "small" / "x.tif"), "old tif");
         EXPECT_EQ(read_text_file(run.dir / "small" / "x.png"), "old png");
         EXPECT_EQ(names_in(run.dir / "small"), (std::set<std::string>{"x.tif", "x.png"}));
     }},
    // Folders that cannot take the charts: one line, exit 2, nothing read.
    {"out_names_a_folder", nothing, {"--decode", "DIR/two.wav", "--out", "DIR"}, {}, 2, "names a folder", nullptr},
    {"out_ends_in_a_slash", nothing, {"--decode", "DIR/two.wav", "--out", "DIR/charts/"}, {}, 2,
     "names a folder", nullptr},
    {"out_in_a_missing_folder", nothing, {"--decode", "DIR/two.wav", "--out", "DIR/none/x.tif"}, {}, 2,
     "--out: no such folder", nullptr},
    {"out_in_a_read_only_folder", read_only_folder, {"--decode", "DIR/two.wav", "--out", "DIR/ro/x.tif"}, {}, 2,
     "--out: cannot write into", nullptr},
    {"out_with_a_300_byte_name", nothing,
     {"--decode", "DIR/two.wav", "--out", "DIR/" + std::string(300, 'n') + ".tif"}, {}, 2,
     "have at most 255 bytes", nullptr},
    {"autosave_into_a_read_only_folder", read_only_folder, {"--signal", "wav:DIR/two.wav", "--autosave", "DIR/ro"},
     {}, 2, "--autosave: cannot write into", nullptr},
    // Real-time autosave saves through its own folder, whatever --dir is.
    {"realtime_autosave_where_the_program_cannot_write", nothing,
     {"--display", "headless", "--signal", "wav:DIR/two.wav", "--speed", "200", "--autosave", "DIR/saves",
      "--dir", "/proc"},
     {}, 0, "saved DIR/saves/",
     [](const FaultRun& run) { EXPECT_EQ(names_in(run.dir / "saves").size(), 6U); }},
    {"realtime_autosave_that_loses_a_chart_fails", full_disk,
     {"--display", "headless", "--signal", "wav:DIR/two.wav", "--speed", "200", "--autosave", "DIR/small"},
     {}, 1, "a chart could not be saved: cannot write",
     [](const FaultRun& run) { EXPECT_EQ(names_in(run.dir / "small"), std::set<std::string>{"filler"}); }},
    // The temporary directory.
    {"tmpdir_missing", nothing, {"--decode", "DIR/two.wav", "--out", "DIR/x.tif"}, {"TMPDIR=DIR/none"}, 2,
     "cannot make the run's temporary folder in TMPDIR", nullptr},
    {"tmpdir_a_file",
     [](const fs::path& dir, std::string&) {
         write_text(dir / "file", "");
         return nullptr;
     },
     {"--signal", "wav:DIR/two.wav", "--autosave", "DIR/saves"}, {"TMPDIR=DIR/file"}, 2,
     "Not a directory", nullptr},
    // Displays.
    {"window_dump_tried_first", nothing, {"--display", "window", "--dump", "/proc/velmoranth-none"}, {}, 2,
     "cannot create dump directory", nullptr},
    {"window_with_no_display", nothing, {"--display", "window"}, {"DISPLAY", "WAYLAND_DISPLAY"}, 2,
     "cannot open a window: no display is reachable", nullptr},
    {"window_with_no_server", nothing, {"--display", "window"}, {"DISPLAY=:32767", "WAYLAND_DISPLAY"}, 2,
     "cannot open a window: DISPLAY ':32767'", nullptr},
    // Recordings met in the field.
    {"an_ogg_cut_short", truncated_ogg, {"--decode", "DIR/cut.ogg", "--out", "DIR/x.tif"}, {}, 0,
     "samples; its length is unknown", nullptr},
    // The second chart is begun on a phasing line, not in the gap's noise
    // before its start signal.
    {"a_prime_rate", prime_rate, {"--decode", "DIR/prime.wav", "--out", "DIR/x.tif"}, {}, 0,
     "x-2.png: start 01:0", nullptr},
};

class UnattendedFaults : public testing::TestWithParam<FaultCase> {};

TEST_P(UnattendedFaults, EndSoundlyAndLeaveNoTemporary) {
    const FaultCase& c = GetParam();
    const TempDir dir;
    const TempDir tmp;
    test_support::write_wav(dir / "two.wav", two_charts(11'025), 11'025);
    std::string skip;
    const std::shared_ptr<void> kept = c.setup(dir.path(), skip);
    if (!skip.empty()) GTEST_SKIP() << skip;

    std::vector<std::string> args;
    for (const std::string& arg : c.args) args.push_back(with_dir(arg, dir.path()));
    std::vector<std::string> environment{"TMPDIR=" + tmp.path().string()};
    for (const std::string& change : c.environment) environment.push_back(with_dir(change, dir.path()));
    const FaultRun run{dir.path(), tmp.path(), test_support::run_velmoranth(args, environment)};

    EXPECT_EQ(run.result.exit_status, c.exit_status) << run.result.out << run.result.err;
    EXPECT_NE((run.result.out + run.result.err).find(with_dir(c.said, dir.path())), std::string::npos)
        << run.result.out << run.result.err;
    if (c.exit_status == 2) {
        EXPECT_EQ(run.result.out, "");
        EXPECT_EQ(run.result.err.find('\n'), run.result.err.size() - 1) << run.result.err;
    }
    if (c.check) c.check(run);
    EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{});
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
        EXPECT_NE(entry.path().filename().string().rfind(".velmoranth-", 0), 0U) << entry.path();
    }
}

INSTANTIATE_TEST_SUITE_P(Table, UnattendedFaults, testing::ValuesIn(k_cases),
                         [](const auto& test) { return std::string(test.param.name); });

// A signal during an unattended run, the recording fed through a FIFO so
// that the signal comes while a chart is being received: the chart is saved
// as far as it came, its line says so, and the run exits 0; a second signal
// ends the run at once. Either way nothing is left in TMPDIR or beside the
// charts.
struct SignalCase {
    const char* name;
    bool autosave;  // else --decode
    int signal_number;
    int signals;
};
void PrintTo(const SignalCase& c, std::ostream* out) { *out << c.name; }

class UnattendedSignals : public testing::TestWithParam<SignalCase> {};

// Until `pid` sleeps (it waits for input), a few looks running.
void wait_until_waiting(pid_t pid) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int asleep = 0; asleep < 5 && std::chrono::steady_clock::now() < give_up;) {
        const std::string stat = read_text_file("/proc/" + std::to_string(pid) + "/stat");
        asleep = stat.substr(stat.rfind(')') + 2, 1) == "S" ? asleep + 1 : 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Whether `signal_number` waits to be taken by `pid`.
bool pending(pid_t pid, int signal_number) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    bool waiting = false;
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigPnd:", 0) != 0 && line.rfind("ShdPnd:", 0) != 0) continue;
        waiting = waiting || ((std::stoull(line.substr(7), nullptr, 16) >> (signal_number - 1)) & 1U);
    }
    return waiting;
}

pid_t spawn_velmoranth(const std::vector<std::string>& args, const fs::path& out_dir,
                       const std::vector<std::string>& environment_changes) {
    std::vector<std::string> argv_strings{VELMORANTH_BINARY};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : argv_strings) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = test_support::environment_with(environment_changes);
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (out_dir / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, (out_dir / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

TEST_P(UnattendedSignals, SaveTheChartInReceptionOrEndAtOnce) {
    const SignalCase& c = GetParam();
    const TempDir dir;
    const TempDir tmp;
    const TempDir out;
    // One chart whose picture lasts 100 s.
    const std::vector<float> samples =
        test_support::transmission_samples(1, 200, test_support::short_transmission());
    test_support::write_wav(dir / "chart.wav", samples, 11'025);
    const std::string wav = read_text_file(dir / "chart.wav");
    ASSERT_EQ(::mkfifo((dir / "fifo.wav").c_str(), 0600), 0);
    fs::create_directory(dir / "saves");

    std::vector<std::string> args =
        c.autosave ? std::vector<std::string>{"--signal", "wav:" + (dir / "fifo.wav").string(), "--autosave",
                                              (dir / "saves").string()}
                   : std::vector<std::string>{"--decode", (dir / "fifo.wav").string(), "--out",
                                              (dir / "saves" / "x.tif").string()};
    args.insert(args.end(), {"--events", (out / "events").string()});
    const pid_t pid = spawn_velmoranth(args, out.path(), {"TMPDIR=" + tmp.path().string()});

    // 40 s of the recording: the start signal, the phasing and the
    // picture's first lines; the rest once the signal has been sent.
    const auto previous_sigpipe = std::signal(SIGPIPE, SIG_IGN);
    std::atomic<bool> signalled{false};
    std::thread writer([&] {
        const int fifo = ::open((dir / "fifo.wav").c_str(), O_WRONLY | O_CLOEXEC);
        const std::size_t first = 44 + 40 * 11'025 * 2;
        std::size_t done = 0;
        while (fifo >= 0 && done < wav.size()) {
            if (done >= first && !signalled.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            const std::size_t end = done < first ? first : std::min(wav.size(), done + 65'536);
            const ssize_t wrote = ::write(fifo, wav.data() + done, end - done);
            if (wrote <= 0) break;
            done += static_cast<std::size_t>(wrote);
        }
        if (fifo >= 0) ::close(fifo);
    });

    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (read_text_file_or_empty(out / "events").find("\"event\":\"start\"") == std::string::npos &&
           std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Everything written so far taken in: the run waits for more, in the
    // middle of the chart, and nothing it does comes between the signals.
    wait_until_waiting(pid);
    for (int n = 0; n < c.signals; ++n) {
        // Two of one signal sent together are one: the second goes once
        // the first has been taken.
        while (n > 0 && pending(pid, c.signal_number)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ::kill(pid, c.signal_number);
    }
    signalled = true;
    int status = 0;
    ::waitpid(pid, &status, 0);
    writer.join();
    std::signal(SIGPIPE, previous_sigpipe);

    const std::string said = read_text_file(out / "stdout") + read_text_file(out / "stderr");
    const std::string name = c.signal_number == SIGINT ? "SIGINT" : c.signal_number == SIGTERM ? "SIGTERM" : "SIGHUP";
    ASSERT_TRUE(WIFEXITED(status)) << said;
    if (c.signals == 1) {
        EXPECT_EQ(WEXITSTATUS(status), 0) << said;
        EXPECT_NE(said.find("cut short by " + name + ", saved as far as received"), std::string::npos) << said;
        EXPECT_EQ(names_in(dir / "saves").size(), 3U) << said;
    } else {
        EXPECT_EQ(WEXITSTATUS(status), 128 + c.signal_number) << said;
        EXPECT_NE(said.find("stopped at once by a second " + name), std::string::npos) << said;
        EXPECT_EQ(names_in(dir / "saves").size(), 0U) << said;
    }
    EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Signals, UnattendedSignals,
    testing::Values(SignalCase{"decode_INT", false, SIGINT, 1}, SignalCase{"decode_TERM", false, SIGTERM, 1},
                    SignalCase{"decode_HUP", false, SIGHUP, 1}, SignalCase{"autosave_TERM", true, SIGTERM, 1},
                    SignalCase{"decode_second_INT", false, SIGINT, 2},
                    SignalCase{"autosave_second_TERM", true, SIGTERM, 2}),
    [](const auto& test) { return std::string(test.param.name); });

// A run killed with SIGKILL leaves its private folder; the next run removes
// it, and only it: not a folder of a run still alive, nor one without the
// marker of a velmoranth run.
TEST(UnattendedKilled, TheNextRunRemovesWhatAKilledRunLeft) {
    const TempDir dir;
    const TempDir tmp;
    const TempDir out;
    test_support::write_wav(dir / "two.wav", two_charts(11'025), 11'025);
    const std::string wav = read_text_file(dir / "two.wav");
    ASSERT_EQ(::mkfifo((dir / "fifo.wav").c_str(), 0600), 0);
    const pid_t pid = spawn_velmoranth(
        {"--decode", (dir / "fifo.wav").string(), "--out", (dir / "x.tif").string()}, out.path(),
        {"TMPDIR=" + tmp.path().string()});
    {
        // Half the recording, and the writer's end left open: the run waits.
        const int fifo = ::open((dir / "fifo.wav").c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fifo, 0);
        ASSERT_EQ(::write(fifo, wav.data(), wav.size() / 2), static_cast<ssize_t>(wav.size() / 2));
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (fs::is_empty(tmp.path()) && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::close(fifo);
    }
    const std::set<std::string> left = names_in(tmp.path());
    ASSERT_EQ(left.size(), 1U);
    ASSERT_EQ(left.begin()->rfind("velmoranth-decode-", 0), 0U);

    // A live run's folder (this process's own marker) and a folder with no
    // marker stay.
    std::string stat = read_text_file("/proc/self/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 1));
    std::string started;
    for (int field = 3; field <= 22; ++field) fields >> started;
    fs::create_directory(tmp / "velmoranth-decode-alive1");
    write_text(tmp / "velmoranth-decode-alive1" / ".velmoranth-run",
               "velmoranth private folder\npid " + std::to_string(::getpid()) + "\nstarted " + started +
                   "\nboot " + read_text_file("/proc/sys/kernel/random/boot_id"));
    fs::create_directory(tmp / "velmoranth-decode-nomark");

    const auto next = test_support::run_velmoranth(
        {"--decode", (dir / "two.wav").string(), "--out", (dir / "x.tif").string()},
        {"TMPDIR=" + tmp.path().string()});
    EXPECT_EQ(next.exit_status, 0) << next.err;
    EXPECT_EQ(names_in(tmp.path()),
              (std::set<std::string>{"velmoranth-decode-alive1", "velmoranth-decode-nomark"}));
}

// --speed N with a headless --autosave paces the recording: the run takes
// at least the recording's length over N (unpaced it takes a tenth of that).
TEST(UnattendedSpeed, AHeadlessAutosaveTakesTheRecordingAtItsSpeed) {
    const TempDir dir;
    const TempDir tmp;
    const std::vector<float>& samples = two_charts(11'025);
    test_support::write_wav(dir / "two.wav", samples, 11'025);
    fs::create_directory(dir / "saves");
    const auto started = std::chrono::steady_clock::now();
    const auto result = test_support::run_velmoranth(
        {"--display", "headless", "--signal", "wav:" + (dir / "two.wav").string(), "--autosave",
         (dir / "saves").string(), "--speed", "100"},
        {"TMPDIR=" + tmp.path().string()});
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(names_in(dir / "saves").size(), 6U);
    EXPECT_GE(took.count(), static_cast<double>(samples.size()) / 11'025 / 100 * 0.95);
    EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{});
}

}  // namespace
