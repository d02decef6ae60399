/*
 * Gathers what the web page shows and hands it to the hub and the server. During a run,
 * WebRunObserver turns frames into facts for the hub: the status, the spectrum and, through
 * ChartFollower, the chart's rows; publish adds the run's events. On the server's threads, the
 * callbacks given to WebServer build the status JSON, the live page and the next broadcasts, the
 * last kept for a minute behind next_mutex_. Gallery, hub and server are made in that order and
 * taken down in reverse, as each uses those before it.
 */
#include "host/web/web_station.h"

#include <algorithm>
#include <ostream>

#include <nlohmann/json.hpp>

#include "host/run/log_line.h"
#include "host/schedule/departures.h"
#include "host/screen/status_line.h"
#include "host/screen/tuning_spectrum.h"
#include "host/unattended/station_services.h"
#include "host/web/pages.h"
#include "signals/sources/demodulated_source.h"

namespace host {

namespace {

constexpr auto k_status_every = std::chrono::milliseconds{250};

nlohmann::json status_of(const pc::Machine& machine, const PacerStatus& status) {
    const std::string line = status_line(machine, status);
    nlohmann::json json{{"time", iso_utc(utc_now())},
                        {"state", line.substr(0, line.find(' '))},
                        {"line", line},
                        {"source", status.source.name},
                        {"late_ms", std::chrono::duration_cast<std::chrono::milliseconds>(status.late_recent_max).count()}};
    // A value the source does not give is left out rather than sent as 0; a real 0 still goes in,
    // since the test is for presence.
    if (status.source.position_seconds) json["position_s"] = *status.source.position_seconds;
    if (status.source.length_seconds) json["length_s"] = *status.source.length_seconds;
    if (status.source.ppm) json["ppm"] = *status.source.ppm;
    if (status.source.overruns) json["overruns"] = *status.source.overruns;
    if (!status.source.failure.empty()) json["failure"] = status.source.failure;
    return json;
}

// The station's chart as it is recorded, handed to the hub as rows it
// has not been given yet: a chart begun, rows added, rows taken back.
class ChartFollower {
public:
    ChartFollower(const ChartRecorder& recorder, const StationServices& station,
                  const signals::DemodulatedSource& audio)
        : recorder_(recorder), station_(station), audio_(audio) {}

    // Called again and again with the recorder's present state; chart_, start_seconds_ and given_
    // say how far the hub has been told, and one call sends at most k_most_rows rows.
    void follow(LiveHub& hub, const pc::Machine& machine) {
        const RowSpool* rows = recorder_.rows();
        if (rows == nullptr) return;
        const ChartFacts& facts = recorder_.facts();
        // A new spool, or a new start where the old one's place was taken.
        if (rows != chart_ || facts.start_seconds != start_seconds_) {
            // A chart is announced only while it is being recorded. One already announced does not
            // come through here, so its last rows can still go out after the recording ends.
            if (recorder_.state() != ChartRecorder::State::recording) return;
            chart_ = rows;
            start_seconds_ = facts.start_seconds;
            given_ = 0;
            nlohmann::json begun{{"lpm", facts.lines_per_minute}, {"ioc", facts.ioc}};
            if (const auto broadcast = listed_broadcast(machine)) {
                begun["call"] = broadcast->station->call;
                begun["contents"] = broadcast->broadcast->contents;
            }
            hub.offer(ChartBegunFact{rows->width(),
                                     begun.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)});
        }
        // Must come before the subtraction below, which is unsigned: with 500 rows given and 480
        // left it would wrap to a huge number, and rows past the end would be asked for. Here
        // given_ drops to 480 and later rows follow from there.
        if (rows->rows() < given_) {
            given_ = rows->rows();
            hub.offer(RowsKeptFact{given_});
        }
        // With 300 of 1000 rows given this takes 256, and the next call goes on from row 556.
        const std::uint64_t count = std::min<std::uint64_t>(rows->rows() - given_, k_most_rows);
        if (count == 0) return;
        RowsFact fact{given_, rows->width(), std::vector<std::uint8_t>(count * rows->width())};
        try {
            for (std::uint64_t row = 0; row < count; ++row) {
                rows->read(given_ + row, std::span(fact.pixels).subspan(row * rows->width(), rows->width()));
            }
        } catch (const RowSpoolError&) {
            return;  // the chart's own saving says what went wrong
        }
        // given_ moves on only when the hub takes the rows; after a refusal, or a failed read
        // above, the next call starts from the same row.
        if (hub.offer(std::move(fact))) given_ += count;
    }

private:
    // The broadcast the chart in reception began in, as its saved name
    // will have it: its start by the recording's clock, or the host's
    // clock back by the signal since.
    std::optional<Occurrence> listed_broadcast(const pc::Machine& machine) const {
        const auto since = recorder_.recording_since();
        if (!since) return std::nullopt;
        const std::uint64_t now = audio_.input_sample_at(machine.now());
        // Both counts are input samples. At 48000 a second, now 960000 and since 480000 make 10
        // seconds; min keeps the unsigned difference at 0 should now be the smaller.
        const double seconds = static_cast<double>(now - std::min(now, *since)) / audio_.input_rate_hz();
        const auto host_time = std::chrono::system_clock::now() -
                               std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                   std::chrono::duration<double>(seconds));
        return station_.broadcast_at(station_.time_of_sample(*since, host_time));
    }

