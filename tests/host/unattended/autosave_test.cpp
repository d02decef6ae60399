// --autosave: the operator run by the real-time pacer, as the window and
// the terminal run it, and the names the charts are saved under.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "control/start_up.h"
#include "files/picture_buffer.h"
#include "host/unattended/autosave.h"
#include "host/realtime/pacer.h"
#include "receiver/program_state.h"
#include "signals/sources/signal_source.h"
#include "signals/sources/demodulated_source.h"
#include "signals/synth/test_chart.h"
#include "signals/synth/transmission.h"
#include "signals/signal_fixtures.h"
#include "support/fax_recordings.h"
#include "support/runner.h"

namespace {

using test_support::TempDir;

class QuietFrontEnd final : public host::FrontEnd {
public:
    void poll_input(pc::Machine&) override {}
    void present(const pc::Machine&, const host::PacerStatus&) override {}
    void wait_for_input(host::TimePoint) override {}
    bool close_requested() const override { return false; }
};

class NoReport final : public host::SourceReport {
public:
    void report(pc::Cycles, host::SourceStatus&) const override {}
};

std::unique_ptr<signals::Transmission> short_transmission() {
    static const signals::GreyImage whole = signals::make_test_chart();
    auto band = std::make_shared<signals::GreyImage>();
    band->width = whole.width;
    band->height = 80;
    band->pixels.assign(whole.pixels.begin(),
                        whole.pixels.begin() + std::ptrdiff_t{band->height} * whole.width);
    signals::TransmissionSettings settings;
    settings.phasing_ms = 10'000;
    settings.black_ms = 3'000;
    return std::make_unique<signals::Transmission>(
        std::vector<std::shared_ptr<const signals::GreyImage>>{band}, settings);
}

TEST(Autosave, SavesEachChartUnderItsStartWhenThePacerRunsIt) {
    const TempDir saves;
    const TempDir dos;
    host::Options options;
    options.autosave_dir = saves.path();
    options.clock_correction.mode = host::ClockCorrection::Mode::automatic;
    signals::DemodulatedSource source(short_transmission(), {});
    std::ostringstream report;
    host::Autosave autosave(source, options, dos.path(), report, host::no_events());

    velmoranth::state = {};
    velmoranth::picture = {};
    pc::MachineConfig config;
    config.dos.current_directory = dos.path();
    const auto machine = std::make_unique<pc::Machine>(config);
    machine->game_port.connect(&source);
    // As fast as the host goes until the recording's end, as --speed max.
    host::UnpacedClock clock([&source] { return !source.ended(); });
    QuietFrontEnd front_end;
    NoReport no_report;
    host::Pacer pacer(clock, front_end, {&autosave}, no_report);
    machine->set_idle_driver(&pacer);
    const auto before = std::chrono::system_clock::now();
    const pc::Machine::RunResult result = machine->run(velmoranth::start_up);
    machine->set_idle_driver(nullptr);

    EXPECT_EQ(result.ended, pc::Machine::Ended::exit);
    EXPECT_EQ(autosave.saved(), 1);
    const std::string stem = host::autosave_stem(before);
    // The chart began within a second or two of the run's start.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(saves.path()))
        names.push_back(entry.path().filename().string());
    // The station's chart, the program's file and its rows.
    ASSERT_EQ(names.size(), 3u);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names[0].substr(0, 9), stem.substr(0, 9));
    EXPECT_EQ(names[0].substr(names[0].size() - 14), "Z-receiver.png");
    EXPECT_EQ(names[1].substr(names[1].size() - 5), "Z.png");
    EXPECT_EQ(names[2].substr(names[2].size() - 5), "Z.tif");
    EXPECT_EQ(test_support::read_bytes(saves / names[2]).size(), 64'000u);
    EXPECT_NE(report.str().find("saved " + (saves / names[1]).string()), std::string::npos)
        << report.str();
    // The program's own save was taken away from its directory.
    EXPECT_TRUE(std::filesystem::is_empty(dos.path()));
}

TEST(Autosave, NamesAChartByItsStartInUtc) {
    // 2026-12-20 13:45:02 UTC.
    const auto start = std::chrono::system_clock::from_time_t(1'797'774'302);
    EXPECT_EQ(host::autosave_stem(start), "20261220-134502Z");
}

TEST(Autosave, RefusesASignalWithNoToneToHear) {
    const TempDir saves;
    host::Options options;
    options.autosave_dir = saves.path();
    signals::SilentSource silent;
    std::ostringstream report;
    EXPECT_THROW(host::Autosave(silent, options, saves.path(), report, host::no_events()), host::UsageError);
}

TEST(Autosave, MakesItsFolderWhereTheParentIsAndRefusesOtherwise) {
    const TempDir saves;
    signals::DemodulatedSource source(short_transmission(), {});
    std::ostringstream report;
    host::Options options;
    options.autosave_dir = saves / "new";
    host::Autosave made(source, options, saves.path(), report, host::no_events());
    EXPECT_TRUE(std::filesystem::is_directory(saves / "new"));

    std::ofstream(saves / "file") << "in the way";
    for (const std::filesystem::path& refused : {saves / "no" / "parent", saves / "file"}) {
        options.autosave_dir = refused;
        EXPECT_THROW(host::Autosave(source, options, saves.path(), report, host::no_events()), host::UsageError)
            << refused;
    }
    EXPECT_FALSE(std::filesystem::exists(saves / "no"));
}

TEST(Autosave, HeadlessWithARecordingSavesItsCharts) {
    const TempDir dir;
    const auto made = test_support::run_program(
        MAKE_FAX_WAV_BINARY, {"--phasing", "10", "--black", "3", "--test-chart", (dir / "c.wav").string()});
    ASSERT_EQ(made.exit_status, 0) << made.err;
    // The folder is made: its parent is there.
    const auto result = test_support::run_velmoranth({"--display", "headless", "--signal",
                                                      "wav:" + (dir / "c.wav").string(),
                                                      "--autosave", (dir / "saves").string()});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_NE(result.out.find("saved " + (dir / "saves").string() + "/"), std::string::npos)
        << result.out;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "saves"),
                            std::filesystem::directory_iterator()),
              3);
}

