// SIGINT, SIGTERM and SIGHUP to a running headless runner: the program takes
// its own way out from wherever it waits, and the dump is written. (The
// keys e, Ctrl-C and Ctrl-Break of a script: tests/system/exit_test.cpp;
// every way out of the terminal view: terminal_view_test.cpp; of the
// window: window_test.cpp.) Headless, keys come from the script alone:
// standard input is not read, and its end means nothing.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/runner.h"
#include "support/way_out.h"

extern char** environ;

namespace {

using test_support::TempDir;

// True once `pid` catches `signal_number` (its handler is installed).
bool catches(pid_t pid, int signal_number) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigCgt:", 0) != 0) continue;
        const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
        return (mask >> (signal_number - 1)) & 1U;
    }
    return false;
}

struct Ended {
    int exit_status = -1;  // -1: a signal ended it
};

// Runs the runner with `script`, sends `signal_number` once it can be
// caught and the script has had time to reach its long wait.
Ended run_and_signal(const std::string& script, const std::string& dump, int signal_number) {
    std::vector<std::string> args = {VELMORANTH_BINARY, "--display", "headless", "--rtc",
                                     "10:00:00",        "--keys",    script,     "--dump",
                                     dump};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!catches(pid, signal_number) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The script's first lines take microseconds; its last wait takes minutes.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(pid, signal_number);
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

struct Case {
    const char* name;
    const char* script;
};
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// A wait long enough never to end by itself within the test.
const Case k_cases[] = {
    {"title", "wait 2000000000"},
    {"command_loop", "keys \\r;keys g;wait 2000000000"},
    {"file_prompt", "keys \\r;keys w;wait 2000000000"},
    {"start_detector", "keys \\r;keys a;wait 2000000000"},
};

class Termination : public testing::TestWithParam<std::tuple<Case, int>> {};

TEST_P(Termination, TakesTheProgramsWayOutAndWritesTheDump) {
    const auto& [where, signal_number] = GetParam();
    TempDir dir;
    const Ended ended = run_and_signal(where.script, (dir / "dump").string(), signal_number);
    ASSERT_EQ(ended.exit_status, 0);
    test_support::expect_the_programs_way_out(dir / "dump");
    test_support::expect_no_temporaries(dir.path());
}

INSTANTIATE_TEST_SUITE_P(
    Signals, Termination,
    testing::Combine(testing::ValuesIn(k_cases), testing::Values(SIGINT, SIGTERM, SIGHUP)),
    [](const testing::TestParamInfo<Termination::ParamType>& param_info) {
        const int number = std::get<1>(param_info.param);
        const char* signal_name = number == SIGINT ? "INT" : number == SIGTERM ? "TERM" : "HUP";
        return std::string(std::get<0>(param_info.param).name) + "_" + signal_name;
    });

}  // namespace
