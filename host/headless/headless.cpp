/*
 * Runs the program once under a keyboard script, with the signal source on the game port and, for
 * automatic clock correction, a hook that works on that source at the idle points. The signal and
 * the dump directory are tried first, so a bad one is refused before the machine exists. The
 * signal, machine, hook and driver refer to one another by pointer or reference, so their order of
 * declaration matters.
 */
#include "host/headless/headless.h"

#include <memory>
#include <optional>

#include "control/start_up.h"
#include "host/dump/dump.h"
#include "host/headless/script_driver.h"
#include "host/cli/signal_factory.h"
#include "host/run/phasing_correction.h"
#include "host/run/termination.h"

namespace host {

int run_headless(const Options& options) {
    const std::unique_ptr<signals::SignalSource> signal = open_signal_source(options);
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
    std::optional<PhasingCorrection> phasing;
    // The cast gives null for a null signal and for a source of another type, so automatic
    // correction then adds no hook.
    if (auto* demodulated = dynamic_cast<signals::DemodulatedSource*>(signal.get());
        demodulated && options.clock_correction.mode == ClockCorrection::Mode::automatic) {
        phasing.emplace(*demodulated, options.demodulation.threshold_hz);
    }
    // The driver keeps this pointer for the whole run, so `phasing` has to be declared before it
    // and stay in place.
    ScriptDriver driver(options.script, phasing ? &*phasing : nullptr);
    machine->set_idle_driver(&driver);

    const pc::Machine::RunResult result = machine->run(velmoranth::start_up);
    const bool exited = result.ended == pc::Machine::Ended::exit;
    if (options.dump_dir) {
        const DumpMoment moment = exited ? DumpMoment{DumpMoment::Ended::exit, result.exit_code}
                                         : DumpMoment{DumpMoment::Ended::script, std::nullopt};
        write_dump(*options.dump_dir, *machine, moment);
    }
    return exited ? result.exit_code : 0;
}

}  // namespace host
