// Helpers for tests that drive the built runner as a process and read the
// dump it leaves behind.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace test_support {

struct RunResult {
    int exit_status = -1;  // the process's exit status, or -1 if a signal ended it
    std::string out;
    std::string err;
};

inline std::string read_text_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A fresh, empty directory under the system's temporary directory, removed
// when the object goes out of scope.
class TempDir {
public:
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "velmoranth-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::system_error(errno, std::generic_category(), "mkdtemp");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// The process's environment with `changes` made, in order: "NAME=VALUE"
// sets NAME, "NAME" alone takes it out.
inline std::vector<std::string> environment_with(const std::vector<std::string>& changes) {
    const auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> out;
    for (char** entry = environ; *entry != nullptr; ++entry) out.emplace_back(*entry);
    for (const std::string& change : changes) {
        std::erase_if(out, [&](const std::string& entry) { return name_of(entry) == name_of(change); });
        if (change.find('=') != std::string::npos) out.push_back(change);
    }
    return out;
}

// Runs `program` with `args` (no shell), standard input from /dev/null,
// standard output and standard error captured through files so that neither
// can fill a pipe and stall the child. `environment_changes` as
// environment_with takes them.
inline RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                             const std::vector<std::string>& environment_changes = {}) {
    TempDir capture;
    const std::string out_path = (capture / "stdout").string();
    const std::string err_path = (capture / "stderr").string();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);

    std::vector<std::string> argv_strings;
    argv_strings.push_back(program);
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : argv_strings) argv.push_back(arg.data());
    argv.push_back(nullptr);

    std::vector<std::string> environment = environment_with(environment_changes);
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    const int spawn_error =
        posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawn_error != 0)
        throw std::system_error(spawn_error, std::generic_category(), "posix_spawn " + program);

    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "waitpid");
    }

    RunResult result;
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = read_text_file(out_path);
    result.err = read_text_file(err_path);
    return result;
}

// Runs the built velmoranth binary.
inline RunResult run_velmoranth(const std::vector<std::string>& args,
                                const std::vector<std::string>& environment_changes = {}) {
    return run_program(VELMORANTH_BINARY, args, environment_changes);
}

inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
    const std::string text = read_text_file(path);
    return {text.begin(), text.end()};
}

constexpr std::size_t k_plane_bytes = 65536;
constexpr std::size_t k_text_cells = 80 * 25;

struct TextCell {
    std::uint8_t character = 0;
    std::uint8_t attribute = 0;
};

// The files of a --dump directory (screen.png is left to the tests that need it).
struct Dump {
    std::vector<std::uint8_t> state;
    std::vector<std::uint8_t> picture;
    std::array<std::vector<std::uint8_t>, 4> planes;
    std::vector<TextCell> text;  // row-major, 80 a row
    nlohmann::json machine;

    const TextCell& cell(int row, int column) const {
        return text.at(static_cast<std::size_t>(row * 80 + column));
    }
    // The characters of one text row, attributes dropped.
    std::string row_text(int row) const {
        std::string line;
        for (int column = 0; column < 80; ++column)
            line.push_back(static_cast<char>(cell(row, column).character));
        return line;
    }
};

inline Dump read_dump(const std::filesystem::path& dir) {
    Dump dump;
    dump.state = read_bytes(dir / "state.bin");
    dump.picture = read_bytes(dir / "picture.bin");

    const std::vector<std::uint8_t> vram = read_bytes(dir / "vram.bin");
    if (vram.size() != 4 * k_plane_bytes) throw std::runtime_error("vram.bin has the wrong size");
    for (std::size_t plane = 0; plane < 4; ++plane) {
        const auto begin = vram.begin() + static_cast<std::ptrdiff_t>(plane * k_plane_bytes);
        dump.planes[plane].assign(begin, begin + static_cast<std::ptrdiff_t>(k_plane_bytes));
    }

    const std::vector<std::uint8_t> text = read_bytes(dir / "text.bin");
    if (text.size() != 2 * k_text_cells) throw std::runtime_error("text.bin has the wrong size");
    for (std::size_t i = 0; i < k_text_cells; ++i)
        dump.text.push_back({text[2 * i], text[2 * i + 1]});

    dump.machine = nlohmann::json::parse(read_text_file(dir / "machine.json"));
    return dump;
}

}  // namespace test_support