    // Rows read on the run's thread at a time: a few frames' worth at
    // the fastest pace, so that a page behind catches up without holding
    // up the run.
    static constexpr std::uint64_t k_most_rows = 256;

    const ChartRecorder& recorder_;
    const StationServices& station_;
    const signals::DemodulatedSource& audio_;
    const RowSpool* chart_ = nullptr;
    double start_seconds_ = 0.0;
    // Rows 0 to given_ - 1 of this chart have been taken by the hub.
    std::uint64_t given_ = 0;
};

// Each frame at most four times a second: the status, the spectrum when
// audio has come since, and the chart's new rows.
class WebRunObserver final : public RunObserver {
public:
    explicit WebRunObserver(LiveHub& hub, PacedRun& run) : hub_(hub) {
        signals::DemodulatedSource* audio = run.demodulated_source();
        // Without demodulated audio there is neither spectrum nor chart, and frame sends the
        // status alone.
        if (audio == nullptr) return;
        spectrum_ = std::make_unique<TuningSpectrum>(audio->input_rate_hz());
        audio->add_audio_listener(spectrum_.get());
        if (const ChartRecorder* recorder = run.chart_recorder()) chart_.emplace(*recorder, run.station(), *audio);
    }

    void frame(const pc::Machine& machine, const PacerStatus& status) override {
        const auto now = std::chrono::steady_clock::now();
        // Frames that come sooner are skipped whole: with frames 16 ms apart, the one at 240 ms is
        // passed over and the one at 256 ms goes out.
        if (now - last_ < k_status_every) return;
        last_ = now;
        const nlohmann::json json = status_of(machine, status);
        hub_.offer(StatusFact{json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), json["line"]});
        if (spectrum_ && spectrum_->heard_since_levels()) {
            const auto& levels = spectrum_->levels();
            hub_.offer(SpectrumFact{{levels.begin(), levels.end()}});
        }
        if (chart_) chart_->follow(hub_, machine);
    }

private:
    LiveHub& hub_;
    std::unique_ptr<TuningSpectrum> spectrum_;
    std::optional<ChartFollower> chart_;
    std::chrono::steady_clock::time_point last_{};
};

// As a departures board gives it: "06:00" today, "06:00 on air", "Tue 06:00".
std::string when_text(const Occurrence& occurrence, UtcTime now) {
    if (occurrence.start <= now) return format_utc(occurrence.start, "%H:%M") + " on air";
    // At 23:50 on a Monday, a start at 00:10 has another UTC date and reads "Tue 00:10".
    if (format_utc(occurrence.start, "%F") == format_utc(now, "%F")) return format_utc(occurrence.start, "%H:%M");
    return format_utc(occurrence.start, "%a %H:%M");
}

}  // namespace

WebStation::WebStation(const Options& options, std::ostream& log)
    : schedule_(load_schedule(options.station)),
      max_clients_(options.station.web->max_clients),
      started_(iso_utc(utc_now())) {
    if (schedule_) station_ = chosen_station(*schedule_, options.station);
    gallery_ = std::make_unique<GalleryIndex>(options.autosave_dir);
    hub_ = std::make_unique<LiveHub>([this] { gallery_->refresh(); });
    const WebChoice& web = *options.station.web;
    try {
        // Made last: requests can arrive, and the callbacks run, before this constructor returns,
        // so schedule_, gallery_ and hub_ must be ready.
        server_ = std::make_unique<WebServer>(
            WebSettings{web.address, web.port, web.max_clients},
            WebContent{*hub_, *gallery_, [this] { return status_json(); }, [this] { return next().json; },
                       [this] { return live_page_now(); }});
    } catch (const WebError& error) {
        throw UsageError(error.what());
    }
    log << stamped("web page at " + server_->url() + "\n") << std::flush;
}

