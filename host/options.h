// The runner's command line. The program itself takes no arguments (it is
// a DOS program); these options configure the emulated PC it runs on.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

#include "host/script.h"
#include "platform/pc/machine.h"

namespace host {

// The runner's own exit statuses; otherwise it exits with the program's
// exit code, or 0 when the script ran out.
inline constexpr int k_exit_not_started = 2;  // bad command line, nothing run
inline constexpr int k_exit_dump_failed = 3;  // the program ran, a dump could not be written

// What is wrong with the command line, in one line.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Options {
    pc::MachineConfig machine;
    std::optional<std::filesystem::path> signal_bits;  // --signal bits:FILE
    Script script;
    std::optional<std::filesystem::path> dump_dir;
};

struct HelpRequested {};

// `args` without the program name. Reads and parses the script file; the
// real-time clock defaults to the host's local time of day and the
// emulated current directory to the process's. Throws UsageError.
std::variant<Options, HelpRequested> parse_options(std::span<const std::string_view> args);

std::string_view help_text();

}  // namespace host
