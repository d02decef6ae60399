/*
 * Settles at construction what a run knows of its station: the schedule, the chosen station, the
 * recording's clock and, where there is a radio, a tuner. The steps depend on their order, since
 * the station is chosen from the schedule and the tuner is built on both station and clock.
 * Afterwards a sample becomes a UTC time, that time finds a listed broadcast, and listed_facts
 * turns the broadcast into a chart's facts.
 */
#include "host/unattended/station_services.h"

#include <cmath>

#include "host/cli/in_quotes.h"
#include "signals/sources/demodulated_source.h"

namespace host {

StationServices::StationServices(const Options& options, signals::SignalSource& source, std::ostream& log,
                                 Radio* source_radio)
    : schedule_(load_schedule(options.station)) {
    // A source of another type gives null: --recorded-at then has no effect, and the tuner's clock
    // below reads the host's time.
    auto* recording = dynamic_cast<signals::DemodulatedSource*>(&source);
    if (recording != nullptr && options.station.recorded_at) {
        sample_clock_ = {options.station.recorded_at, recording->input_rate_hz()};
    }
    if (schedule_) station_ = chosen_station(*schedule_, options.station);
    if (options.signal.kind == SignalChoice::Kind::kiwi) {
        // Rounded, not truncated, because a product that lands just under a whole hertz in binary
        // would otherwise come out 1 Hz low.
        tuned_hz_ = std::llround(options.signal.frequency_khz * 1000.0);
    }
    // Checked before the radio is opened, so a command line without a schedule fails without
    // touching the device.
    if (options.station.rig && !schedule_) {
        throw UsageError("--rig and --rigctld tune for the broadcasts of a schedule: give --schedule FILE");
    }
    // The sample clock is captured as a copy, but the recording only as a pointer, so the source
    // must outlive the tuner.
    Tuner::Clock clock = [recording, sample_clock = sample_clock_](const pc::Machine& machine) {
        if (recording == nullptr) return utc_now();
        return sample_clock.at(recording->input_sample_at(machine.now()));
    };
    if (options.station.rig) {
        try {
            hamlib_radio_ = open_hamlib_radio(options.station.rig->model, options.station.rig->device);
        } catch (const RadioError& error) {
            throw UsageError(one_line(error.what()));
        }
        tuner_ = std::make_unique<Tuner>(*station_, std::move(clock), *hamlib_radio_, Tuner::Answers::on_own_thread, log);
    } else if (source_radio != nullptr && station_ != nullptr) {
        tuner_ = std::make_unique<Tuner>(*station_, std::move(clock), *source_radio, Tuner::Answers::at_once, log);
    }
}

UtcTime StationServices::time_of_sample(std::uint64_t sample, std::chrono::system_clock::time_point host_time) const {
    if (sample_clock_.recorded_at) return sample_clock_.at(sample);
    // Drops the fraction of a second: 12:00:05.9 gives 12:00:05.
    return std::chrono::floor<std::chrono::seconds>(host_time);
}

std::optional<Occurrence> StationServices::broadcast_at(UtcTime start) const {
    if (!schedule_) return std::nullopt;
    // A chosen station overrides the tuned frequency, which is passed only when there is none.
    return host::broadcast_at(*schedule_, start, station_, station_ == nullptr ? tuned_hz_ : std::nullopt);
}

std::vector<ChartFact> listed_facts(const Occurrence& broadcast) {
    // Only the first frequency is reported, so the list must have one; 3855000 Hz gives 3855.0.
    return {{"station", broadcast.station->name},
            {"call", broadcast.station->call},
            {"frequency_khz", static_cast<double>(broadcast.frequencies_hz.front()) / 1000.0},
            {"contents", broadcast.broadcast->contents},
            {"valid", broadcast.broadcast->valid},
            {"area", broadcast.broadcast->area},
            {"listed", iso_utc(broadcast.start)}};
}

}  // namespace host
