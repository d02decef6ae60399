// --autosave: the operator run by the real-time pacer, as the window and
// the terminal run it, and the names the charts are saved under.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "control/start_up.h"
#include "files/picture_buffer.h"
#include "host/unattended/autosave.h"
#include "host/realtime/pacer.h"
#include "receiver/program_state.h"
#include "signals/sources/signal_source.h"
#include "signals/sources/demodulated_source.h"
#include "signals/synth/test_chart.h"
#include "signals/synth/transmission.h"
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

}  // namespace
