/*
 * Runs the program once on an emulated PC, with the chosen signal on the game port and the script
 * as idle driver. What can be refused, the signal file and the dump directory, is tried before the
 * machine is built, so a UsageError from these means that nothing has run. After the run the same
 * result decides both what the dump records and the exit status.
 */
#include "host/headless.h"

#include <memory>
#include <optional>

#include "control/start_up.h"
#include "host/dump.h"
#include "host/script_driver.h"
#include "host/termination.h"
#include "signals/bits_source.h"
#include "signals/demodulated_source.h"
#include "signals/recording_stream.h"

namespace host {

namespace {

// The loader reports failure by an empty optional and a text in `error`; both loaders here turn
// that into a UsageError.
std::unique_ptr<signals::SignalSource> load_bits(const std::filesystem::path& path) {
    std::string error;
    std::optional<signals::BitsSource> source = signals::BitsSource::from_file(path, error);
    if (!source) throw UsageError(error);
    return std::make_unique<signals::BitsSource>(std::move(*source));
}

std::unique_ptr<signals::SignalSource> load_recording(const Options& options) {
    std::string error;
    std::unique_ptr<signals::RecordingStream> stream =
        signals::RecordingStream::open(options.signal.target, error);
    if (!stream) throw UsageError(error);
    auto source = std::make_unique<signals::DemodulatedSource>(std::move(stream), options.demodulation);
    // Only a fixed correction is applied, and before the source is handed out; in any other mode
    // the source keeps the clock it was made with.
    if (options.clock_correction.mode == ClockCorrection::Mode::fixed) {
        source->set_clock_correction(options.clock_correction.ppb, 0);
    }
    return source;
}

std::unique_ptr<signals::SignalSource> load_signal(const Options& options) {
    switch (options.signal.kind) {
        case SignalChoice::Kind::bits: return load_bits(options.signal.target);
        case SignalChoice::Kind::wav: return load_recording(options);
        // Any other kind yields null, which run_headless passes to the game port as it is.
        default: return nullptr;
    }
}

}  // namespace

int run_headless(const Options& options) {
    // Owned here and declared before the machine, so it outlives it: the game port is given only a
    // raw pointer.
    const std::unique_ptr<signals::SignalSource> signal = load_signal(options);
    // Found now rather than after a run whose end could not be kept.
    if (options.dump_dir) {
        if (const std::string problem = dump_dir_problem(*options.dump_dir); !problem.empty()) {
            throw UsageError(problem);
        }
    }

    // The machine holds the PC's memories; too large for the stack.
    const auto machine = std::make_unique<pc::Machine>(options.machine);
    machine->game_port.connect(signal.get());
    install_termination_signals();
    ScriptDriver driver(options.script);
    machine->set_idle_driver(&driver);

    const pc::Machine::RunResult result = machine->run(velmoranth::start_up);
    // Any end but an exit is taken as the script's: the dump then carries no exit code and the
    // status is 0.
    const bool exited = result.ended == pc::Machine::Ended::exit;
    if (options.dump_dir) {
        const DumpMoment moment = exited ? DumpMoment{DumpMoment::Ended::exit, result.exit_code}
                                         : DumpMoment{DumpMoment::Ended::script, std::nullopt};
        write_dump(*options.dump_dir, *machine, moment);
    }
    return exited ? result.exit_code : 0;
}

}  // namespace host
