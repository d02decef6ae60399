// The start signals, phasing and stop signals of every chart in a signal,
// heard once for everyone who follows it (the unattended operator, the
// chart recorder). Each detector listens on after it has heard, keeping
// the last it heard and how many it has heard, so that each follower
// takes what is new to it and judges by the positions whether it belongs
// to the chart it is following.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "signals/detectors/phasing_meter.h"
#include "signals/detectors/start_signal_detector.h"
#include "signals/detectors/stop_signal_detector.h"
#include "signals/detectors/tone_blocks.h"
#include "signals/dsp/demodulation.h"

namespace signals {

struct StopHeard {
    bool plain_tone = false;
    std::uint64_t began_at = 0;  // in frequency samples, as StopSignalDetector's
    std::uint64_t heard_at = 0;
};

class ChartSignals final : public FrequencyListener, public AudioListener {
public:
    // Phasing is looked for at `lines_per_minute` (one rate given, or the
    // standard ones), white above `threshold_hz`.
    ChartSignals(const Hearing& hearing, double threshold_hz,
                 std::span<const std::uint32_t> lines_per_minute);

    void on_frequencies(std::span<const float> hz, std::uint64_t first) override;
    void on_audio(std::span<const float> samples, std::uint64_t first) override;

    // The last of each heard, and how many have been.
    const std::optional<StartHeard>& last_start() const { return start_; }
    std::uint32_t starts() const { return starts_; }
    const std::optional<StopHeard>& last_stop() const { return stop_; }
    std::uint32_t stops() const { return stops_; }
    const std::optional<PhasingMeasurement>& last_phasing() const { return phasing_; }
    std::uint32_t phasings() const { return phasings_; }
    // The phasing being heard now, once it has told its rate.
    std::optional<PhasingMeters::Heard> phasing_so_far() const { return meters_.heard_so_far(); }
    std::uint32_t rate_so_far() const { return meters_.rate_taken(); }

    const Hearing& hearing() const { return hearing_; }

private:
    Hearing hearing_;
    StartSignalDetector start_detector_;
    StopSignalDetector stop_detector_;
    PhasingMeters meters_;
    std::optional<StartHeard> start_;
    std::optional<StopHeard> stop_;
    std::optional<PhasingMeasurement> phasing_;
    std::uint32_t starts_ = 0;
    std::uint32_t stops_ = 0;
    std::uint32_t phasings_ = 0;
};

}  // namespace signals
