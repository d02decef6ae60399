/*
 * Answers questions about a daily timetable by expanding it into dated occurrences and filtering
 * them. One shared walk produces each broadcast on the day before, the day of and the day after
 * the moment asked about, and the three time queries differ in what their callbacks keep of it.
 * Occurrences hold pointers into the Schedule, so it must outlive them, and its station and
 * broadcast lists must not change meanwhile.
 */
#include "host/schedule/schedule.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace host {

namespace {

using std::chrono::minutes;

// A chart may start this much before its listed time and still be its.
constexpr minutes k_early{2};

bool same_text(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

std::string_view before_comma(std::string_view name) { return name.substr(0, name.find(',')); }

// The broadcast on the days around `day`: the one before, the day
// itself and the one after, so that a question near midnight sees both sides.
template <typename Visit>
void each_occurrence(const Schedule& schedule, UtcTime day, const Station* only, Visit visit) {
    for (const Station& station : schedule.stations) {
        // The station is matched by address, so `only` must point into this very schedule, as
        // find_station's result does; a copy of the station would match nothing.
        if (only != nullptr && &station != only) continue;
        for (const Broadcast& broadcast : station.broadcasts) {
            // A 20-minute broadcast at 23:50 is still on the air at 00:05 and is found then only
            // through offset -1; one at 00:10, asked about at 23:50, needs offset 1.
            for (int offset = -1; offset <= 1; ++offset) {
                const UtcTime start = day + std::chrono::days{offset} + minutes{broadcast.minute};
                visit(Occurrence{&station, &broadcast, start, start + minutes{broadcast.duration_minutes},
                                 frequencies_for(station, broadcast)});
            }
        }
    }
}

}  // namespace

bool DailySpan::contains(int minute) const {
    if (begin == end) return true;
    if (begin < end) return minute >= begin && minute < end;
    // The span crosses midnight: for 2200-0200 begin is 1320 and end is 120, so minutes 1380 and
    // 60 are inside and 120 is not.
    return minute >= begin || minute < end;
}

bool AssignedFrequency::on_air_at(int minute) const {
    return on_air.empty() ||
           std::any_of(on_air.begin(), on_air.end(), [&](const DailySpan& span) { return span.contains(minute); });
}

std::int64_t dial_hz(std::int64_t assigned_hz, Sideband sideband) {
    constexpr std::int64_t k_tone_centre_hz = 1900;
    return sideband == Sideband::usb ? assigned_hz - k_tone_centre_hz : assigned_hz + k_tone_centre_hz;
}

const Station& find_station(const Schedule& schedule, std::string_view name) {
    for (const Station& station : schedule.stations) {
        if (same_text(station.call, name) || same_text(station.name, name) ||
            same_text(before_comma(station.name), name)) {
            return station;
        }
    }
    std::string known;
    for (const Station& station : schedule.stations) {
        if (!known.empty()) known += ", ";
        known += station.call;
    }
    throw ScheduleError("no station \"" + std::string(name) + "\" in the schedule; it has " +
                        (known.empty() ? std::string("none") : known));
}

std::vector<std::int64_t> frequencies_for(const Station& station, const Broadcast& broadcast) {
    if (!broadcast.frequencies_hz.empty()) return broadcast.frequencies_hz;
    std::vector<std::int64_t> on_air;
    for (const AssignedFrequency& frequency : station.frequencies) {
        if (frequency.on_air_at(broadcast.minute)) on_air.push_back(frequency.hz);
    }
    return on_air;
}

std::vector<Occurrence> upcoming(const Schedule& schedule, UtcTime now, std::size_t count,
                                 const Station* only) {
    std::vector<Occurrence> found;
    each_occurrence(schedule, start_of_day(now), only, [&](Occurrence occurrence) {
        // A broadcast on the air now can appear twice: with one from 12:00 to 12:20 and now at
        // 12:10, tomorrow's 12:00 also starts within the day.
        if (occurrence.end > now && occurrence.start < now + std::chrono::days{1}) {
            found.push_back(std::move(occurrence));
        }
    });
    // Stable, so equal starts stay in the schedule's order. Sorting comes before the cut because
    // the walk goes station by station, not by time.
    std::stable_sort(found.begin(), found.end(),
                     [](const Occurrence& a, const Occurrence& b) { return a.start < b.start; });
    if (found.size() > count) found.resize(count);
    return found;
}

std::optional<Occurrence> next_after(const Schedule& schedule, UtcTime after, const Station* only) {
    std::optional<Occurrence> first;
    each_occurrence(schedule, start_of_day(after), only, [&](Occurrence occurrence) {
        if (occurrence.start > after && (!first || occurrence.start < first->start)) first = std::move(occurrence);
    });
    return first;
}

std::optional<Occurrence> broadcast_at(const Schedule& schedule, UtcTime start, const Station* only,
                                       std::optional<std::int64_t> tuned_hz) {
    std::optional<Occurrence> best;
    bool tied = false;
    const auto distance = [&](const Occurrence& occurrence) {
        return std::abs((occurrence.start - start).count());
    };
    each_occurrence(schedule, start_of_day(start), only, [&](Occurrence occurrence) {
        if (start < occurrence.start - k_early || start >= occurrence.end) return;
        if (tuned_hz && std::find(occurrence.frequencies_hz.begin(), occurrence.frequencies_hz.end(),
                                  *tuned_hz) == occurrence.frequencies_hz.end()) {
            return;
        }
        // A nearer start also clears an earlier tie, since the tied pair has lost. For a chart at
        // 12:19, a 12:20 start beats a 12:00 one still running, 1 minute against 19. Equal
        // distances within one station keep the first found.
        if (!best || distance(occurrence) < distance(*best)) {
            best = std::move(occurrence);
            tied = false;
        } else if (distance(occurrence) == distance(*best) && occurrence.station != best->station) {
            tied = true;
        }
    });
    if (tied) return std::nullopt;
    return best;
}

std::string khz_text(std::int64_t hz) {
    std::string text = std::to_string(hz / 1000);
    std::int64_t fraction = hz % 1000;
    if (fraction == 0) return text;
    std::string digits = std::to_string(fraction);
    // Restores the zeros to_string dropped: 4610050 Hz leaves a fraction of 50, padded to "050"
    // and trimmed to "05", giving "4610.05".
    digits.insert(0, 3 - digits.size(), '0');
    digits.erase(digits.find_last_not_of('0') + 1);
    return text + "." + digits;
}

}  // namespace host
