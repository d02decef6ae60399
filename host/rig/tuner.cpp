/*
 * Follows one station's schedule by the clock and has the radio set shortly before each broadcast.
 * An idle point leads to advance_to(), which picks the broadcast due and either calls answer()
 * itself or leaves the request in waiting_ for the worker thread. mutex_ guards waiting_, busy_
 * and stopping_, and changed_ wakes whoever waits on them; next_ and planned_ have no lock and
 * belong to the thread that calls advance_to().
 */
#include "host/rig/tuner.h"

#include <ostream>

namespace host {

namespace {

std::string describe(const Occurrence& occurrence, std::int64_t assigned_hz) {
    const Broadcast& broadcast = *occurrence.broadcast;
    return occurrence.station->call + " " + format_utc(occurrence.start, "%H%M") + " " +
           (broadcast.contents.empty() ? std::string("chart") : broadcast.contents) + " on " +
           khz_text(assigned_hz) + " kHz";
}

}  // namespace

Tuner::Tuner(Station station, Clock clock, Radio& radio, Answers answers, std::ostream& log)
    : schedule_{{std::move(station)}}, clock_(std::move(clock)), radio_(radio), answers_(answers), log_(log) {
    // Started in the body, when the members the thread uses have all been constructed.
    if (answers_ == Answers::on_own_thread) worker_ = std::thread([this] { answer_requests(); });
}

Tuner::~Tuner() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    // The thread uses the members, so it must end before they are destroyed.
    if (worker_.joinable()) worker_.join();
}

void Tuner::at_idle_point(pc::Machine& machine) {
    // The clock is read at every idle point; the schedule only when a
    // tuning is due.
    const UtcTime now = clock_(machine);
    // For a start at 06:00 this returns until 05:59:00; with no broadcast left it returns at once.
    if (planned_ && (!next_ || now < next_->start - k_tune_ahead)) return;
    advance_to(now);
}

void Tuner::advance_to(UtcTime now) {
    if (!planned_) {
        planned_ = true;
        const auto on_air = upcoming(schedule_, now, 1);
        next_ = on_air.empty() ? std::nullopt : std::optional<Occurrence>(on_air.front());
    }
    std::optional<Occurrence> due;
    // After a jump of the clock, only the latest broadcast due is tuned
    // for, and none that has already ended.
    while (next_ && now >= next_->start - k_tune_ahead) {
        // With broadcasts at 06:00 to 06:10 and 06:10 to 06:20 and a clock that jumps to 06:12,
        // the first is passed over and the second becomes due.
        if (now < next_->end) due = next_;
        next_ = next_after(schedule_, next_->start);
    }
    if (!due) return;
    const std::int64_t assigned = due->frequencies_hz.front();
    Request request{{assigned, due->station->sideband}, describe(*due, assigned), now};
    if (answers_ == Answers::at_once) {
        log_ << answer(radio_, request) << std::flush;
        return;
    }
    {
        const std::lock_guard lock(mutex_);
        waiting_ = std::move(request);
    }
    changed_.notify_all();
}

// A RadioError becomes a log line, so a failed tuning stops neither the run nor the worker.
std::string Tuner::answer(Radio& radio, const Request& request) {
    try {
        return iso_utc(request.asked) + " tuned for " + request.what + ": " + radio.tune(request.tuning) + "\n";
    } catch (const RadioError& error) {
        return iso_utc(request.asked) + " could not tune for " + request.what + ": " + error.what() + "\n";
    }
}

void Tuner::wait_until_answered() {
    std::unique_lock lock(mutex_);
    // busy_ counts too: waiting_ is already empty while the radio is being set.
    changed_.wait(lock, [this] { return !waiting_ && !busy_; });
}

void Tuner::answer_requests() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || waiting_; });
        // A tuning asked for is still made at the end of a run.
        if (!waiting_) return;
        const Request request = *waiting_;
        waiting_.reset();
        busy_ = true;
        // The radio may block for long; without the lock, advance_to() can leave a newer request
        // meanwhile.
        lock.unlock();
        log_ << answer(radio_, request) << std::flush;
        lock.lock();
        busy_ = false;
        changed_.notify_all();
    }
}

}  // namespace host
