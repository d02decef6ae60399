/*
 * Lays out occurrences as a text table, one line each, in the order given. The rows are all turned
 * into text first, with the headings as the first row, because a column's width is known only once
 * its widest entry is; a second pass then pads and writes them. The occurrences point into a
 * Schedule, which must still exist while this runs.
 */
#include "host/schedule/departures.h"

#include <algorithm>
#include <array>
#include <ostream>

namespace host {

namespace {

std::string padded(std::string text, std::size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

std::string time_to_go(const Occurrence& occurrence, UtcTime now) {
    if (occurrence.start <= now) return "on air";
    // Rounds up, so 30 seconds to go reads "1 min" and not "0 min"; 59 minutes and 1 second gives
    // 60, which reads "1 h 00".
    const auto minutes = std::chrono::ceil<std::chrono::minutes>(occurrence.start - now).count();
    if (minutes < 60) return std::to_string(minutes) + " min";
    std::string rest = std::to_string(minutes % 60);
    rest.insert(0, 2 - rest.size(), '0');
    return std::to_string(minutes / 60) + " h " + rest;
}

std::string what(const Broadcast& broadcast) {
    std::string text = broadcast.contents.empty() ? "(no contents listed)" : broadcast.contents;
    if (!broadcast.valid.empty()) text += ", valid " + broadcast.valid;
    if (!broadcast.area.empty()) text += ", " + broadcast.area;
    return text;
}

}  // namespace

void print_departures(std::ostream& out, const std::vector<Occurrence>& occurrences, UtcTime now) {
    out << "Broadcasts from " << format_utc(now, "%Y-%m-%d %H:%M") << " UTC\n";
    if (occurrences.empty()) {
        out << "(none listed in the next 24 hours)\n";
        return;
    }
    std::vector<std::array<std::string, 7>> rows{{"UTC", "in", "station", "kHz", "dial", "lpm/IOC", "contents"}};
    for (const Occurrence& occurrence : occurrences) {
        const Station& station = *occurrence.station;
        const Broadcast& broadcast = *occurrence.broadcast;
        // front() needs a frequency to be there: the JSON reader refuses a broadcast with none on
        // the air, and the XML reader gives each one its Frequency element's list.
        const std::int64_t assigned = occurrence.frequencies_hz.front();
        rows.push_back({format_utc(occurrence.start, "%m-%d %H:%M"), time_to_go(occurrence, now), station.call,
                        khz_text(assigned),
                        khz_text(dial_hz(assigned, station.sideband)) +
                            (station.sideband == Sideband::usb ? " USB" : " LSB"),
                        std::to_string(broadcast.lines_per_minute) + "/" + std::to_string(broadcast.ioc),
                        what(broadcast)});
    }
    std::array<std::size_t, 7> widths{};
    for (const auto& row : rows) {
        for (std::size_t column = 0; column < row.size(); ++column) {
            widths[column] = std::max(widths[column], row[column].size());
        }
    }
    for (const auto& row : rows) {
        std::string line;
        // The last column is left unpadded, so short contents leave no trailing spaces.
        for (std::size_t column = 0; column + 1 < row.size(); ++column) line += padded(row[column], widths[column]) + ' ';
        out << line << row.back() << '\n';
    }
}

}  // namespace host
