// The terminal view run for real: the built binary in a tmux pane of its
// own tmux server, typed at with send-keys and read back with
// capture-pane. A wrapper script in the pane notes the terminal's modes
// before and after the run, the run's exit status and its process id.
#pragma once

#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/runner.h"

namespace test_support {

using namespace std::chrono_literals;

inline constexpr auto k_patience = 20s;

inline std::string shell_output(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
    std::array<char, 4096> buffer{};
    std::size_t length = 0;
    while ((length = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), length);
    pclose(pipe);
    return out;
}

inline constexpr const char* k_wrapper = R"(dir=$1; shift
stty -g > "$dir/modes-before"
sh -c 'echo $$ > "$0"; exec "$@"' "$dir/pid" "$@"
echo $? > "$dir/status"
stty -g > "$dir/modes-after"
echo WRAPPER-DONE
exec sleep 600
)";

// How the pane runs velmoranth: in the terminal view or with the options
// alone, and with what put before the wrapper (environment settings
// through env, say).
struct PaneRun {
    bool terminal_view = true;
    std::string prefix;
};

// A tmux server of its own, with velmoranth in its only pane, 100 x 40.
// Each pane has a fresh socket: a server being killed may still answer on
// the old one for a moment.
class TerminalPane {
public:
    explicit TerminalPane(const std::vector<std::string>& args, const PaneRun& run = {})
        : socket_("velmoranth-test-" + std::to_string(getpid()) + "-" + std::to_string(++count_)) {
        std::ofstream(dir_ / "wrapper.sh") << k_wrapper;
        std::string command = run.prefix + "sh " + (dir_ / "wrapper.sh").string() + " " +
                              dir_.path().string() + " " + VELMORANTH_BINARY +
                              (run.terminal_view ? " --display terminal" : "");
        for (const std::string& arg : args) command += " " + arg;
        tmux("new-session -d -x 100 -y 40 '" + command + "'");
    }
    ~TerminalPane() { tmux("kill-server"); }
    TerminalPane(const TerminalPane&) = delete;
    TerminalPane& operator=(const TerminalPane&) = delete;

    std::string tmux(const std::string& arguments) const {
        return shell_output("tmux -L " + socket_ + " " + arguments + " 2>&1");
    }
    std::string screen() const { return tmux("capture-pane -p"); }
    void send_keys(const std::string& keys) const { tmux("send-keys " + keys); }
    // The pane's screen once `text` is on it (or not, with `present` false).
    bool wait_for(const std::string& text, bool present = true) const {
        const auto give_up = std::chrono::steady_clock::now() + k_patience;
        while (std::chrono::steady_clock::now() < give_up) {
            if ((screen().find(text) != std::string::npos) == present) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    std::string note(const std::string& name) const {
        return test_support::read_text_file(dir_ / name);
    }
    pid_t program_pid() const { return static_cast<pid_t>(std::stol(note("pid"))); }
    const std::filesystem::path& dir() const { return dir_.path(); }

private:
    static inline int count_ = 0;
    TempDir dir_;
    std::string socket_;
};

}  // namespace test_support
