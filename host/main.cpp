// velmoranth on an emulated PC. The program takes no arguments; the
// command line configures the machine (see --help).
#include <algorithm>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/unattended/autosave.h"
#include "host/unattended/decode.h"
#include "host/dump/dump.h"
#include "host/events/event_outputs.h"
#include "host/headless/headless.h"
#include "host/cli/in_quotes.h"
#include "host/realtime/live_signal.h"
#include "host/cli/options.h"
#include "host/cli/signal_factory.h"
#include "host/realtime/paced_run.h"
#include "host/schedule/departures.h"
#include "host/web/web_station.h"
#include "host/terminal/terminal.h"
#include "host/window/window.h"

namespace {

// --next: the departures board, from the schedule alone.
int list_next(const host::StationOptions& station) {
    const std::optional<host::Schedule> schedule = host::load_schedule(station);
    if (!schedule) {
        throw host::UsageError(
            "--next needs a schedule: --schedule FILE, or schedule.json in ~/.config/velmoranth");
    }
    const host::UtcTime now = station.now ? *station.now : host::utc_now();
    const host::Station* only = host::chosen_station(*schedule, station);
    host::print_departures(std::cout, host::upcoming(*schedule, now, host::k_departures_listed, only), now);
    return 0;
}

int run(const host::Options& options, host::EventBus& events) {
    if (options.decode_recording) return host::run_decode(options, events);
    const host::Display display = host::choose_display(options);
    if (display == host::Display::window) return host::run_window(options, events);
    if (display == host::Display::terminal) {
        if (host::events_on_standard_output(options)) {
            throw host::UsageError("--events - would write into the terminal view: give a file");
        }
        if (options.signal.target == "-" && (options.signal.kind == host::SignalChoice::Kind::raw ||
                                             options.signal.kind == host::SignalChoice::Kind::wav)) {
            throw host::UsageError(
                "the signal comes on standard input, which the terminal view reads its keys from: "
                "use the window, or headless with --autosave");
        }
        return host::run_terminal(options, events);
    }
    // A live source without a script runs in real time until the program
    // exits or the process is asked to end; so does a recording received
    // unattended at the pace --speed N sets, one through a pipe, paced by
    // its samples, unless --autosave takes it as it comes, and a run with
    // the web page.
    const bool paced_autosave = options.autosave_dir && options.speed;
    const bool piped = host::streamed_recording(options.signal) && !options.autosave_dir;
    if ((options.signal.live() || paced_autosave || piped || options.station.web) && !options.script_given) {
        return host::run_headless_paced(options, events);
    }
    if (options.autosave_dir && !options.script_given) {
        return host::run_autosave_headless(options, events);
    }
    if (options.station.rig) {
        throw host::UsageError(
            "a scripted headless run tunes no radio: give --rig with --autosave DIR, a live --signal, "
            "the window or the terminal");
    }
    return host::run_headless(options);
}

// The run's end on the events: its fault, if one ended it, and the exit.
int ended(host::EventBus* events, int status, const std::string& fault = {}) {
    if (!fault.empty()) std::cerr << "velmoranth: " << fault << '\n';
    if (events != nullptr) {
        if (!fault.empty()) events->publish(host::Event("error").set("message", fault));
        events->publish(host::Event("exit")
                            .set("status", std::int64_t{status})
                            .set("charts_saved", std::int64_t{events->charts_saved()}));
        // The outputs' faults, told during the run as events, once each here.
        std::vector<std::string> faults = events->faults_seen();
        if (const std::string last = events->fault();
            !last.empty() && std::find(faults.begin(), faults.end(), last) == faults.end()) {
            faults.push_back(last);
        }
        for (const std::string& output_fault : faults) std::cerr << "velmoranth: " << output_fault << '\n';
        for (const std::string& undelivered : events->finish_outputs()) {
            std::cerr << "velmoranth: " << undelivered << '\n';
        }
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    // The web page listens to the bus: it outlives it.
    std::unique_ptr<host::WebStation> web;
    std::unique_ptr<host::EventBus> events;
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
        const auto& options = std::get<host::Options>(parsed);
        if (options.list_devices) {
            host::list_capture_devices(std::cout);
            return 0;
        }
        if (options.station.next) return list_next(options.station);
        events = host::open_event_outputs(options);
        if (options.station.web) {
            web = std::make_unique<host::WebStation>(options, std::cerr);
            events->add(*web);
            host::observe_paced_runs([&web](host::PacedRun& run) { return web->observe(run); });
        }
        return ended(events.get(), run(options, *events));
    } catch (const host::UsageError& error) {
        return ended(events.get(), host::k_exit_not_started, host::one_line(error.what()));
    } catch (const host::DumpError& error) {
        return ended(events.get(), host::k_exit_dump_failed, host::one_line(error.what()));
    }
}
