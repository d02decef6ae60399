// hamlib's rigctld serving its dummy rig (model 1) on a free loopback
// port, for the tests that tune a radio; stopped with the object.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/free_port.h"
// Runs rigctld as a child process and returns from the constructor only once it has replied to a
// query. The constructor settles on a port and calls start(), which spawns the child and polls it
// through answers() until it replies, exits or runs out of time. pid_ ties the methods together:
// above 0 it is a child still to be stopped and reaped, and 0 means there is none, so stop() can
// be called early and again by the destructor.
extern char** environ;

namespace test_support {

// rigctld answers a question on `port`: it listens and its rig is open.
inline bool answers(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    // 200 ms, so a server that accepts the connection but stays silent counts as not answering
    // instead of blocking the poll.
    const timeval timeout{0, 200000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    bool answered = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::write(fd, "f\n", 2) == 2) {
        char reply[64];
        answered = ::read(fd, reply, sizeof reply) > 0;
    }
    ::close(fd);
    return answered;
}

class Rigctld {
public:
    // On a free port, or on `port` (to start one again where it was).
    explicit Rigctld(int port = 0) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            // A free port can be taken before rigctld binds it, so each attempt asks for another;
            // a port given by the caller is tried again as it is.
            port_ = port != 0 ? port : free_tcp_port();
            if (start()) return;
        }
        throw std::runtime_error("rigctld did not start");
    }
    ~Rigctld() { stop(); }
    Rigctld(const Rigctld&) = delete;
    Rigctld& operator=(const Rigctld&) = delete;

    int port() const { return port_; }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = 0;
    }

private:
    bool start() {
        const std::string port_text = std::to_string(port_);
        // argv points into these strings, so they must stay alive and unchanged until the spawn.
        std::vector<std::string> args{"rigctld", "-m", "1", "-T", "127.0.0.1", "-t", port_text};
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int failed = posix_spawnp(&pid_, "rigctld", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // A failed spawn throws at once, since another port would not help.
        if (failed != 0) throw std::runtime_error("rigctld cannot be started (libhamlib-utils)");
        // The pauses alone add up to 5 seconds (500 times 10 ms).
        for (int wait = 0; wait < 500; ++wait) {
            if (answers(port_)) return true;
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {  // the port was taken meanwhile
                // waitpid has already reaped the child, so its id must be forgotten, or stop()
                // would signal a process id that may have been reused.
                pid_ = 0;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        stop();
        return false;
    }

    int port_ = 0;
    pid_t pid_ = 0;
};

}  // namespace test_support