// Left to the default order, the members declared after server_, next_mutex_ among them, would be
// destroyed before it, while requests could still be using them.
WebStation::~WebStation() {
    // The server first: its threads read the hub and the gallery.
    server_.reset();
    // Before the gallery, which goes with the members, because the hub's callback refreshes it.
    hub_.reset();
}

void WebStation::publish(const Event& event) {
    const bool changed = event.type == "saved" || event.type == "removed";
    hub_->offer(EventFact{json_line(event), changed});
}

std::unique_ptr<RunObserver> WebStation::observe(PacedRun& run) {
    return std::make_unique<WebRunObserver>(*hub_, run);
}

std::string WebStation::status_json() const {
    const LiveCounts counts = hub_->counts();
    nlohmann::json web{{"connections", server_ ? server_->active() : 0},
                       {"max_clients", max_clients_},
                       {"live_clients", counts.clients},
                       {"facts_dropped", counts.facts_dropped},
                       {"clients_dropped", counts.clients_dropped},
                       {"started", started_}};
    // The hub's part is text already in JSON and is pasted in as it is, so it must be a complete
    // value.
    return "{\"receiver\":" + hub_->status_json() + ",\"web\":" + web.dump() + "}";
}

std::string WebStation::live_page_now() {
    const std::string line = hub_->status_line();
    // The line is plain text and is escaped here; next().rows is HTML already and must not be
    // escaped again.
    return live_page(html_text(line.empty() ? "waiting for the receiver" : line), next().rows);
}

WebStation::NextBroadcasts WebStation::next() {
    const UtcTime now = utc_now();
    // Occurrences are judged by the start of the minute: at 06:00:42 that is 06:00:00, so one
    // answer serves the whole minute.
    const UtcTime minute = std::chrono::floor<std::chrono::minutes>(now);
    // Held while the lists are built, so requests that come together in a new minute wait for one
    // build and share it.
    const std::lock_guard lock(next_mutex_);
    // Made once a minute, whatever the number of requests.
    if (next_minute_ == minute) return next_;
    next_minute_ = minute;
    nlohmann::json list = nlohmann::json::array();
    std::string rows;
    if (schedule_) {
        for (const Occurrence& occurrence : upcoming(*schedule_, minute, k_departures_listed, station_)) {
            const Station& station = *occurrence.station;
            const Broadcast& broadcast = *occurrence.broadcast;
            nlohmann::json frequencies = nlohmann::json::array();
            for (const std::int64_t hz : occurrence.frequencies_hz) frequencies.push_back(static_cast<double>(hz) / 1000.0);
            const std::int64_t assigned = occurrence.frequencies_hz.front();
            const std::string when = when_text(occurrence, minute);
            list.push_back({{"start", iso_utc(occurrence.start)},
                            {"when", when},
                            {"end", iso_utc(occurrence.end)},
                            {"on_air", occurrence.start <= minute},
                            {"station", station.name},
                            {"call", station.call},
                            {"khz", static_cast<double>(assigned) / 1000.0},
                            {"dial_khz", static_cast<double>(dial_hz(assigned, station.sideband)) / 1000.0},
                            {"sideband", station.sideband == Sideband::usb ? "usb" : "lsb"},
                            {"frequencies_khz", frequencies},
                            {"lines_per_minute", broadcast.lines_per_minute},
                            {"ioc", broadcast.ioc},
                            {"contents", broadcast.contents},
                            {"valid", broadcast.valid},
                            {"area", broadcast.area}});
            // The text in when needs no escaping, being made of digits, a weekday and "on air";
            // call and contents come from the schedule and do.
            rows += "<tr><td>" + when + "</td><td>" + html_text(station.call) +
                    "</td><td>" + khz_text(dial_hz(assigned, station.sideband)) +
                    (station.sideband == Sideband::usb ? " USB" : " LSB") + "</td><td>" +
                    std::to_string(broadcast.lines_per_minute) + "/" + std::to_string(broadcast.ioc) + "</td><td>" +
                    html_text(broadcast.contents) + "</td></tr>";
        }
    }
    // Covers both no schedule and a schedule with nothing to come; the JSON is then an empty list.
    if (rows.empty()) rows = "<tr><td>no schedule</td></tr>";
    next_ = {list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), rows};
    // The copy is made before the lock is let go, so a later rebuild cannot change it midway.
    return next_;
}

}  // namespace host
