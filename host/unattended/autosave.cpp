/*
 * Runs the emulated program unattended on a demodulated signal and saves the charts received as
 * sets of files in a folder. run_autosave_headless() opens the source and runs the machine with an
 * Autosave among its idle hooks; inside that, the operator and the recorder are both handed
 * pairs_, which is handed charts_. Charts::chart_received() drops a chart that is too small, or
 * names it, writes it, reports it and then removes what the keep policy no longer allows. The
 * counts of saved and lost charts settle the exit code.
 */
#include "host/unattended/autosave.h"

#include <ctime>
#include <iostream>
#include <memory>
#include <system_error>

#include "host/cli/in_quotes.h"
#include "host/cli/signal_factory.h"
#include "host/run/log_line.h"
#include "host/gallery/chart_sets.h"
#include "host/gallery/thumbnail.h"
#include "host/events/event_outputs.h"
#include "host/unattended/chart_events.h"
#include "host/unattended/chart_worth.h"
#include "host/unattended/decode.h"
#include "host/unattended/private_folder.h"
#include "host/schedule/chart_name.h"
#include "signals/sources/demodulated_source.h"

namespace host {

namespace {

signals::DemodulatedSource& demodulated(signals::SignalSource& source) {
    // The cast of a pointer gives null for another kind of source, so the user gets a usage
    // message and not a std::bad_cast.
    auto* found = dynamic_cast<signals::DemodulatedSource*>(&source);
    if (!found) {
        throw UsageError("--autosave listens for the charts of a demodulated signal");
    }
    return *found;
}

// "a.tif and a.png", "a.tif, a.png and a-receiver.png": the first with its
// folder.
std::string names_text(const std::vector<std::filesystem::path>& paths) {
    // `paths` must not be empty.
    std::string text = one_line(paths.front().string());
    for (std::size_t i = 1; i < paths.size(); ++i) {
        text += i + 1 == paths.size() ? " and " : ", ";
        text += one_line(paths[i].filename().string());
    }
    return text;
}

// The folder is made where it is not there yet; its parent must be.
void make_missing_folder(const std::filesystem::path& dir) {
    std::error_code error;
    // The link itself is looked at, not its target: a link that leads nowhere counts as there, and
    // nothing is made in its place.
    if (std::filesystem::exists(std::filesystem::symlink_status(dir, error))) return;
    std::filesystem::create_directory(dir, error);
    if (error == std::errc::no_such_file_or_directory) {
        throw UsageError("--autosave: cannot make the directory " + in_quotes(dir.string()) +
                         ": the directory it would be in does not exist");
    }
    if (error) {
        throw UsageError("--autosave: cannot make the directory " + in_quotes(dir.string()) + ": " +
                         error.message());
    }
}

// A limit that was not given leaves the policy's own default. 7 days become 168 hours, and 500
// megabytes become 524,288,000 bytes.
KeepPolicy keep_policy(const StationOptions& station) {
    KeepPolicy policy;
    if (station.keep_days) policy.age = std::chrono::hours{24 * *station.keep_days};
    if (station.keep_megabytes) policy.bytes = *station.keep_megabytes << 20;
    return policy;
}

// Of the station's chart, read from its spool; of the program's picture
// for a chart that only the program heard.
std::optional<SetFile> thumbnail(const ReceivedChart& chart) {
    try {
        if (chart.recorded) {
            const RowSpool& rows = *chart.recorded->rows;
            return SetFile("", thumbnail_png(rows.width(), rows.rows(), [&](std::uint64_t index, std::span<std::uint8_t> row) {
                               rows.read(index, row);
                           }));
        }
        // Neither recorded by the station nor received by the program: there is no picture to make
        // a thumbnail from.
        if (!chart.received_by_program) return std::nullopt;
        return SetFile("", thumbnail_png(chart_png(chart.picture_file)));
    } catch (const ThumbnailError& error) {
        // Both kinds of failure become a ChartFileError, the type that chart_received() catches
        // around the writing of a set.
        throw ChartFileError(std::string("its thumbnail: ") + error.what());
    } catch (const RowSpoolError& error) {
        throw ChartFileError(std::string("its thumbnail: ") + error.what());
    }
}

// A live source's samples come as the broadcast does: the host's clock
// tells when they were sent.
bool is_live(signals::DemodulatedSource& source) {
    return dynamic_cast<signals::LiveStream*>(&source.stream()) != nullptr;
}

}  // namespace

// The clock's epoch gives 19700101-000000Z. Charts that start within the same second get the same
// stem; the set's number tells them apart.
std::string autosave_stem(std::chrono::system_clock::time_point start) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(start);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%SZ", &utc);
    return text;
}

