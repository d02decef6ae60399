#include "host/unattended/operator.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>
#include <utility>

#include "files/picture_buffer.h"
#include "host/unattended/chart_events.h"
#include "receiver/program_state.h"

namespace host {

namespace {

constexpr std::string_view k_prompt = "Enter filename.ext";
constexpr std::string_view k_failure_notice = "Press any key";
constexpr std::uint32_t k_nominal_lines_per_minute = 120;
// The index of cooperation whose start signal the program's detector waits for.
constexpr std::uint32_t k_ioc = 576;
// Reception is told at most this often, in seconds of signal.
constexpr std::uint64_t k_progress_seconds = 60;
constexpr std::uint64_t k_longest_phasing_seconds = 90;
// Where in its line, from its pulse's middle, a chart may begin (in
// lines), and how many lines before the first pulse the phasing meters
// heard.
constexpr double k_start_before_pulse = 0.03;
constexpr double k_start_after_pulse = 0.07;
constexpr double k_pulses_unheard = 3.5;

std::string text_row(const pc::Machine& machine, int row) {
    std::string text;
    for (int column = 0; column < pc::k_text_columns; ++column) {
        text += static_cast<char>(
            machine.text.read(static_cast<std::uint16_t>(2 * (row * pc::k_text_columns + column))));
    }
    return text;
}

bool in_text_mode(const pc::Machine& machine) {
    return machine.ega.mode() == pc::VideoMode::text_80x25;
}

bool screen_shows(const pc::Machine& machine, std::string_view text) {
    for (int row = 0; row < pc::k_text_rows; ++row) {
        if (text_row(machine, row).find(text) != std::string::npos) return true;
    }
    return false;
}

// The program waits for a file name: its prompt stands on the cursor's row
// and the cursor right after it.
bool prompt_waiting(const pc::Machine& machine) {
    if (!in_text_mode(machine)) return false;
    const std::string row = text_row(machine, machine.bios.cursor_row(0));
    const std::size_t at = row.find(k_prompt);
    return at != std::string::npos && machine.bios.cursor_column(0) > at;
}

// The receiving screen is up: graphics mode and the plotter in vector 8.
bool receiving_screen_up(const pc::Machine& machine) {
    return machine.ega.mode() == pc::VideoMode::ega_640x350 &&
           machine.vector_name(machine.memory.vector(8)) == "plot_tick";
}

// The handler in the timer's vector: one of the start detector's counters
// while the program waits for a start; the second once it has heard the
// long stretch that comes before one, when keys wait for the start itself.
constexpr std::string_view k_set_counter = "count_tick_a";
constexpr std::string_view k_window_counter = "count_tick_b";

std::string timer_handler(const pc::Machine& machine) {
    return machine.vector_name(machine.memory.vector(8));
}

bool is_start_counter(std::string_view handler) {
    return handler == k_set_counter || handler == k_window_counter;
}

bool same_name(std::string a, std::string b) {
    const auto lower = [](std::string& text) {
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    };
    lower(a);
    lower(b);
    return a == b;
}

// A short DOS name that no file in `dir` has in any case, for the program
// to save under: the operator never has it write over a file of the
// user's.
std::string free_dos_name(const std::filesystem::path& dir) {
    for (int number = 0;; ++number) {
        char name[32];
        std::snprintf(name, sizeof name, "VMCH%04d.TIF", number);
        bool taken = false;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
            taken = taken || same_name(entry.path().filename().string(), name);
        }
        if (!taken) return name;
    }
}

std::vector<std::uint8_t> read_whole_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

std::int64_t fixed_ppb(const Options& options) {
    return options.clock_correction.mode == ClockCorrection::Mode::fixed ? options.clock_correction.ppb : 0;
}

OperatorSettings operator_settings(const Options& options, std::filesystem::path dos_directory,
                                   EventSink* events) {
    OperatorSettings settings;
    settings.dos_directory = std::move(dos_directory);
    settings.measure_phasing = options.clock_correction.mode == ClockCorrection::Mode::automatic;
    settings.threshold_hz = options.demodulation.threshold_hz;
    settings.offset_hz = options.demodulation.offset_hz;
    settings.events = events;
    settings.lines_per_minute = options.lines_per_minute;
    settings.ioc = options.ioc;
    settings.fixed_ppb = fixed_ppb(options);
    return settings;
}

std::int64_t line_rate_ppb(double lines_per_minute, std::int64_t ppb) {
    const double scaled = (1e9 + static_cast<double>(ppb)) * k_nominal_lines_per_minute / lines_per_minute;
    return std::llround(scaled - 1e9);
}

signals::Hearing hearing_of(const signals::DemodulatedSource& source, double offset_hz) {
    return {source.output_rate_hz(), source.input_rate_hz() / source.output_rate_hz(), offset_hz};
}

std::span<const std::uint32_t> rates_to_look_for(const std::optional<std::uint32_t>& given) {
    if (given) return {&*given, 1};
    return signals::k_standard_lines_per_minute;
}

namespace {

std::unique_ptr<signals::ChartSignals> own_signals_unless(signals::ChartSignals* shared,
                                                          signals::DemodulatedSource& source,
                                                          const OperatorSettings& settings) {
    if (shared) return nullptr;
    auto own = std::make_unique<signals::ChartSignals>(hearing_of(source, settings.offset_hz),
                                                      settings.threshold_hz,
                                                      rates_to_look_for(settings.lines_per_minute));
    source.add_listener(own.get());
    source.add_audio_listener(own.get());
    return own;
}

}  // namespace

Operator::Operator(signals::DemodulatedSource& source, ChartSink& sink, OperatorSettings settings,
                   signals::ChartSignals* signals)
    : source_(source),
      sink_(sink),
      settings_(std::move(settings)),
      stop_detector_(hearing_of(source, settings_.offset_hz)),
      own_signals_(own_signals_unless(signals, source, settings_)),
      signals_(signals ? *signals : *own_signals_),
      lines_per_minute_(settings_.lines_per_minute.value_or(k_nominal_lines_per_minute)),
      rate_looked_for_(settings_.lines_per_minute.value_or(k_nominal_lines_per_minute)),
      ioc_(settings_.ioc.value_or(k_ioc)),
      events_(settings_.events != nullptr ? *settings_.events : no_events()) {
    // The alternation alone: plain tones come from signals_.
    source_.add_listener(&stop_detector_);
    source_.add_listener(&phasing_meter_);
    if (lines_per_minute_ != k_nominal_lines_per_minute) {
        source_.set_clock_correction(line_rate_ppb(lines_per_minute_, settings_.fixed_ppb), 0);
    }
}

std::optional<std::uint64_t> Operator::chart_begun_at() const {
    if (step_ != Step::receiving && step_ != Step::saving) return std::nullopt;
    return chart_.start_sample;
}

void Operator::at_idle_point(pc::Machine& machine) {
    if (step_ == Step::receiving && quiet_in_reception(machine)) return;
    take_step(machine);
}

// Nothing that watch_reception acts on: most idle points of a reception.
bool Operator::quiet_in_reception(const pc::Machine& machine) const {
    const std::uint32_t rate = signals_.rate_so_far();
    return machine.now() < next_progress_at_ &&
           (chart_.phasing || !phasing_meter_.meter || !phasing_meter_.meter->measurement()) &&
           !stop_detector_.heard() && signals_.stops() == stops_seen_ &&
           (rate == 0 || rate == rate_looked_for_) && (start_checked_ || !signals_.phasing_so_far()) &&
           velmoranth::state.receiving != 0 &&
           !source_.ended() && !stopping_;
}

void Operator::take_step(pc::Machine& machine) {
    switch (step_) {
    case Step::title:
        // The title screen waits for any key.
        machine.keyboard.type("\r");
        step_ = Step::entering;
        return;
    case Step::entering:
        if (receiving_screen_up(machine)) arm(machine);
        return;
    case Step::armed:
        follow_line_rate(machine);
        watch_wait(machine);
        return;
    case Step::receiving:
        watch_reception(machine);
        return;
    case Step::saving:
        follow_save(machine);
        return;
    case Step::waiting:
        wait_for_the_end(machine);
        return;
    case Step::leaving:
        return;
    }
}

bool Operator::end_by_itself() {
    stopping_ = true;
    return step_ != Step::leaving;
}

void Operator::begin_chart(const pc::Machine& machine) {
    step_ = Step::receiving;
    // The chart's own start signal, heard before its phasing: a start
    // signal heard from now on is the next chart's.
    if (signals_.starts() > starts_seen_) ioc_ = settings_.ioc.value_or(signals_.last_start()->ioc);
    starts_seen_ = signals_.starts();
    chart_ = {};
    start_checked_ = false;
    chart_.number = ++charts_started_;
    chart_.start_sample = source_.input_sample_at(machine.now());
    chart_.start_time = std::chrono::system_clock::now();
    progress_at(chart_.start_sample + k_progress_seconds * source_.input_rate_hz());
    Event start = chart_event("start", machine);
    start.time = chart_.start_time;
    events_.publish(start.set("lpm", lines_per_minute_)
                        .set("ioc", std::int64_t{ioc_})
                        .set("offset_hz", source_.offset_hz()));
}

void Operator::watch_wait(pc::Machine& machine) {
    if (velmoranth::state.receiving != 0) {
        begin_chart(machine);
        return;
    }
    const std::string handler = timer_handler(machine);
    const bool waiting = is_start_counter(handler);
    if (waiting) {
        start_window_open_ = handler == k_window_counter;
    } else if (!receiving_screen_up(machine) || !machine.keyboard.empty()) {
        // A person's key ended the wait; their command (a save or load by
        // hand) has the program until the receiving screen is back.
        return;
    }
    // Any key would start reception at once: nothing is typed while the
    // program waits for a start, unless the signal is over.
    if (signal_over()) {
        machine.keyboard.type("e");
        step_ = Step::leaving;
    } else if (!waiting) {
        wait_ended_by_a_key(machine);
    }
}

// A person's key, typed while the program waited for a start, ended the
// wait, and their command then stopped reception before the operator saw
// it begin. Keys typed once the start signal was heard wait for the start
// itself: that chart goes on. A key before it ended the wait at once, and
// the program is armed again.
void Operator::wait_ended_by_a_key(pc::Machine& machine) {
    if (!start_window_open_) {
        arm(machine);
        return;
    }
    begin_chart(machine);
    machine.keyboard.type("g");
}

void Operator::arm(pc::Machine& machine, Phasing phasing) {
    stop_detector_.reset();
    if (settings_.measure_phasing && (phasing == Phasing::afresh || !phasing_meter_.meter)) {
        phasing_meter_.meter.emplace(source_.output_rate_hz(), settings_.threshold_hz, rate_looked_for_);
    }
    starts_seen_ = signals_.starts();
    stops_seen_ = signals_.stops();
    phasings_seen_ = signals_.phasings();
    machine.keyboard.type("a");
    step_ = Step::armed;
    start_window_open_ = false;
    events_.publish(Event("armed").set("chart", std::int64_t{charts_started_ + 1}));
}

Event Operator::chart_event(std::string type, const pc::Machine& machine) const {
    const auto sample = static_cast<double>(source_.input_sample_at(machine.now()));
    Event event(std::move(type));
    event.set("chart", std::int64_t{chart_.number})
        .set("position_s", std::round(sample * 1000.0 / source_.input_rate_hz()) / 1000.0);
    return event;
}

std::int64_t Operator::lines_received(const pc::Machine& machine) const {
    const std::uint64_t sample = source_.input_sample_at(machine.now());
    const std::uint64_t received = sample - std::min(sample, chart_.start_sample);
    return nominal_lines(received, source_.input_rate_hz());
}

// The moment, not the sample, is what each idle point compares: the
// source's clock changes during reception only by the operator's own
// correction, after which the moment is found again.
void Operator::progress_at(std::uint64_t sample) {
    next_progress_sample_ = sample;
    next_progress_at_ = source_.moment_of_input_sample(sample);
}

void Operator::tell_progress(const pc::Machine& machine) {
    if (machine.now() < next_progress_at_) return;
    progress_at(next_progress_sample_ + k_progress_seconds * source_.input_rate_hz());
    note_carrier();
    events_.publish(chart_event("progress", machine).set("lines", lines_received(machine)));
}

// The rate the phasing lines tell, once they have told it: the source is
// scaled for it, and a chart the program began at the rate before starts
// again on a later phasing line.
void Operator::follow_line_rate(pc::Machine& machine) {
    if (settings_.lines_per_minute || signals_.rate_so_far() == rate_looked_for_) return;
    // Only the chart's own phasing tells its rate: not what a picture
    // holds once phasing is over.
    if (step_ == Step::receiving &&
        (signals_.phasings() > phasings_seen_ ||
         source_.input_sample_at(machine.now()) - chart_.start_sample >
             k_longest_phasing_seconds * source_.input_rate_hz())) {
        return;
    }
    const auto heard = signals_.phasing_so_far();
    if (!heard) return;
    // Once for each rate heard: beyond 1 % off the standard one the
    // measured rate, which the pulses to come refine no further here.
    rate_looked_for_ = heard->lines_per_minute;
    lines_per_minute_ = signals::lines_per_minute_heard(heard->lines_per_minute, heard->line_samples,
                                                       source_.output_rate_hz());
    source_.set_clock_correction(line_rate_ppb(lines_per_minute_, settings_.fixed_ppb), machine.now());
    if (step_ != Step::receiving) {
        if (settings_.measure_phasing) {
            phasing_meter_.meter.emplace(source_.output_rate_hz(), settings_.threshold_hz, rate_looked_for_);
        }
        return;
    }
    --charts_started_;
    machine.keyboard.type("c");
    arm(machine);
}

// The program begins a chart at the first white pulse after a stretch of
// black, where a phasing line begins; in a fade, noise inside the start
// signal or inside a phasing line's black can pass for one. Once the
// phasing pulses have told where the lines begin (several in a row at the
// same place in the line, each a pulse's width: PhasingMeter), a chart
// begun elsewhere is begun again on a later phasing line, while the
// phasing lasts.
void Operator::check_start(pc::Machine& machine) {
    if (start_checked_ || signals_.rate_so_far() != rate_looked_for_) return;
    const auto heard = signals_.phasing_so_far();
    if (!heard) return;
    start_checked_ = true;
    if (signals_.phasings() > phasings_seen_ ||
        source_.input_sample_at(machine.now()) - chart_.start_sample >
            k_longest_phasing_seconds * source_.input_rate_hz()) {
        return;
    }
    const double start = static_cast<double>(chart_.start_sample) /
                         static_cast<double>(source_.input_rate_hz() / source_.output_rate_hz());
    const double lines = (start - heard->first_pulse_at) / heard->line_samples;
    const double from_pulse = lines - std::round(lines);
    // The program begins some 20 ticks into a pulse, past its middle; the
    // train's first pulses may have gone unheard.
    const bool on_a_pulse = from_pulse >= -k_start_before_pulse && from_pulse <= k_start_after_pulse &&
                            lines > -k_pulses_unheard;
    if (on_a_pulse) return;
    --charts_started_;
    machine.keyboard.type("c");
    arm(machine, Phasing::kept);
}

void Operator::watch_reception(pc::Machine& machine) {
    if (!chart_.phasing && phasing_meter_.meter && phasing_meter_.meter->measurement()) {
        apply_phasing(machine);
    }
    follow_line_rate(machine);
    if (step_ != Step::receiving) return;
    check_start(machine);
    if (step_ != Step::receiving) return;
    tell_progress(machine);
    if (!receiving_screen_up(machine)) {
        // A person's command (a save or load by hand) has paused reception
        // and has the program: nothing is typed until it is done.
        paused_by_a_person_ = true;
        return;
    }
    const bool paused_by_a_person =
        std::exchange(paused_by_a_person_, false) && velmoranth::state.receiving == 0;
    const bool plain_stop = signals_.stops() > stops_seen_ && signals_.last_stop()->plain_tone;
    if (stop_detector_.heard() || plain_stop) {
        end_chart(machine, ReceivedChart::End::stop_signal);
    } else if (velmoranth::state.receiving == 0 && !paused_by_a_person) {
        end_chart(machine, ReceivedChart::End::end_of_plane);
    } else if (source_.ended()) {
        end_chart(machine, ReceivedChart::End::end_of_signal);
    } else if (stopping_) {
        end_chart(machine, ReceivedChart::End::interrupted);
    } else if (paused_by_a_person) {
        machine.keyboard.type("g");  // the chart goes on
    }
}

void Operator::apply_phasing(pc::Machine& machine) {
    const signals::PhasingMeasurement& measured = *phasing_meter_.meter->measurement();
    PhasingReport report;
    report.line_seconds = measured.line_samples / source_.output_rate_hz();
    report.transmitter_ppm = (1.0 - report.line_seconds * measured.lines_per_minute / 60.0) * 1e6;
    report.correction_ppb = line_correction_ppb(report.line_seconds, machine.pit.period_cycles());
    source_.set_clock_correction(report.correction_ppb, machine.now());
    progress_at(next_progress_sample_);
    chart_.phasing = report;
    phasing_ = report;
    events_.publish(Event("phasing")
                        .set("chart", std::int64_t{chart_.number})
                        .set("line_s", std::round(report.line_seconds * 1e9) / 1e9)
                        .set("transmitter_ppm", std::round(report.transmitter_ppm * 1000.0) / 1000.0)
                        .set("correction_ppm", static_cast<double>(report.correction_ppb) / 1000.0));
}

// Looked at each progress and at the chart's end: a carrier stays.
void Operator::note_carrier() {
    if (!chart_.carrier_hz) chart_.carrier_hz = source_.carrier_hz();
}

void Operator::end_chart(pc::Machine& machine, ReceivedChart::End end) {
    chart_.end = end;
    chart_.end_sample = source_.input_sample_at(machine.now());
    chart_.offset_hz = source_.offset_hz();
    note_carrier();
    events_.publish(
        chart_event("stop", machine).set("lines", lines_received(machine)).set("end", chart_end_name(end)));
    name_typed_ = false;
    failure_acknowledged_ = false;
    dos_name_ = free_dos_name(settings_.dos_directory);
    // The program's file goes to the operator's folder whatever the drive
    // is: a person's own saves stay on the drive.
    machine.dos.files.redirect(dos_name_, settings_.dos_directory);
    machine.keyboard.type("bw");
    step_ = Step::saving;
}

void Operator::follow_save(pc::Machine& machine) {
    if (!name_typed_) {
        // The save empties the keyboard before it reads the name: the name
        // is typed only once the program waits for it.
        if (prompt_waiting(machine)) {
            machine.keyboard.type(dos_name_ + "\r");
            name_typed_ = true;
        }
        return;
    }
    if (receiving_screen_up(machine)) {
        save_done(machine);
    } else if (in_text_mode(machine) && !failure_acknowledged_ &&
               screen_shows(machine, k_failure_notice)) {
        // The program could not save; its message is kept and a key brings
        // the receiving screen back.
        for (int row = 0; row < pc::k_text_rows; ++row) {
            std::string line = text_row(machine, row);
            if (line.find("Cannot") != std::string::npos) {
                line.erase(line.find_last_not_of(' ') + 1);
                chart_.save_error = line.substr(line.find("Cannot"));
            }
        }
        machine.keyboard.type(" ");
        failure_acknowledged_ = true;
    }
}

void Operator::save_done(pc::Machine& machine) {
    const std::filesystem::path saved = settings_.dos_directory / dos_name_;
    if (chart_.save_error.empty()) {
        chart_.picture_file = read_whole_file(saved);
        if (chart_.picture_file.size() != velmoranth::k_picture_file_bytes) {
            chart_.save_error = "the program's picture file has " +
                                std::to_string(chart_.picture_file.size()) + " bytes";
            chart_.picture_file.clear();
        }
    }
    std::error_code ignored;
    std::filesystem::remove(saved, ignored);
    machine.dos.files.end_redirect();
    sink_.chart_received(chart_);
    if (signal_over()) {
        machine.keyboard.type("e");
        step_ = Step::leaving;
        return;
    }
    machine.keyboard.type("c");
    if (chart_.end == ReceivedChart::End::end_of_plane) {
        step_ = Step::waiting;
        starts_seen_ = signals_.starts();
        stops_seen_ = signals_.stops();
        return;
    }
    arm(machine);
}

// The rest of a chart that filled the picture plane goes by.
void Operator::wait_for_the_end(pc::Machine& machine) {
    if (signal_over()) {
        machine.keyboard.type("e");
        step_ = Step::leaving;
    } else if (stop_detector_.heard() || signals_.stops() > stops_seen_ ||
               signals_.starts() > starts_seen_) {
        arm(machine);
    }
}

}  // namespace host
