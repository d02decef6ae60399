#include "signals/dsp/crash_blanker.h"

#include <algorithm>
#include <limits>

namespace signals {

namespace {

// A crash begins where the power jumps, from one moment to the next, to
// 8 dB above the running level, and lasts while it stays 3 dB above.
constexpr float k_onset_over_level = 6.0f;
constexpr float k_onset_over_recent = 4.0f;
constexpr float k_crash_over_level = 1.5f;
constexpr double k_level_seconds = 0.3;
// The running level sinks slowly: in a fade the noise must not pass for a
// crash against the faded signal.
constexpr double k_level_falling_seconds = 3.0;
constexpr double k_recent_seconds = 0.002;
// The band filter spreads a crash's first moment over some samples: its
// jump is measured from the recent level as it stood this many before.
constexpr std::size_t k_recent_delay = 8;
constexpr double k_learning_seconds = 0.05;
constexpr double k_longest_crash_seconds = 0.03;

}  // namespace

CrashBlanker::CrashBlanker(std::uint32_t rate_hz)
    : smoothing_(static_cast<float>(1.0 / (k_level_seconds * rate_hz))),
      falling_smoothing_(static_cast<float>(1.0 / (k_level_falling_seconds * rate_hz))),
      recent_smoothing_(static_cast<float>(std::min(1.0, 1.0 / (k_recent_seconds * rate_hz)))),
      learning_(static_cast<std::uint32_t>(k_learning_seconds * rate_hz)),
      longest_run_(static_cast<std::uint32_t>(k_longest_crash_seconds * rate_hz)) {}

void CrashBlanker::reset() {
    level_ = 0.0f;
    recent_ = 0.0f;
    recent_before_.fill(0.0f);
    recent_next_ = 0;
    seen_ = 0;
    run_ = 0;
    run_power_ = 0.0;
}

// The state is kept in locals: stores through `held` could reach the
// members, which would otherwise go back to memory at every sample.
bool CrashBlanker::process(std::span<const std::complex<float>> baseband,
                           std::span<std::uint8_t> held) {
    float level = level_;
    float recent = recent_;
    std::size_t recent_next = recent_next_;
    std::uint32_t seen = seen_;
    std::uint32_t run = run_;
    double run_power = run_power_;
    bool any = false;
    for (std::size_t i = 0; i < baseband.size(); ++i) {
        const float power = std::norm(baseband[i]);
        bool crash = false;
        if (seen < learning_) {
            ++seen;
            level += (power - level) / static_cast<float>(seen);
            recent = power;
        } else {
            const float before = recent_before_[recent_next];
            const bool onset = power > k_onset_over_level * level && power > k_onset_over_recent * before;
            crash = run > 0 ? power > k_crash_over_level * level : onset;
            if (crash && ++run > longest_run_) {
                // Not a crash: the level itself has risen.
                run_power += power;
                level = recent = static_cast<float>(run_power / run);
                crash = false;
            } else if (crash) {
                run_power += power;
            }
            if (!crash) {
                run = 0;
                run_power = 0.0;
                level += (power > level ? smoothing_ : falling_smoothing_) * (power - level);
                recent += recent_smoothing_ * (power - recent);
                // In digital silence the levels would sink into denormals.
                if (level < std::numeric_limits<float>::min()) level = 0.0f;
                if (recent < std::numeric_limits<float>::min()) recent = 0.0f;
            }
        }
        recent_before_[recent_next] = recent;
        recent_next = (recent_next + 1) % k_recent_delay;
        held[i] = crash ? 1 : 0;
        any = any || crash;
    }
    level_ = level;
    recent_ = recent;
    recent_next_ = recent_next;
    seen_ = seen;
    run_ = run;
    run_power_ = run_power;
    return any;
}

}  // namespace signals
