/*
 * Turns a schedule file into a Schedule, from either JSON or the weather-fax plugin's XML. The
 * first meaningful character picks the parser; both parsers then build stations one at a time,
 * check each value as they go, and hand the station to a shared step that sorts its broadcasts and
 * fills in missing durations. Errors leave as a ScheduleError that starts with the origin, so a
 * schedule is returned whole or not at all. A duration of 0 means "not given" until that shared
 * step has run, and the XML path must merge repeated broadcasts before it.
 */
#include "host/schedule/schedule_files.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

namespace host {

namespace {

using nlohmann::json;

// A listed broadcast without a duration runs to the station's next one,
// but no longer than this: a fax chart takes 10 to 20 minutes, and a
// chart heard in the hours before an unrelated later broadcast is not it.
constexpr int k_longest_inferred_minutes = 30;
// Checked against the file's size before any of it is read, which bounds the memory a wrong path
// can take.
constexpr std::uintmax_t k_largest_schedule_bytes = 16 << 20;

[[noreturn]] void fail(std::string_view origin, const std::string& what) {
    throw ScheduleError(std::string(origin) + ": " + what);
}

// "HHMM" as the minute of the day.
std::optional<int> parse_hhmm(std::string_view text, bool end_of_day_allowed = false) {
    if (text.size() != 4 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    const int hours = (text[0] - '0') * 10 + (text[1] - '0');
    const int minutes = (text[2] - '0') * 10 + (text[3] - '0');
    if (minutes > 59) return std::nullopt;
    // 2400 is accepted only where the caller asks for it, as the end of a span; as a broadcast's
    // time it is refused, so a Broadcast's minute stays within 0 to 1439.
    if (hours == 24 && minutes == 0 && end_of_day_allowed) return k_minutes_a_day;
    if (hours > 23) return std::nullopt;
    return hours * 60 + minutes;
}

// Text from a schedule goes to terminals, file names and web pages: its
// control characters become spaces.
std::string printable(std::string text) {
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    }
    return text;
}

std::string hhmm_text(int minute) {
    // Puts the hours in the hundreds: minute 65 gives 1 * 100 + 5 = 105, padded to "0105".
    std::string text = std::to_string(minute / 60 * 100 + minute % 60);
    text.insert(0, 4 - text.size(), '0');
    return text;
}

// Durations left out (0) become the time to the station's next
// broadcast; the broadcasts are put in order of their minute.
void complete(Station& station) {
    // The sort must come first: the search below takes the following entries, wrapping past the
    // end, as the next ones in time.
    std::stable_sort(station.broadcasts.begin(), station.broadcasts.end(),
                     [](const Broadcast& a, const Broadcast& b) { return a.minute < b.minute; });
    auto& broadcasts = station.broadcasts;
    for (std::size_t i = 0; i < broadcasts.size(); ++i) {
        if (broadcasts[i].duration_minutes != 0) continue;
        int gap = k_minutes_a_day;
        for (std::size_t step = 1; step < broadcasts.size(); ++step) {
            const Broadcast& next = broadcasts[(i + step) % broadcasts.size()];
            // Adding a day before the remainder carries the gap across midnight: from 2350 (1430)
            // to 0010 (10) it is (10 - 1430 + 1440) % 1440 = 20. A result of 0 is another
            // broadcast at the same minute, which is passed over, or the duration would stay 0.
            const int ahead = (next.minute - broadcasts[i].minute + k_minutes_a_day) % k_minutes_a_day;
            if (ahead > 0) {
                gap = ahead;
                break;
            }
        }
        // A station's lone broadcast finds no next one and keeps the whole day as its gap, so the
        // cap gives it 30 minutes.
        broadcasts[i].duration_minutes = std::min(gap, k_longest_inferred_minutes);
    }
}

// --- JSON ---------------------------------------------------------------

class JsonReader {
public:
    // Only a view of the origin is kept, so the string behind it must outlive the reader.
    explicit JsonReader(std::string_view origin) : origin_(origin) {}

    Schedule schedule(const json& root) {
        if (!root.is_object()) fail(origin_, "expected an object with \"stations\"");
        only_keys(root, {"stations"}, "the schedule");
        Schedule schedule;
        for (const json& entry : list(root, "stations", "the schedule")) schedule.stations.push_back(station(entry));
        return schedule;
    }

private:
    void only_keys(const json& object, std::initializer_list<std::string_view> known, const std::string& where) {
        // Refusing unknown fields makes a misspelt optional one, such as "durations", an error
        // instead of a value silently left at its default.
        for (const auto& [key, value] : object.items()) {
            if (std::find(known.begin(), known.end(), key) == known.end()) {
                fail(origin_, where + ": unknown field \"" + key + "\"");
            }
        }
    }

