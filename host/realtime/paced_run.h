// The program in real time for a person: the window, the terminal, or
// headless with a live source. The signal is opened first, so that a front
// end can listen to it; then the program runs, paced, to its exit.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "host/cli/options.h"
#include "host/events/event.h"
#include "host/realtime/pacer.h"
#include "host/recorder/chart_recorder.h"
#include "host/unattended/station_services.h"
#include "signals/sources/demodulated_source.h"

namespace host {

class PacedRun;

// Something that watches a real-time run beside its front end (the web
// page): told each frame's status after the front end was. It runs on
// the run's own thread and must not wait for anything.
class RunObserver {
public:
    virtual ~RunObserver() = default;
    virtual void frame(const pc::Machine& machine, const PacerStatus& status) = 0;
};

// Makes the observer of each PacedRun as it starts, its signal open; set
// once, before any run, by what composes the process (main.cpp), so that
// every way of running in real time is watched alike.
using RunObserverMaker = std::function<std::unique_ptr<RunObserver>(PacedRun& run)>;
void observe_paced_runs(RunObserverMaker maker);

class PacedRun {
public:
    // Opens the signal; throws UsageError when it cannot be (nothing has
    // run then). What happens during the run is told on `events`.
    PacedRun(const Options& options, EventBus& events);
    ~PacedRun();
    PacedRun(const PacedRun&) = delete;
    PacedRun& operator=(const PacedRun&) = delete;

    // Runs the program to its exit with `front_end` and writes the --dump
    // directory; returns the program's exit code. Throws DumpError.
    int run(FrontEnd& front_end);

    const pc::Machine& machine() const;
    // The audio that the signal is demodulated from (a recording, the
    // demonstration, the sound card), or null.
    signals::DemodulatedSource* demodulated_source();
    // The station's chart beside the program, for a demodulated signal;
    // null otherwise.
    const ChartRecorder* chart_recorder() const;
    // The schedule and the recording's clock around the run.
    const StationServices& station() const;
    // After the run: what the listener should know about the signal's
    // source (samples lost, a device that failed), or empty.
    std::string closing_note() const;
    // What the signal is, as the status shows it ("audio:USB Audio", "demo").
    std::string source_name() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Once the front end has gone: the text screen on standard output (in an
// unattended run only with --verbose), and on standard error what the
// listener should know about the source.
void print_run_end(const PacedRun& run, const Options& options);

// Runs with no output, until the program exits or the process is asked to
// end (SIGINT, SIGTERM, SIGHUP); then prints the text screen.
int run_headless_paced(const Options& options, EventBus& events);

}  // namespace host
