// Reading schedules: velmoranth's own JSON format (docs/station.md) and
// the WeatherFaxSchedules.xml that OpenCPN's weather-fax plugin installs,
// told apart by their first character.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "host/schedule/schedule.h"

namespace host {

// Throws ScheduleError, naming `origin` (the file) and the place.
Schedule parse_schedule_json(std::string_view text, std::string_view origin);
Schedule parse_weatherfax_xml(std::string_view text, std::string_view origin);

// Either format. Throws ScheduleError.
Schedule read_schedule(const std::filesystem::path& path);

// Where --schedule is looked for when not given: schedule.json, then
// WeatherFaxSchedules.xml, in $XDG_CONFIG_HOME/velmoranth (by default
// ~/.config/velmoranth); none when neither is there.
std::optional<std::filesystem::path> default_schedule_path();

// "4610", "3622.5" as Hz; none for anything else.
std::optional<std::int64_t> parse_khz(std::string_view text);

}  // namespace host