    const json& list(const json& object, const char* key, const std::string& where) {
        // The result is returned by reference, so the empty list for an absent key has to be an
        // object that outlives the call. Callers thus treat an absent list and an empty one alike.
        static const json k_none = json::array();
        if (!object.contains(key)) return k_none;
        if (!object[key].is_array()) fail(origin_, where + ": \"" + key + "\" must be a list");
        return object[key];
    }

    std::string text(const json& object, const char* key, const std::string& where, bool required = false) {
        if (!object.contains(key)) {
            if (required) fail(origin_, where + ": \"" + key + "\" is missing");
            return {};
        }
        if (!object[key].is_string()) fail(origin_, where + ": \"" + key + "\" must be text");
        return printable(object[key].get<std::string>());
    }

    int integer(const json& object, const char* key, int fallback, int low, int high, const std::string& where) {
        // The fallback is returned without the range check, which lets a caller use a value
        // outside the range to mean "absent".
        if (!object.contains(key)) return fallback;
        const json& value = object[key];
        // The range is tested on the 64-bit value, before the narrowing to int below, so a number
        // too large for int is refused and not cut down to one that fits.
        if (!value.is_number_integer() || value.get<std::int64_t>() < low || value.get<std::int64_t>() > high) {
            fail(origin_, where + ": \"" + key + "\" must be a whole number from " + std::to_string(low) +
                              " to " + std::to_string(high));
        }
        return value.get<int>();
    }

    std::int64_t khz(const json& value, const std::string& where) {
        std::optional<std::int64_t> hz;
        if (value.is_string()) hz = parse_khz(value.get<std::string>());
        if (value.is_number()) {
            const double number = value.get<double>();
            // Rounds because a decimal such as 17151.2 has no exact binary form, and its product
            // with 1000 may fall just beside the whole number; truncating could lose 1 Hz. The
            // upper bound matches the seven whole digits parse_khz allows for text.
            if (number > 0 && number < 1e7) hz = std::llround(number * 1000.0);
        }
        if (!hz) fail(origin_, where + ": a frequency is a number of kHz, not " + value.dump());
        return *hz;
    }

    DailySpan span(const json& value, const std::string& where) {
        // A value that is not a string becomes empty text, which has no dash, so it ends in the
        // same error as badly written hours.
        const std::string text = value.is_string() ? value.get<std::string>() : std::string{};
        const auto dash = text.find('-');
        const auto begin = dash == std::string::npos ? std::nullopt : parse_hhmm(text.substr(0, dash));
        const auto end = dash == std::string::npos ? std::nullopt : parse_hhmm(text.substr(dash + 1), true);
        if (!begin || !end) fail(origin_, where + ": hours are \"HHMM-HHMM\" (UTC), not " + value.dump());
        // An end of 2400 is stored as 0, which DailySpan reads as wanted: "1800-2400" becomes 1080
        // to 0, crossing midnight with nothing after it, and "0000-2400" becomes 0 to 0, the whole
        // day.
        return {*begin, *end % k_minutes_a_day};
    }

    AssignedFrequency frequency(const json& entry, const std::string& where) {
        // A bare number or string is a frequency without hours; its empty on_air list puts it on
        // the air at every broadcast. An empty "hours" list below has the same effect.
        if (!entry.is_object()) return {khz(entry, where), {}};
        only_keys(entry, {"khz", "hours"}, where);
        if (!entry.contains("khz")) fail(origin_, where + ": \"khz\" is missing");
        AssignedFrequency frequency{khz(entry["khz"], where), {}};
        if (entry.contains("hours")) {
            const json& hours = entry["hours"];
            if (hours.is_array()) {
                for (const json& item : hours) frequency.on_air.push_back(span(item, where));
            } else {
                frequency.on_air.push_back(span(hours, where));
            }
        }
        return frequency;
    }