// A person at the keyboard of an --autosave run, at the same idle points
// as the operator: once `press_now` says so they press `key` (w or r), at
// the program's prompt they type `name`, and they note whether the program
// ever told them it could not do it.
class PersonAtTheKeyboard final : public host::IdleHook {
public:
    PersonAtTheKeyboard(std::string key, std::string name, std::function<bool(const pc::Machine&)> press_now)
        : key_(std::move(key)), name_(std::move(name)), press_now_(std::move(press_now)) {}
    void at_idle_point(pc::Machine& machine) override {
        if (!pressed_ && press_now_(machine)) {
            machine.keyboard.type(key_);
            pressed_ = true;
        } else if (pressed_ && !named_ && screen_shows(machine, "Enter filename.ext")) {
            machine.keyboard.type(name_ + "\r");
            named_ = true;
        }
        if (named_ && screen_shows(machine, "Cannot")) refused_ = true;
    }
    bool named() const { return named_; }
    bool refused() const { return refused_; }

private:
    static bool screen_shows(const pc::Machine& machine, std::string_view text) {
        if (machine.ega.mode() != pc::VideoMode::text_80x25) return false;
        std::string screen;
        for (std::uint16_t at = 0; at < 2 * pc::k_text_rows * pc::k_text_columns; at += 2) {
            screen += static_cast<char>(machine.text.read(at));
        }
        return screen.find(text) != std::string::npos;
    }

    std::string key_;
    std::string name_;
    std::function<bool(const pc::Machine&)> press_now_;
    bool pressed_ = false;
    bool named_ = false;
    bool refused_ = false;
};

class Events final : public host::EventSink {
public:
    void publish(const host::Event& event) override { events.push_back(event); }
    std::vector<host::Event> events;
};

std::string timer_handler(const pc::Machine& machine) { return machine.vector_name(machine.memory.vector(8)); }

double seconds_of(const pc::Machine& machine) { return test_signals::seconds_at(machine.now()); }

// What the person does, and when: while the program waits for a start,
// before or after it has heard a start signal, or in reception.
struct HandCase {
    const char* name;
    const char* key;
    std::function<bool(const pc::Machine&)> press_now;
};

void PrintTo(const HandCase& c, std::ostream* out) { *out << c.name; }

class ByHandDuringAutosave : public ::testing::TestWithParam<HandCase> {};

constexpr double k_noise_seconds = 10.0;
constexpr double k_black_seconds = 10.0;
constexpr std::uint32_t k_rate_hz = 11'025;

