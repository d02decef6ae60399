// velmoranth on an emulated PC. The program takes no arguments; the
// command line configures the machine (see --help).
#include <iostream>
#include <string_view>
#include <variant>
#include <vector>

#include "host/unattended/autosave.h"
#include "host/unattended/decode.h"
#include "host/dump/dump.h"
#include "host/headless/headless.h"
#include "host/cli/in_quotes.h"
#include "host/realtime/live_signal.h"
#include "host/cli/options.h"
#include "host/realtime/paced_run.h"
#include "host/terminal/terminal.h"
#include "host/window/window.h"

namespace {

int run(const host::Options& options) {
    if (options.list_devices) {
        host::list_capture_devices(std::cout);
        return 0;
    }
    if (options.decode_recording) return host::run_decode(options);
    const host::Display display = host::choose_display(options);
    if (display == host::Display::window) return host::run_window(options);
    if (display == host::Display::terminal) return host::run_terminal(options);
    // A live source without a script runs in real time until the program
    // exits or the process is asked to end.
    if (options.signal.live() && !options.script_given) return host::run_headless_paced(options);
    if (options.autosave_dir && !options.script_given) return host::run_autosave_headless(options);
    if (options.clock_correction.mode == host::ClockCorrection::Mode::automatic) {
        throw host::UsageError(
            "--ppm auto is measured by the unattended operator: give it with --decode or "
            "--autosave, or give --ppm N");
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
        if (std::holds_alternative<host::VersionRequested>(parsed)) {
            std::cout << host::version_text();
            return 0;
        }
        return run(std::get<host::Options>(parsed));
    } catch (const host::UsageError& error) {
        std::cerr << "velmoranth: " << host::one_line(error.what()) << '\n';
        return host::k_exit_not_started;
    } catch (const host::DumpError& error) {
        std::cerr << "velmoranth: " << host::one_line(error.what()) << '\n';
        return host::k_exit_dump_failed;
    }
}