    Broadcast broadcast(const json& entry, const std::string& station_where) {
        if (!entry.is_object()) fail(origin_, station_where + ": a broadcast is an object");
        // The time is read before the rest so that later errors can name the broadcast by it. It
        // is parsed only after the field check, so an unknown field is reported ahead of a
        // malformed time.
        const std::string time = text(entry, "time", station_where + " broadcast", true);
        const std::string where = station_where + " broadcast " + time;
        only_keys(entry, {"time", "contents", "valid", "area", "lpm", "ioc", "duration", "frequencies"}, where);
        const auto minute = parse_hhmm(time);
        if (!minute) fail(origin_, where + ": \"time\" is HHMM (UTC)");
        Broadcast broadcast;
        broadcast.minute = *minute;
        broadcast.contents = text(entry, "contents", where);
        broadcast.valid = text(entry, "valid", where);
        broadcast.area = text(entry, "area", where);
        broadcast.lines_per_minute = integer(entry, "lpm", 120, 30, 480, where);
        broadcast.ioc = integer(entry, "ioc", 576, 288, 576, where);
        // The range check above lets through whatever lies between 288 and 576, so the two
        // accepted values still have to be tested for.
        if (broadcast.ioc != 288 && broadcast.ioc != 576) fail(origin_, where + ": \"ioc\" is 576 or 288");
        // The fallback 0 lies outside the accepted 1 to 240, so it can only mean that the duration
        // was left out; complete() replaces it.
        broadcast.duration_minutes = integer(entry, "duration", 0, 1, 240, where);
        for (const json& value : list(entry, "frequencies", where)) {
            broadcast.frequencies_hz.push_back(khz(value, where));
        }
        return broadcast;
    }

    Station station(const json& entry) {
        if (!entry.is_object()) fail(origin_, "a station is an object");
        Station station;
        station.name = text(entry, "name", "a station", true);
        const std::string where = "station \"" + station.name + "\"";
        only_keys(entry, {"name", "call", "sideband", "frequencies", "broadcasts"}, where);
        station.call = text(entry, "call", where);
        // Without a call sign, the name up to its first comma stands in, so error messages and the
        // departures table still have something to show.
        if (station.call.empty()) station.call = std::string(station.name.substr(0, station.name.find(',')));
        const std::string sideband = text(entry, "sideband", where);
        if (sideband == "lsb") {
            station.sideband = Sideband::lsb;
        } else if (!sideband.empty() && sideband != "usb") {
            fail(origin_, where + ": \"sideband\" is usb or lsb");
        }
        for (const json& value : list(entry, "frequencies", where)) {
            station.frequencies.push_back(frequency(value, where));
        }
        for (const json& value : list(entry, "broadcasts", where)) {
            station.broadcasts.push_back(broadcast(value, where));
        }
        complete(station);
        for (const Broadcast& broadcast : station.broadcasts) {
            // Makes sure that each broadcast of the station resolves to at least one frequency,
            // which print_departures relies on when it takes the first. Only the starting minute
            // counts: a frequency that goes off the air during the broadcast still passes.
            if (frequencies_for(station, broadcast).empty()) {
                fail(origin_, where + " broadcast " + hhmm_text(broadcast.minute) + ": no frequency is on the air then");
            }
        }
        return station;
    }

