// --rig, --rigctld: a minute before each listed broadcast of the chosen
// station, the radio is set to the frequency on the air for it (the
// first the schedule lists for that hour) and its sideband; a run begun
// during a broadcast tunes for it at once. A radio of hamlib's answers on
// a thread of the tuner's own, so that the run never waits for a serial
// line or a network; a source's own radio (a KiwiSDR) only queues the
// setting for its connection and is told from the run's thread, which
// its source belongs to. A line on `log` says what the radio took, or why
// it did not.
#pragma once

#include <condition_variable>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "host/rig/radio.h"
#include "host/run/idle_hook.h"
#include "host/schedule/schedule.h"

namespace host {

inline constexpr std::chrono::seconds k_tune_ahead{60};

class Tuner final : public IdleHook {
public:
    // The station's UTC time at an idle point: the host's clock, or a
    // recording's own (see SampleClock).
    using Clock = std::function<UtcTime(const pc::Machine&)>;
    enum class Answers { on_own_thread, at_once };

    Tuner(Station station, Clock clock, Radio& radio, Answers answers, std::ostream& log);
    ~Tuner() override;
    Tuner(const Tuner&) = delete;
    Tuner& operator=(const Tuner&) = delete;

    void at_idle_point(pc::Machine& machine) override;
    // Tunes for whatever is due at `now`; what at_idle_point does with the clock's time.
    void advance_to(UtcTime now);
    // Waits until the radio has answered every tuning asked of it so far.
    void wait_until_answered();

private:
    struct Request {
        Tuning tuning;
        std::string what;  // the broadcast, for the log line
        UtcTime asked;
    };

    void answer_requests();
    static std::string answer(Radio& radio, const Request& request);

    Schedule schedule_;  // the chosen station alone
    Clock clock_;
    Radio& radio_;
    Answers answers_;
    std::ostream& log_;
    std::optional<Occurrence> next_;  // the broadcast tuned for next
    bool planned_ = false;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<Request> waiting_;  // only the latest: an older one is moot
    bool busy_ = false;
    bool stopping_ = false;
    std::thread worker_;
};

}  // namespace host
