/*
 * Handles the station options in stages. parse_station_option stores one option at a time and
 * checks its value alone; check_station_options then judges the combinations, which needs the
 * whole command line read. After that, schedule_path picks the file, load_schedule reads it and
 * chosen_station looks up the named station in it. Problems found on the way, those of the
 * schedule code included, leave as UsageError.
 */
#include "host/cli/station_options.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "host/cli/in_quotes.h"
#include "host/cli/options.h"
#include "host/schedule/schedule_files.h"

namespace host {

namespace {

// `option` is passed in for the message, as --now and --recorded-at share this reader.
UtcTime parse_time(std::string_view option, std::string_view text) {
    const auto time = parse_utc_time(text);
    if (!time) {
        throw UsageError(std::string(option) + ": expected a UTC time such as 2026-12-21T06:00Z, not " +
                         in_quotes(text));
    }
    return *time;
}

// MODEL:DEVICE, the model a hamlib rig number.
RigChoice parse_rig(std::string_view text) {
    // Splits at the first colon, so the device may hold colons itself: "1035:/dev/ttyUSB0" gives
    // 1035 and "/dev/ttyUSB0". Without a colon the whole text counts as the model, and the colon
    // test below rejects it.
    const auto colon = text.find(':');
    const std::string_view model = text.substr(0, colon);
    int number = 0;
    const auto [end, error] = std::from_chars(model.data(), model.data() + model.size(), number);
    // from_chars stops at the first character that does not fit, so `end` must reach the end of
    // the model or "10x" would pass as 10. It also accepts a minus sign for an int, hence the test
    // for zero and below.
    if (colon == std::string_view::npos || model.empty() || error != std::errc{} || end != model.data() + model.size() ||
        number <= 0 || colon + 1 == text.size()) {
        throw UsageError("--rig: expected MODEL:DEVICE, hamlib's rig model number and the radio's serial device "
                         "(such as 1035:/dev/ttyUSB0), not " + in_quotes(text));
    }
    return {number, std::string(text.substr(colon + 1))};
}

// HOST:PORT of a rigctld.
RigChoice parse_rigctld(std::string_view text) {
    // Splits at the last colon, as the port comes last and the host may contain colons.
    const auto colon = text.rfind(':');
    const std::string_view port = colon == std::string_view::npos ? std::string_view{} : text.substr(colon + 1);
    unsigned number = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
    // A colon in front means an empty host. A text without a colon has an empty port and fails on
    // that.
    if (colon == 0 || port.empty() || error != std::errc{} || end != port.data() + port.size() || number == 0 ||
        number > 65535) {
        throw UsageError("--rigctld: expected HOST:PORT (such as 127.0.0.1:4532), not " + in_quotes(text));
    }
    // The port is parsed just to check it; the device keeps HOST:PORT whole.
    return {k_rigctld_model, std::string(text)};
}

// A whole number from 1 to `most`.
std::uint64_t parse_count(std::string_view option, std::string_view text, std::uint64_t most, const char* unit) {
    // Being unsigned, it makes from_chars refuse a minus sign, and a number beyond 64 bits comes
    // back as an error. `most` also guards the callers that narrow the result to int: their
    // limits, 36500 and 1000, fit.
    std::uint64_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || number == 0 || number > most) {
        throw UsageError(std::string(option) + ": expected a whole number of " + unit + " from 1 to " +
                         std::to_string(most) + ", not " + in_quotes(text));
    }
    return number;
}

// [ADDRESS:]PORT: an IPv4 address, a host name, or [IPv6].
WebChoice parse_web(std::string_view text, WebChoice choice) {
    // With no colon the whole text is the port: "8080" leaves the address of `choice` as it was.
    // "[::1]:8080" splits at the last colon and then loses its brackets, giving "::1" and 8080.
    const auto colon = text.rfind(':');
    std::string_view address = colon == std::string_view::npos ? std::string_view{} : text.substr(0, colon);
    const std::string_view port = colon == std::string_view::npos ? text : text.substr(colon + 1);
    if (address.size() >= 2 && address.front() == '[' && address.back() == ']') {
        address = address.substr(1, address.size() - 2);
    }
    unsigned number = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
    const bool address_ok = std::all_of(address.begin(), address.end(), [](char c) {
        // The cast is needed because isalnum is undefined for negative values, which a plain char
        // may hold.
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == ':' || c == '-';
    });
    // Port 0 passes here, unlike in parse_rigctld, because WebChoice uses it for any free port. An
    // address left empty before a colon, as in ":8080", is refused.
    if (port.empty() || error != std::errc{} || end != port.data() + port.size() || number > 65535 ||
        (colon != std::string_view::npos && address.empty()) || !address_ok) {
        throw UsageError("--web: expected [ADDRESS:]PORT (such as 8080, or 0.0.0.0:8080 for every network), not " +
                         in_quotes(text));
    }
    if (!address.empty()) choice.address = std::string(address);
    choice.port = static_cast<int>(number);
    return choice;
}

}  // namespace