    std::string_view origin_;
};

// --- the weather-fax plugin's XML ---------------------------------------

std::string attribute(const pugi::xml_node& node, const char* name) {
    // pugixml returns an empty string for an attribute that is not there, so callers test for
    // empty and cannot tell a missing attribute from a blank one.
    return printable(node.attribute(name).as_string());
}

[[noreturn]] void fail_at(std::string_view origin, const pugi::xml_node& node, std::string_view text,
                          const std::string& what) {
    // pugixml gives a node's byte offset; a listener wants its line.
    const auto offset = static_cast<std::size_t>(node.offset_debug());
    const auto line = 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(std::min(offset, text.size())), '\n');
    fail(origin, "line " + std::to_string(line) + ": " + what);
}

// An Area element's description and corners, after its code.
std::string area_text(const pugi::xml_node& station, const std::string& code) {
    if (code.empty()) return {};
    for (const pugi::xml_node& area : station.children("Area")) {
        // The first Area with this code wins. The result has the form "code: description (lat1
        // lat2 lon1 lon2)", and parts that are empty are left out; a code that no Area explains is
        // returned by itself.
        if (attribute(area, "Name") != code) continue;
        std::string text = code;
        const std::string description = attribute(area, "Description");
        if (!description.empty()) text += ": " + description;
        std::string corners;
        for (const char* corner : {"lat1", "lat2", "lon1", "lon2"}) {
            const std::string value = attribute(area, corner);
            if (!value.empty()) corners += (corners.empty() ? "" : " ") + value;
        }
        if (!corners.empty()) text += " (" + corners + ")";
        return text;
    }
    return code;
}

// The plugin's file lists a broadcast sent on several frequencies once
// in each Frequency element: one broadcast, on each of their frequencies
// in the file's order, with what any of them says of it.
void merge_same_times(Station& station) {
    std::vector<Broadcast> merged;
    for (Broadcast& broadcast : station.broadcasts) {
        // The minute alone decides what counts as the same broadcast. A 0230 entry under 4610 and
        // another under 8040 become one, with both frequencies in that order.
        const auto same = std::find_if(merged.begin(), merged.end(),
                                       [&](const Broadcast& other) { return other.minute == broadcast.minute; });
        if (same == merged.end()) {
            merged.push_back(std::move(broadcast));
            continue;
        }
        for (const std::int64_t hz : broadcast.frequencies_hz) {
            if (std::find(same->frequencies_hz.begin(), same->frequencies_hz.end(), hz) == same->frequencies_hz.end()) {
                same->frequencies_hz.push_back(hz);
            }
        }
        // Relies on 0 still meaning "not given", so a duration stated under one frequency fills in
        // for an entry that lacks it.
        if (same->duration_minutes == 0) same->duration_minutes = broadcast.duration_minutes;
        if (same->valid.empty()) same->valid = broadcast.valid;
        if (same->area.empty()) same->area = broadcast.area;
    }
    station.broadcasts = std::move(merged);
}

// The text is passed along only so that errors can give a line number. Frequencies are stored on
// each broadcast and the station's own list stays empty, so frequencies_for returns the
// broadcast's list without looking at hours; the sideband keeps its default, USB.
Station xml_station(const pugi::xml_node& node, std::string_view text, std::string_view origin) {
    Station station;
    station.name = attribute(node, "Name");
    if (station.name.empty()) fail_at(origin, node, text, "a Station has no Name");
    station.call = station.name.substr(0, station.name.find(','));
    for (const pugi::xml_node& child : node.children()) {
        const std::string_view kind = child.name();
        if (kind == "Area") continue;
        if (kind != "Frequency") fail_at(origin, child, text, "unexpected <" + std::string(kind) + "> in a Station");
        std::vector<std::int64_t> frequencies;
        std::stringstream list(attribute(child, "khz"));
        for (std::string item; std::getline(list, item, ',');) {
            // Trims the blanks, so "4610, 8040" gives "4610" and "8040". An item of blanks alone
            // is erased whole, and parse_khz then refuses it.
            item.erase(0, item.find_first_not_of(' '));
            item.erase(item.find_last_not_of(' ') + 1);
            const auto hz = parse_khz(item);
            if (!hz) fail_at(origin, child, text, "khz lists kHz separated by commas, not \"" + item + "\"");
            frequencies.push_back(*hz);
        }
        if (frequencies.empty()) fail_at(origin, child, text, "a Frequency without khz");
        for (const pugi::xml_node& map : child.children()) {
            if (std::string_view(map.name()) != "Map") {
                fail_at(origin, map, text, "unexpected <" + std::string(map.name()) + "> in a Frequency");
            }
            Broadcast broadcast;
            const auto minute = parse_hhmm(attribute(map, "Time"));
            if (!minute) fail_at(origin, map, text, "a Map's Time is HHMM (UTC)");
            broadcast.minute = *minute;
            broadcast.contents = attribute(map, "Contents");
            broadcast.valid = attribute(map, "Valid");
            broadcast.area = area_text(node, attribute(map, "Area"));
            // A missing Duration reads as 0, the mark for "not given", so 0 has to pass the check
            // below.
            const int duration = map.attribute("Duration").as_int(0);
            if (duration < 0 || duration > 240) fail_at(origin, map, text, "a Map's Duration is 1 to 240 minutes");
            broadcast.duration_minutes = duration;
            broadcast.frequencies_hz = frequencies;
            station.broadcasts.push_back(std::move(broadcast));
        }
    }
    // Merging must come before completing: complete() would replace a missing duration with an
    // inferred one, and a real duration listed under another frequency could then no longer fill
    // it in.
    merge_same_times(station);
    complete(station);
    return station;
}

}  // namespace

