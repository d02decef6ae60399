#include "host/cli/station_options.h"

#include "host/cli/in_quotes.h"
#include "host/cli/options.h"
#include "host/schedule/schedule_files.h"

namespace host {

namespace {

UtcTime parse_time(std::string_view option, std::string_view text) {
    const auto time = parse_utc_time(text);
    if (!time) {
        throw UsageError(std::string(option) + ": expected a UTC time such as 2026-12-21T06:00Z, not " +
                         in_quotes(text));
    }
    return *time;
}

}  // namespace

bool parse_station_option(std::string_view option, const std::function<std::string_view()>& value,
                          StationOptions& station) {
    if (option == "--next") {
        station.next = true;
    } else if (option == "--schedule") {
        const std::string_view file = value();
        if (file.empty()) throw UsageError("--schedule needs a file");
        station.schedule_file = std::filesystem::path(file);
    } else if (option == "--station") {
        const std::string_view name = value();
        if (name.empty()) throw UsageError("--station needs a station's call sign or name");
        station.station = std::string(name);
    } else if (option == "--now") {
        station.now = parse_time(option, value());
    } else {
        return false;
    }
    return true;
}

void check_station_options(const StationOptions& station, const std::set<std::string_view>& seen) {
    if (station.next) {
        for (const std::string_view option : seen) {
            if (option != "--next" && option != "--schedule" && option != "--station" && option != "--now") {
                throw UsageError("--next lists the coming broadcasts and runs nothing: " + std::string(option) +
                                 " cannot be given with it");
            }
        }
    } else if (station.now) {
        throw UsageError("--now sets the clock that --next lists from; give --next too");
    }
    if (station.station && !station.schedule_file && !default_schedule_path()) {
        throw UsageError("--station names a station of the schedule: give --schedule FILE too");
    }
}

std::optional<std::filesystem::path> schedule_path(const StationOptions& station) {
    if (station.schedule_file) return station.schedule_file;
    return default_schedule_path();
}

std::optional<Schedule> load_schedule(const StationOptions& station) {
    const auto path = schedule_path(station);
    if (!path) return std::nullopt;
    try {
        return read_schedule(*path);
    } catch (const ScheduleError& error) {
        throw UsageError(std::string("schedule ") + error.what());
    }
}

const Station* chosen_station(const Schedule& schedule, const StationOptions& station) {
    if (!station.station) return nullptr;
    try {
        return &find_station(schedule, *station.station);
    } catch (const ScheduleError& error) {
        throw UsageError(std::string("--station: ") + error.what());
    }
}

}  // namespace host
