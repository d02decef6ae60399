// velmoranth on an emulated PC. The program takes no arguments; the
// command line configures the machine (see --help).
#include <iostream>
#include <string_view>
#include <variant>
#include <vector>

#include "host/dump.h"
#include "host/headless.h"
#include "host/options.h"
#include "host/paced_run.h"

namespace {

int run(const host::Options& options) {
    if (options.list_devices || options.decode_recording ||
        host::choose_display(options) != host::Display::headless) {
        throw host::UsageError("this build runs headless only");
    }
    // A live source without a script runs in real time until the program
    // exits or the process is asked to end.
    if (options.signal.live() && !options.script_given) return host::run_headless_paced(options);
    if (options.signal.kind != host::SignalChoice::Kind::none &&
        options.signal.kind != host::SignalChoice::Kind::bits) {
        throw host::UsageError("this build runs headless with a bits: signal only");
    }
    return host::run_headless(options);
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    try {
        const auto parsed = host::parse_options(args);
        if (std::holds_alternative<host::HelpRequested>(parsed)) {
            std::cout << host::help_text();
            return 0;
        }
        return run(std::get<host::Options>(parsed));
    } catch (const host::UsageError& error) {
        std::cerr << "velmoranth: " << error.what() << '\n';
        return host::k_exit_not_started;
    } catch (const host::DumpError& error) {
        std::cerr << "velmoranth: " << error.what() << '\n';
        return host::k_exit_dump_failed;
    }
}