std::optional<std::int64_t> parse_khz(std::string_view text) {
    const auto point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction = point == std::string_view::npos ? std::string_view{} : text.substr(point + 1);
    const auto digits = [](std::string_view part) {
        return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // At most seven whole digits and three decimals keep the result a whole number of Hz, far from
    // overflowing 64 bits. A point must have digits on both sides, so "4610." and ".5" are
    // refused, as are signs and blanks.
    if (whole.empty() || whole.size() > 7 || !digits(whole) || fraction.size() > 3 || !digits(fraction) ||
        (point != std::string_view::npos && fraction.empty())) {
        return std::nullopt;
    }
    std::int64_t hz = 0;
    for (const char c : whole) hz = hz * 10 + (c - '0');
    hz *= 1000;
    // The first decimal of a kHz is worth 100 Hz, the next 10, the last 1: "3622.5" is 3622000 + 5
    // * 100 = 3622500.
    std::int64_t scale = 100;
    for (const char c : fraction) {
        hz += (c - '0') * scale;
        scale /= 10;
    }
    if (hz == 0) return std::nullopt;
    return hz;
}

Schedule parse_schedule_json(std::string_view text, std::string_view origin) {
    json root;
    // Turns the library's exception into a ScheduleError, so callers have one type to catch. The
    // reader runs outside the try because it checks each value's type before converting it.
    try {
        root = json::parse(text);
    } catch (const json::exception& error) {
        fail(origin, std::string("not valid JSON: ") + error.what());
    }
    return JsonReader(origin).schedule(root);
}

Schedule parse_weatherfax_xml(std::string_view text, std::string_view origin) {
    pugi::xml_document document;
    const pugi::xml_parse_result parsed = document.load_buffer(text.data(), text.size());
    if (!parsed) {
        const auto at = static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, parsed.offset));
        const auto line = 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(std::min(at, text.size())), '\n');
        fail(origin, "line " + std::to_string(line) + ": not valid XML: " + parsed.description());
    }
    const pugi::xml_node root = document.document_element();
    if (std::string_view(root.name()) != "OCPNWeatherFaxSchedules") {
        fail(origin, "expected <OCPNWeatherFaxSchedules>, the weather-fax plugin's schedules");
    }
    Schedule schedule;
    for (const pugi::xml_node& node : root.children()) {
        // pugixml's default parsing drops comments and whitespace between elements, so those do
        // not arrive here as unexpected nodes.
        if (std::string_view(node.name()) != "Station") fail_at(origin, node, text, "unexpected <" + std::string(node.name()) + ">");
        schedule.stations.push_back(xml_station(node, text, origin));
    }
    return schedule;
}

Schedule read_schedule(const std::filesystem::path& path) {
    const std::string origin = path.string();
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) fail(origin, "no such file");
    // On failure file_size returns the largest value its type holds, so a file whose size cannot
    // be read is refused here too.
    if (std::filesystem::file_size(path, error) > k_largest_schedule_bytes) fail(origin, "larger than 16 MiB");
    std::ifstream file(path, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    // A file that could not be opened has its failure flag set without end-of-file, and stops here
    // instead of going on as empty text.
    if (!file && !file.eof()) fail(origin, "cannot be read");
    // Skips white space and the bytes of a UTF-8 byte order mark, but only to choose the parser,
    // which still gets the whole text. An empty file goes to the JSON parser, which reports it as
    // not valid.
    const auto first = text.find_first_not_of(" \t\r\n\xEF\xBB\xBF");
    if (first != std::string::npos && text[first] == '<') return parse_weatherfax_xml(text, origin);
    return parse_schedule_json(text, origin);
}

std::optional<std::filesystem::path> default_schedule_path() {
    std::filesystem::path folder;
    // A variable that is set but empty counts as unset; otherwise the folder would become a path
    // relative to the working directory.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && *config != '\0') {
        folder = config;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        folder = std::filesystem::path(home) / ".config";
    } else {
        return std::nullopt;
    }
    folder /= "velmoranth";
    for (const char* name : {"schedule.json", "WeatherFaxSchedules.xml"}) {
        std::error_code error;
        // The error_code form returns false for a missing or unreachable file instead of throwing,
        // so the search goes on to the next name.
        if (std::filesystem::is_regular_file(folder / name, error)) return folder / name;
    }
    return std::nullopt;
}

}  // namespace host