// recorder_ is built from *signals_, so signals_ must be declared before it in the class. The
// source is checked by demodulated() at the first use, before any folder is made.
Autosave::Autosave(signals::SignalSource& source, const Options& options,
                   const std::filesystem::path& dos_directory, std::ostream& report,
                   EventSink& events, const StationServices* station)
    : charts_(*options.autosave_dir, demodulated(source).input_rate_hz(), options.bilevel, report,
              events, station, keep_policy(options.station), options.station.web.has_value()),
      pairs_(charts_, demodulated(source).input_rate_hz(), is_live(demodulated(source))),
      signals_(chart_signals_for(demodulated(source), recorder_settings(options, dos_directory))),
      operator_(demodulated(source), pairs_, operator_settings(options, dos_directory, &events),
                signals_.get()),
      recorder_(demodulated(source), *signals_, pairs_, recorder_settings(options, dos_directory)) {
    // Both were built with a reference to pairs_, so pairs_ can be told of them only now.
    pairs_.watch(operator_, recorder_);
}

void Autosave::at_idle_point(pc::Machine& machine) {
    // The operator goes first, so that pairs_ sees the state it leaves at this same idle point.
    operator_.at_idle_point(machine);
    pairs_.at_idle_point(machine);
}

Autosave::Charts::Charts(std::filesystem::path dir, std::uint32_t rate_hz, bool bilevel,
                         std::ostream& report, EventSink& events, const StationServices* station,
                         KeepPolicy keep, bool thumbnails)
    : dir_(std::move(dir)),
      files_(SetPlacement{}, bilevel),
      rate_hz_(rate_hz),
      report_(report),
      events_(events),
      station_(station),
      keep_(keep) {
    // The web page's gallery shows each chart by a thumbnail, made once here.
    if (thumbnails) files_.add(std::string(k_thumbnail_suffix), ChartSetFileMaker(thumbnail));
    // The folder is made before the check, which is given a name inside it; no chart has come yet,
    // so that name is the one for the clock's epoch.
    make_missing_folder(dir_);
    files_.check_before_start("--autosave", {dir_, autosave_stem({})});
    // A station that was stopped goes on from its folder as it was: what
    // has grown too old meanwhile goes at once.
    keep_folder({});
}

void Autosave::Charts::keep_folder(const std::string& spared) {
    // The qualifier is needed: inside the class the plain name means this method, which hides the
    // free function.
    for (const RemovedChart& removed : host::keep_folder(dir_, keep_, std::chrono::system_clock::now(), spared)) {
        report_ << stamped("removed " + one_line(removed.stem) + " (" + removed.why + ")\n") << std::flush;
        events_.publish(Event("removed").set("chart_name", removed.stem).set("reason", removed.why));
    }
}

// Without a station the name is the chart's own start time. With one, the start is worked out from
// the sample's position, and a broadcast listed for that time gives the name and is returned for
// the chart's listed facts.
std::pair<std::string, std::optional<Occurrence>> Autosave::Charts::name(const ReceivedChart& chart) const {
    if (station_ == nullptr) return {autosave_stem(chart.start_time), std::nullopt};
    const UtcTime start = station_->time_of_sample(chart.start_sample, chart.start_time);
    // The parts of a braced list are evaluated left to right, so the stem is made before
    // `broadcast` is moved from.
    if (auto broadcast = station_->broadcast_at(start)) return {broadcast_stem(*broadcast), std::move(broadcast)};
    return {autosave_stem(start), std::nullopt};
}

