// The runner as a process of its own in the background, for tests that
// talk to it while it runs: its output into files, stopped as a person
// stops it (SIGTERM) when the test is done.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/runner.h"

extern char** environ;

namespace test_support {

class Background {
public:
    explicit Background(const std::vector<std::string>& args) {
        out_ = dir_ / "stdout";
        err_ = dir_ / "stderr";
        std::vector<std::string> strings{VELMORANTH_BINARY};
        strings.insert(strings.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& arg : strings) argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn(&pid_, VELMORANTH_BINARY, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Background() { stop(); }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    // Until it ends by itself, at most `most`; its exit status, or -1.
    int wait(std::chrono::seconds most) {
        const auto until = std::chrono::steady_clock::now() + most;
        while (pid_ > 0 && std::chrono::steady_clock::now() < until) {
            if (reap(WNOHANG)) return status_;
            std::this_thread::sleep_for(std::chrono::milliseconds{50});
        }
        return pid_ > 0 ? -1 : status_;
    }
    // SIGTERM, then its end; its exit status.
    int stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            reap(0);
        }
        return status_;
    }
    std::string out() const { return read_text_file(out_); }
    std::string err() const { return read_text_file(err_); }

private:
    bool reap(int flags) {
        int status = 0;
        if (::waitpid(pid_, &status, flags) != pid_) return false;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        pid_ = 0;
        return true;
    }

    TempDir dir_;
    std::filesystem::path out_, err_;
    pid_t pid_ = 0;
    int status_ = -1;
};

}  // namespace test_support