// Noise, as a radio hears it between stations; then black, through which
// the program waits for the white of a start; then one short chart.
std::vector<float> noise_black_then_a_chart() {
    std::vector<float> samples;
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    for (int i = 0; i < k_noise_seconds * k_rate_hz; ++i) samples.push_back(noise(random));
    for (int i = 0; i < k_black_seconds * k_rate_hz; ++i) {
        samples.push_back(0.25f * static_cast<float>(std::sin(2 * std::numbers::pi * 1500.0 * i / k_rate_hz)));
    }
    const std::vector<float> chart = test_support::transmission_samples(1, 40, test_support::short_transmission());
    samples.insert(samples.end(), chart.begin(), chart.end());
    return samples;
}

// A person's w saves to the drive (the current directory, as --dir gives
// it) and r reads from it, while the operator's own file goes through its
// folder; and the operator goes on: the chart is received to its stop
// signal and saved, and the run ends by the operator's e.
TEST_P(ByHandDuringAutosave, UsesTheDriveAndTheChartIsStillSaved) {
    const TempDir saves;
    const TempDir drive;
    const TempDir operators;
    const bool loading = std::string(GetParam().key) == "r";
    // A picture of the person's, for r to read; w must leave it as it is.
    const std::vector<std::uint8_t> mine = [] {
        std::vector<std::uint8_t> bytes(velmoranth::k_picture_file_bytes, 0x5A);
        bytes[0] = bytes[1] = 'I';
        return bytes;
    }();
    std::ofstream(drive / "Mine.tif", std::ios::binary)
        .write(reinterpret_cast<const char*>(mine.data()), static_cast<std::streamsize>(mine.size()));
    host::Options options;
    options.autosave_dir = saves.path();
    signals::DemodulatedSource source(std::make_unique<test_signals::MemoryStream>(noise_black_then_a_chart(), k_rate_hz),
                                      {});
    std::ostringstream report;
    Events events;
    host::Autosave autosave(source, options, operators.path(), report, events);

    velmoranth::state = {};
    velmoranth::picture = {};
    pc::MachineConfig config;
    config.dos.current_directory = drive.path();
    const auto machine = std::make_unique<pc::Machine>(config);
    machine->game_port.connect(&source);
    host::UnpacedClock clock([&source] { return !source.ended(); });
    PersonAtTheKeyboard person(GetParam().key, loading ? "MINE.TIF" : "Hand.tif", GetParam().press_now);
    QuietFrontEnd front_end;
    NoReport no_report;
    host::Pacer pacer(clock, front_end, {&person, &autosave}, no_report);
    machine->set_idle_driver(&pacer);
    const pc::Machine::RunResult result = machine->run(velmoranth::start_up);
    machine->set_idle_driver(nullptr);

    EXPECT_EQ(result.ended, pc::Machine::Ended::exit);
    ASSERT_TRUE(person.named());
    EXPECT_FALSE(person.refused());
    EXPECT_EQ(test_support::read_bytes(drive / "Mine.tif"), mine);
    if (!loading) {
        EXPECT_EQ(test_support::read_bytes(drive / "Hand.tif").size(), velmoranth::k_picture_file_bytes);
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(drive.path()), {}), loading ? 1 : 2);
    EXPECT_TRUE(std::filesystem::is_empty(operators.path()));
    EXPECT_EQ(autosave.saved(), 1) << report.str();
    std::vector<std::string> ends;
    for (const host::Event& event : events.events) {
        if (event.type == "stop") ends.push_back(std::get<std::string>(*event.find("end")));
    }
    EXPECT_EQ(ends, std::vector<std::string>{"stop_signal"});
}

bool waiting_in_the_noise(const pc::Machine& machine) {
    return seconds_of(machine) > k_noise_seconds / 2 && timer_handler(machine) == "count_tick_a";
}

INSTANTIATE_TEST_SUITE_P(
    Autosave, ByHandDuringAutosave,
    ::testing::Values(HandCase{"save_waiting_in_the_noise", "w", waiting_in_the_noise},
                      HandCase{"save_waiting_through_the_black", "w",
                               [](const pc::Machine& machine) {
                                   return seconds_of(machine) < k_noise_seconds + k_black_seconds &&
                                          timer_handler(machine) == "count_tick_b";
                               }},
                      HandCase{"save_in_reception", "w",
                               [](const pc::Machine& machine) {
                                   return velmoranth::state.receiving != 0 &&
                                          seconds_of(machine) > k_noise_seconds + k_black_seconds + 20;
                               }},
                      HandCase{"load_waiting_in_the_noise", "r", waiting_in_the_noise}),
    [](const ::testing::TestParamInfo<HandCase>& case_info) { return std::string(case_info.param.name); });

}  // namespace
