#include "signals/dsp/crash_blanker.h"

#include <limits>

namespace signals {

namespace {

constexpr float k_crash_over_level = 10.0f;  // 10 dB
constexpr double k_level_seconds = 0.3;
constexpr double k_learning_seconds = 0.05;
constexpr double k_longest_crash_seconds = 0.03;

}  // namespace

CrashBlanker::CrashBlanker(std::uint32_t rate_hz)
    : smoothing_(static_cast<float>(1.0 / (k_level_seconds * rate_hz))),
      learning_(static_cast<std::uint32_t>(k_learning_seconds * rate_hz)),
      longest_run_(static_cast<std::uint32_t>(k_longest_crash_seconds * rate_hz)) {}

void CrashBlanker::reset() {
    level_ = 0.0f;
    seen_ = 0;
    run_ = 0;
    run_power_ = 0.0;
}

void CrashBlanker::process(std::span<const std::complex<float>> baseband,
                           std::span<std::uint8_t> held) {
    for (std::size_t i = 0; i < baseband.size(); ++i) {
        const float power = std::norm(baseband[i]);
        if (seen_ < learning_) {
            ++seen_;
            level_ += (power - level_) / static_cast<float>(seen_);
            held[i] = 0;
            continue;
        }
        const float ceiling = k_crash_over_level * level_;
        if (power > ceiling) {
            ++run_;
            run_power_ += power;
            if (run_ > longest_run_) {
                // Not a crash: the level itself has risen.
                level_ = static_cast<float>(run_power_ / run_);
                run_ = 0;
                run_power_ = 0.0;
                held[i] = 0;
                continue;
            }
            held[i] = 1;
            level_ += smoothing_ * (ceiling - level_);
            continue;
        }
        run_ = 0;
        run_power_ = 0.0;
        held[i] = 0;
        level_ += smoothing_ * (power - level_);
        // In digital silence the level would sink into denormals.
        if (level_ < std::numeric_limits<float>::min()) level_ = 0.0f;
    }
}

}  // namespace signals
