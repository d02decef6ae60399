// The options of a station left running: its broadcast schedule and the
// station it listens to.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "host/schedule/schedule.h"
#include "host/schedule/utc_time.h"

namespace host {

// --rig MODEL:DEVICE, --rigctld HOST:PORT: the radio to tune.
struct RigChoice {
    int model = 0;       // hamlib's rig model number
    std::string device;  // a serial device, or HOST:PORT for rigctld
};
inline constexpr int k_rigctld_model = 2;  // hamlib's client of rigctld

// --web [ADDRESS:]PORT, --web-clients N: the station's web page.
struct WebChoice {
    std::string address = "127.0.0.1";  // loopback unless another is given
    int port = 0;                       // 0: any free port, said at the start
    int max_clients = 64;
};

struct StationOptions {
    bool next = false;                                   // --next: list the coming broadcasts
    std::optional<std::filesystem::path> schedule_file;  // --schedule FILE
    std::optional<std::string> station;                  // --station NAME
    std::optional<UtcTime> now;                          // --now TIME: the clock --next lists from
    std::optional<UtcTime> recorded_at;                  // --recorded-at TIME: a recording's first sample
    std::optional<RigChoice> rig;                        // --rig, --rigctld
    std::optional<int> keep_days;                        // --keep DAYS
    std::optional<std::uint64_t> keep_megabytes;         // --keep-size MB
    std::optional<WebChoice> web;                        // --web, --web-clients
};

// Takes `option` when it is one of the station's, reading its value (if
// it has one) with `value`; false for any other option. Throws UsageError.
bool parse_station_option(std::string_view option, const std::function<std::string_view()>& value,
                          StationOptions& station);

struct Options;

// Throws UsageError for station options given where they do nothing.
void check_station_options(const Options& options, const std::set<std::string_view>& seen);

// The schedule file in force: --schedule; for --next without it, the
// default one where it exists (a run names its charts and tunes only by
// a schedule it was given).
std::optional<std::filesystem::path> schedule_path(const StationOptions& station);

// The schedule in force, read, or none. Throws UsageError.
std::optional<Schedule> load_schedule(const StationOptions& station);

// The --station of `schedule`, or null for all of them. Throws UsageError.
const Station* chosen_station(const Schedule& schedule, const StationOptions& station);

}  // namespace host
