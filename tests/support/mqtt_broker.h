// Debian's mosquitto broker on a free loopback port, for the tests of the
// events' MQTT output, and mosquitto_sub subscribed to it.
#pragma once

#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/free_port.h"
#include "support/runner.h"

namespace test_support {

// Runs an MQTT broker and a subscriber as child processes for the length of a test. MqttBroker
// picks a port, writes a configuration into its own folder and starts the broker through Child,
// then polls with port_listened_on until a TCP connect succeeds. MqttSubscriber takes its
// connection options from the broker, so the broker has to be running first. Its messages go from
// the child's output into a file, which is read again at each query.
inline bool port_listened_on(std::uint16_t port) {
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool listening = connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(probe);
    return listening;
}

// A program of the test's own, ended by its id.
class Child {
public:
    Child(const std::string& program, const std::vector<std::string>& args, const std::filesystem::path& output) {
        std::vector<std::string> strings{program};
        strings.insert(strings.end(), args.begin(), args.end());
        std::vector<char*> argv;
        // The pointers lead into the buffers of `strings`, so that vector must stay unchanged
        // until the spawn call has returned.
        for (std::string& arg : strings) argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Has to follow the opening of descriptor 1, as the actions run in order. Both outputs
        // then share one file offset and don't overwrite each other.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawnp(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child() { stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Blocks until the process has ended. Clearing the id makes a second call, such as the
    // destructor's after an explicit stop, do nothing instead of signalling an id that may have
    // been reused.
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = 0;
    }

private:
    pid_t pid_ = 0;
};

struct MqttLogin {
    std::string user;
    std::string password;
};

class MqttBroker {
public:
    // Anyone may connect; or, given a login, only that user.
    explicit MqttBroker(std::optional<MqttLogin> login = std::nullopt)
        : port_(free_tcp_port()), login_(std::move(login)) {
        std::ofstream conf(dir_ / "mosquitto.conf");
        // Run as root, mosquitto would otherwise become the user mosquitto,
        // who cannot read the test's own folder.
        if (const passwd* self = getpwuid(getuid()); self != nullptr) conf << "user " << self->pw_name << "\n";
        conf << "listener " << port_ << " 127.0.0.1\n";
        if (login_) {
            run_program("/usr/bin/mosquitto_passwd",
                        {"-b", "-c", (dir_ / "passwords").string(), login_->user, login_->password});
            conf << "allow_anonymous false\npassword_file " << (dir_ / "passwords").string() << "\n";
        } else {
            conf << "allow_anonymous true\n";
        }
        // Flushes the configuration to disk before the broker reads it.
        conf.close();
        start();
    }

    // mosquitto_sub's and mosquitto_pub's options to reach the broker.
    std::vector<std::string> client_options() const {
        std::vector<std::string> options{"-h", "127.0.0.1", "-p", std::to_string(port_)};
        if (login_) options.insert(options.end(), {"-u", login_->user, "-P", login_->password});
        return options;
    }

    std::uint16_t port() const { return port_; }
    std::string url(const std::string& topic) const {
        return "mqtt://127.0.0.1:" + std::to_string(port_) + "/" + topic;
    }
    // Also restarts the broker after stop(), on the same port and configuration, so url() stays
    // valid. Call it only when stopped: the new child is spawned before the assignment ends an old
    // one. It returns after at most about 10 s, listening or not.
    void start() {
        broker_ = std::make_unique<Child>("mosquitto", std::vector<std::string>{"-c", (dir_ / "mosquitto.conf").string()},
                                          dir_ / "mosquitto.log");
        for (auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
             !port_listened_on(port_) && std::chrono::steady_clock::now() < give_up;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    void stop() { broker_.reset(); }

private:
    // Declared before the broker's process, so destroyed after it: the process has ended before
    // its folder's owner goes.
    TempDir dir_;
    std::uint16_t port_;
    std::optional<MqttLogin> login_;
    std::unique_ptr<Child> broker_;
};

// mosquitto_sub on `topic`, each message a line "TOPIC PAYLOAD" in a file.
class MqttSubscriber {
public:
    // Returns once subscribed: a probe published on `probe_topic`, which
    // `topic` takes in, has come back.
    MqttSubscriber(const MqttBroker& broker, const std::string& topic, const std::string& probe_topic)
        : child_("mosquitto_sub", with(broker.client_options(), {"-t", topic, "-v", "-q", "1"}), dir_ / "messages") {
        // A probe sent before the subscription exists is not delivered, so it is published again
        // until a line arrives. Several probes may end up in the file.
        for (auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
             lines().empty() && std::chrono::steady_clock::now() < give_up;) {
            run_program("/usr/bin/mosquitto_pub", with(broker.client_options(), {"-t", probe_topic, "-m", "probe"}));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    // The payloads that came on `topic`, in order.
    std::vector<std::string> payloads(const std::string& topic) const {
        std::vector<std::string> found;
        for (const std::string& line : lines()) {
            // The space keeps longer topics out: for "a/b", the line "a/b hi" gives "hi", while
            // "a/bc hi" doesn't match.
            if (line.rfind(topic + " ", 0) == 0) found.push_back(line.substr(topic.size() + 1));
        }
        return found;
    }

    // Empty while the file doesn't exist yet. A payload containing a newline comes back as several
    // lines.
    std::vector<std::string> lines() const {
        std::vector<std::string> lines;
        std::ifstream in(dir_ / "messages");
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

private:
    static std::vector<std::string> with(std::vector<std::string> options, const std::vector<std::string>& more) {
        options.insert(options.end(), more.begin(), more.end());
        return options;
    }

    // Must precede `child_`, whose initializer uses this folder's path.
    TempDir dir_;
    Child child_;
};

}  // namespace test_support