// `value` is called just in the branches whose option takes one, and once in each, so --next and
// unknown options leave it untouched. When the result is false, `station` is unchanged.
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
    } else if (option == "--recorded-at") {
        station.recorded_at = parse_time(option, value());
    } else if (option == "--keep") {
        // The limit of 36500 keeps the cast to int from losing anything.
        station.keep_days = static_cast<int>(parse_count(option, value(), 36500, "days"));
    } else if (option == "--keep-size") {
        station.keep_megabytes = parse_count(option, value(), 1'000'000'000, "MB");
    } else if (option == "--web") {
        // Starts from the choice so far, so a client limit given earlier by --web-clients survives
        // and the two options may come in either order.
        station.web = parse_web(value(), station.web.value_or(WebChoice{}));
    } else if (option == "--web-clients") {
        WebChoice choice = station.web.value_or(WebChoice{});
        choice.max_clients = static_cast<int>(parse_count(option, value(), 1000, "clients"));
        // This fills station.web even when --web was never given; check_station_options therefore
        // looks in `seen` to tell the two apart.
        station.web = choice;
    } else if (option == "--rig" || option == "--rigctld") {
        // Both options write the same field, so a repeat of either one is refused as well, where a
        // second --station simply replaces the first.
        if (station.rig) throw UsageError("--rig and --rigctld name one radio: give one of them");
        station.rig = option == "--rig" ? parse_rig(value()) : parse_rigctld(value());
    } else {
        return false;
    }
    return true;
}

// Call it once all options are parsed: the rules compare station options with --signal, --decode
// and --autosave, which may come later on the command line. The first rule broken is the one
// reported.
void check_station_options(const Options& options, const std::set<std::string_view>& seen) {
    const StationOptions& station = options.station;
    if (station.recorded_at && !options.decode_recording && options.signal.kind != SignalChoice::Kind::wav) {
        throw UsageError("--recorded-at says when a recording began: give --signal wav: or --decode");
    }
    if (station.next) {
        // Works from a list of what is allowed, so an option added later is refused with --next
        // until it is named here.
        for (const std::string_view option : seen) {
            if (option != "--next" && option != "--schedule" && option != "--station" && option != "--now") {
                throw UsageError("--next lists the coming broadcasts and runs nothing: " + std::string(option) +
                                 " cannot be given with it");
            }
        }
    } else if (station.now) {
        throw UsageError("--now sets the clock that --next lists from; give --next too");
    }
    // The default schedule counts for --next alone. Any other run that names a station must be
    // given its file, in keeping with schedule_path.
    if (station.station && !station.schedule_file && !(station.next && default_schedule_path())) {
        throw UsageError("--station names a station of the schedule: give --schedule FILE too");
    }
    // When both limits are given without a folder, the message names --keep.
    if ((station.keep_days || station.keep_megabytes) && !options.autosave_dir) {
        throw UsageError(std::string(station.keep_days ? "--keep" : "--keep-size") +
                         " keeps the --autosave folder: give --autosave DIR");
    }
    // Tests the names given, not station.web, which --web-clients sets too.
    if (seen.contains("--web-clients") && !seen.contains("--web")) {
        throw UsageError("--web-clients sets how many the web page serves at once: give --web [ADDRESS:]PORT too");
    }
    if (station.web && options.decode_recording) {
        throw UsageError("--web shows a station receiving: --decode runs through its recording and ends");
    }
    if (station.rig && options.signal.kind == SignalChoice::Kind::kiwi) {
        throw UsageError("--signal kiwi: is tuned itself for the broadcasts of --station: --rig and --rigctld "
                         "tune a radio of your own");
    }
    if (station.rig && options.decode_recording) {
        throw UsageError("--decode reads a recording: there is no radio to tune");
    }
    // By this point a kiwi signal and --decode are ruled out, so what remains is a radio with no
    // station to follow.
    if (station.rig && !station.station) {
        throw UsageError(std::string(seen.contains("--rig") ? "--rig" : "--rigctld") +
                         " tunes the radio for the broadcasts of one station: give --station NAME");
    }
}

std::optional<std::filesystem::path> schedule_path(const StationOptions& station) {
    // Outside --next this returns the given file or nothing, and the default path is never looked
    // up.
    if (station.schedule_file || !station.next) return station.schedule_file;
    return default_schedule_path();
}

std::optional<Schedule> load_schedule(const StationOptions& station) {
    const auto path = schedule_path(station);
    // Having no schedule is not an error here; a file that read_schedule rejects with
    // ScheduleError is.
    if (!path) return std::nullopt;
    try {
        return read_schedule(*path);
    } catch (const ScheduleError& error) {
        throw UsageError(std::string("schedule ") + error.what());
    }
}

// Null means that no station was named, not that the name was unknown: a failed lookup throws.
const Station* chosen_station(const Schedule& schedule, const StationOptions& station) {
    if (!station.station) return nullptr;
    try {
        // Hands out the address of the station found, not a copy, so the caller must keep
        // `schedule` alive and unchanged while using it.
        return &find_station(schedule, *station.station);
    } catch (const ScheduleError& error) {
        throw UsageError(std::string("--station: ") + error.what());
    }
}

}  // namespace host