void Autosave::Charts::chart_received(const ReceivedChart& received) {
    // A dropped chart counts as neither saved nor lost, so a run that only dropped charts ends as
    // one that saved none.
    if (const auto little = too_little_to_keep(received, rate_hz_)) {
        report_ << stamped("a chart not saved: " + *little + "\n") << std::flush;
        events_.publish(dropped_event(received, *little, rate_hz_));
        return;
    }
    const auto [stem, broadcast] = name(received);
    // A copy, because the listed facts are added to it and `received` is const.
    ReceivedChart chart = received;
    if (broadcast) chart.listed = listed_facts(*broadcast);
    // The program received the chart but left no picture file: it is counted as lost, and no set
    // is written.
    if (chart.received_by_program && chart.picture_file.empty()) {
        ++lost_;
        report_ << "velmoranth: a chart could not be saved: " << chart.save_error << '\n'
                << std::flush;
        events_.publish(chart_error_event(chart, "could not be saved: " + chart.save_error));
        return;
    }
    try {
        // Numbering starts at 1. Another number in the result means that the first name was taken,
        // which the report then says.
        const PlacedSet placed = files_.write({dir_, stem}, 1, chart);
        ++saved_;
        events_.publish(saved_event(chart, placed.paths, rate_hz_));
        report_ << stamped("saved ") << names_text(placed.paths);
        if (placed.number != 1) report_ << " (" << files_.first_name(chart, stem, 1) << " is taken)";
        if (chart.end == ReceivedChart::End::interrupted) {
            report_ << ", cut short by SIG" << signal_name(termination_signal())
                    << ", saved as far as received";
        }
        report_ << '\n' << std::flush;
        // Runs after each save, with the numbered stem of the set just written, so that the new
        // chart is the one spared.
        keep_folder(numbered_stem(stem, placed.number));
    } catch (const ChartFileError& error) {
        ++lost_;
        report_ << "velmoranth: a chart could not be saved: " << error.what() << '\n'
                << std::flush;
        events_.publish(chart_error_event(chart, error.what()));
    }
}

int run_autosave_headless(const Options& options, EventSink& events) {
    const std::unique_ptr<signals::SignalSource> source = open_signal_source(options);
    // Declared before the Autosave and so destroyed after it. The folder is the program's current
    // directory and also the one the Autosave is given as its DOS directory.
    const PrivateFolder folder;
    pc::MachineConfig config = options.machine;
    config.dos.current_directory = folder.path();
    // When events go to standard output, the report moves to standard error, so that the two do
    // not mix.
    std::ostream& report = events_on_standard_output(options) ? std::cerr : std::cout;
    StationServices station(options, *source, report);
    Autosave autosave(*source, options, folder.path(), report, events, &station);
    TerminationHook termination(&autosave);
    install_termination_signals();
    std::vector<IdleHook*> hooks{&autosave, &termination};
    // A null pointer means that the station has no tuner to run.
    if (IdleHook* tuner = station.idle_hook()) hooks.push_back(tuner);
    run_unattended(demodulated(*source), config, hooks, closing_notice_wanted(options) ? &report : nullptr);
    if (termination_signals() >= 2) {
        std::cerr << "velmoranth: stopped at once by a second SIG"
                  << signal_name(termination_signal()) << '\n';
        // The shell's convention for a process ended by a signal: SIGINT, number 2, gives 130.
        return 128 + termination_signal();
    }
    // One lost chart decides the result, however many were saved.
    if (autosave.lost() > 0) return k_exit_no_chart;
    // A run ended by a single signal succeeds even with no chart saved.
    if (autosave.saved() > 0 || termination_signals() > 0) return 0;
    std::cerr << "velmoranth: no chart was saved\n";
    return k_exit_no_chart;
}

}  // namespace host
