// Broadcast schedules: the fax stations, the frequencies each sends on and
// at which hours, and the charts each sends at which times of the UTC day.
// The queries answer what comes next, on which frequency, and which listed
// broadcast a chart that began at a given moment belongs to.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "host/schedule/sideband.h"
#include "host/schedule/utc_time.h"

namespace host {

// A schedule that cannot be read or makes no sense, in one line.
class ScheduleError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr int k_minutes_a_day = 24 * 60;

// The minutes of the UTC day from `begin` up to (not including) `end`;
// across midnight where `end` comes before `begin`, the whole day where
// they are equal.
struct DailySpan {
    int begin = 0;
    int end = 0;
    bool contains(int minute) const;
};

struct AssignedFrequency {
    std::int64_t hz = 0;            // the station's assigned (carrier) frequency
    std::vector<DailySpan> on_air;  // empty: at every broadcast
    bool on_air_at(int minute) const;
};

struct Broadcast {
    int minute = 0;  // of the UTC day
    int duration_minutes = 0;
    std::string contents;
    std::string valid;  // the valid time, as the station gives it
    std::string area;
    int lines_per_minute = 120;
    int ioc = 576;
    // The frequencies it goes out on; empty: the station's own, those on
    // the air at its time.
    std::vector<std::int64_t> frequencies_hz;
};

struct Station {
    std::string name;
    std::string call;  // the call sign, or a short name where none is known
    Sideband sideband = Sideband::usb;
    std::vector<AssignedFrequency> frequencies;
    std::vector<Broadcast> broadcasts;  // in order of their minute
};

struct Schedule {
    std::vector<Station> stations;
};

// One broadcast on one day.
struct Occurrence {
    const Station* station = nullptr;
    const Broadcast* broadcast = nullptr;
    UtcTime start;
    UtcTime end;
    // The frequencies on the air for it, in the schedule's order: the
    // first is the one to tune.
    std::vector<std::int64_t> frequencies_hz;
};

// The radio's dial for a station's assigned frequency: single sideband
// puts the fax tones' centre (1,900 Hz) on it, the dial 1.9 kHz below it
// for USB and above it for LSB.
std::int64_t dial_hz(std::int64_t assigned_hz, Sideband sideband);

// The station named `name` (its call sign, its full name, or its name up
// to the first comma, in any case). Throws ScheduleError naming the
// stations there are.
const Station& find_station(const Schedule& schedule, std::string_view name);

// The broadcasts that have not ended at `now`, those on the air first,
// then in order of their start, at most `count`; of `only` alone where given.
std::vector<Occurrence> upcoming(const Schedule& schedule, UtcTime now, std::size_t count,
                                 const Station* only = nullptr);

// The first broadcast to start after `after`, within a day; of `only`
// alone where given.
std::optional<Occurrence> next_after(const Schedule& schedule, UtcTime after, const Station* only = nullptr);

// The listed broadcast that a chart beginning at `start` belongs to: one
// whose time it falls in, from two minutes before its listed start (a
// station's clock, or ours, may be early) to its end, the nearest start
// where several do. With `tuned_hz`, only broadcasts on that frequency;
// of `only` alone where given. None where two stations fit equally and
// nothing tells them apart.
std::optional<Occurrence> broadcast_at(const Schedule& schedule, UtcTime start,
                                       const Station* only = nullptr,
                                       std::optional<std::int64_t> tuned_hz = std::nullopt);

// The frequencies on the air at the broadcast's time, in the schedule's order.
std::vector<std::int64_t> frequencies_for(const Station& station, const Broadcast& broadcast);

// "8040", "3622.5", "17151.2": kHz as schedules write them.
std::string khz_text(std::int64_t hz);

}  // namespace host
