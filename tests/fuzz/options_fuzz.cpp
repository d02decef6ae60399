// Arbitrary command lines through the runner's option parser, the input
// split into arguments at its NUL bytes: it returns options or help, or
// throws UsageError, and nothing else.
//
// The parser only stores the paths of --dump and --signal, but it reads a
// --script file and looks at a --dir: the target works in a scratch
// directory holding a few scripts, and inputs that name anything outside it
// (an argument with a '/') are skipped, so that no run can read a device or
// a file of the host.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string_view>
#include <variant>
#include <vector>

#include "fuzz_support.h"
#include "host/cli/options.h"

namespace {

void write_text(const char* name, std::string_view text) {
    std::ofstream out(fuzz_support::scratch_dir() / name, std::ios::binary);
    out << text;
}

std::vector<std::string_view> split_at_nul(std::string_view input) {
    std::vector<std::string_view> args;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = input.find('\0', start);
        args.push_back(input.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) return args;
        start = end + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const auto& dir = fuzz_support::scratch_dir();
    fuzz_support::check(chdir(dir.c_str()) == 0, "the scratch directory is the working directory");
    write_text("good.txt", "keys \\r\nwait 10\nkeys g\nwait 1000\ndump out\n");
    write_text("bad.txt", "keys \\r\nwiat 10\n");
    write_text("empty.txt", "");
    std::filesystem::create_directory(dir / "sub");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (input.find('/') != std::string_view::npos) return 0;
    const std::vector<std::string_view> args = split_at_nul(input);
    try {
        const auto parsed = host::parse_options(args);
        if (const auto* options = std::get_if<host::Options>(&parsed)) {
            fuzz_support::check(options->machine.rtc_start_seconds < 86'400,
                                "the clock starts within a day");
            fuzz_support::check(!options->dump_dir || !options->dump_dir->empty(),
                                "a dump directory is named");
        } else {
            const auto given = [&args](std::string_view name) {
                return std::find(args.begin(), args.end(), name) != args.end();
            };
            fuzz_support::check(given("--help") || given("-h") || given("--version"),
                                "help or the version only when asked for");
        }
    } catch (const host::UsageError& error) {
        const std::string_view message = error.what();
        fuzz_support::check(!message.empty() && fuzz_support::shows_as_text(message),
                            "a usage error is one line of text");
    }
    return 0;
}
