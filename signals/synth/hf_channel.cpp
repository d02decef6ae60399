#include "signals/synth/hf_channel.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>

namespace signals {

namespace {

constexpr double k_turn = 2.0 * std::numbers::pi;
constexpr double k_noise_band_hz = 3'000.0;
// The fading gain is drawn this many times its spectrum's standard
// deviation a second: its spectrum then lies far below half that rate, and
// straight lines between the draws leave no trace of them in it.
constexpr double k_draws_per_sigma = 64.0;
// The Gaussian filter is cut this many of its standard deviations either
// side of its middle.
constexpr double k_filter_sigmas = 4.0;
constexpr double k_crash_least_db = 20.0;
constexpr double k_crash_range_db = 10.0;
constexpr double k_crash_least_decay_ms = 0.5;
constexpr double k_crash_range_decay_ms = 2.5;
constexpr double k_crash_decays = 5.0;  // a crash is over after this many decay times

void check(bool ok, const std::string& what) {
    if (!ok) throw std::invalid_argument(what);
}

void check_settings(const ChannelSettings& settings, std::uint32_t rate_hz, double offset_hz) {
    if (settings.paths) {
        check(std::isfinite(settings.paths->delay_ms) && settings.paths->delay_ms >= 0.0 &&
                  settings.paths->delay_ms <= 100.0,
              "the second path's delay must be 0 to 100 ms");
        check(std::isfinite(settings.paths->doppler_spread_hz) &&
                  settings.paths->doppler_spread_hz > 0.0 &&
                  settings.paths->doppler_spread_hz <= 100.0,
              "the Doppler spread must be more than 0 and at most 100 Hz");
    }
    check(std::isfinite(settings.crashes_per_second) && settings.crashes_per_second >= 0.0 &&
              settings.crashes_per_second <= 100.0,
          "static crashes must come 0 to 100 times a second");
    if (settings.carrier) {
        const double heard_hz = settings.carrier->hz + offset_hz;
        check(std::isfinite(heard_hz) && heard_hz > 0.0 && heard_hz < rate_hz / 2.0,
              "the carrier must lie between 0 Hz and half the sample rate");
        check(std::isfinite(settings.carrier->db) && settings.carrier->db >= -60.0 &&
                  settings.carrier->db <= 40.0,
              "the carrier's level must be -60 to 40 dB");
    }
    check(std::isfinite(settings.drift_hz_per_minute) &&
              std::abs(settings.drift_hz_per_minute) <= 100.0,
          "the drift must be at most 100 Hz a minute either way");
}

}  // namespace

PathModel path_model(PathCondition condition) {
    switch (condition) {
        case PathCondition::good: return {0.5, 0.1};
        case PathCondition::moderate: return {1.0, 0.5};
        case PathCondition::poor: return {2.0, 1.0};
        case PathCondition::flutter: return {0.5, 10.0};
    }
    return {};
}

FadingGain::FadingGain(std::uint32_t rate_hz, double sigma_hz, double power, std::seed_seq& seed)
    : engine_(seed),
      samples_per_step_(static_cast<std::uint32_t>(
          std::max(1.0, std::round(rate_hz / (k_draws_per_sigma * sigma_hz))))) {
    // A Gaussian spectrum of standard deviation sigma from white noise: a
    // filter of amplitude response exp(-f^2 / (4 sigma^2)), whose impulse
    // response is a Gaussian of standard deviation 1 / (2 sqrt(2) pi sigma).
    const double draw_rate_hz = static_cast<double>(rate_hz) / samples_per_step_;
    const double spread_draws = draw_rate_hz / (2.0 * std::numbers::sqrt2 * std::numbers::pi * sigma_hz);
    const auto half = static_cast<std::size_t>(std::ceil(k_filter_sigmas * spread_draws));
    double energy = 0.0;
    for (std::size_t i = 0; i <= 2 * half; ++i) {
        const double t = (static_cast<double>(i) - static_cast<double>(half)) / spread_draws;
        taps_.push_back(std::exp(-t * t / 2.0));
        energy += taps_.back() * taps_.back();
    }
    // White draws of unit power come out of the filter with `power`.
    scale_ = std::sqrt(power / energy);
    white_.resize(taps_.size());
    for (std::size_t i = 0; i < white_.size(); ++i) advance();
    advance();
}

void FadingGain::advance() {
    // Each part of a draw has half its unit power.
    const double part = std::numbers::sqrt2 / 2.0;
    white_[white_next_] = {part * normal_(engine_), part * normal_(engine_)};
    white_next_ = (white_next_ + 1) % white_.size();
    std::complex<double> sum{};
    for (std::size_t i = 0; i < taps_.size(); ++i)
        sum += taps_[i] * white_[(white_next_ + i) % white_.size()];
    from_ = to_;
    to_ = scale_ * sum;
}

std::complex<double> FadingGain::next() {
    const double along = static_cast<double>(into_step_) / samples_per_step_;
    const std::complex<double> gain = from_ + along * (to_ - from_);
    if (++into_step_ == samples_per_step_) {
        into_step_ = 0;
        advance();
    }
    return gain;
}

StaticCrashes::StaticCrashes(std::uint32_t rate_hz, double per_second, double signal_power,
                             std::seed_seq& seed)
    : rate_hz_(rate_hz),
      mean_gap_samples_(rate_hz / per_second),
      band_power_scale_(rate_hz / 2.0 / k_noise_band_hz),
      signal_power_(signal_power),
      engine_(seed) {
    schedule();
}

void StaticCrashes::schedule() {
    const double gap = -std::log(1.0 - uniform_(engine_)) * mean_gap_samples_;
    until_next_ = static_cast<std::uint64_t>(gap);
}

double StaticCrashes::next() {
    if (level_ == 0.0) {
        if (until_next_ > 0) {
            --until_next_;
            return 0.0;
        }
        const double db = k_crash_least_db + k_crash_range_db * uniform_(engine_);
        const double decay_ms = k_crash_least_decay_ms + k_crash_range_decay_ms * uniform_(engine_);
        level_ = std::sqrt(signal_power_ * std::pow(10.0, db / 10.0) * band_power_scale_);
        decay_ = std::exp(-1000.0 / (decay_ms * rate_hz_));
        cutoff_ = level_ * std::exp(-k_crash_decays);
    }
    const double value = level_ * normal_(engine_);
    level_ *= decay_;
    if (level_ < cutoff_) {
        level_ = 0.0;
        schedule();
    }
    return value;
}

HfChannel::HfChannel(const ChannelSettings& settings, std::uint32_t rate_hz, double amplitude,
                     double offset_hz, std::uint64_t seed) {
    check_settings(settings, rate_hz, offset_hz);
    const auto low = static_cast<std::uint32_t>(seed);
    const auto high = static_cast<std::uint32_t>(seed >> 32);
    // Each random part draws from an engine of its own, so that adding one
    // leaves the others' draws as they were.
    if (settings.paths) {
        const double delay = settings.paths->delay_ms * rate_hz / 1000.0;
        delay_whole_ = static_cast<std::uint64_t>(std::floor(delay));
        delay_fraction_ = delay - static_cast<double>(delay_whole_);
        std::size_t size = 2;
        while (size < delay_whole_ + 2) size *= 2;
        past_phase_.assign(size, 0.0);
        past_envelope_.assign(size, 0.0);
        const double sigma = settings.paths->doppler_spread_hz / 2.0;
        std::seed_seq first{low, high, 1U};
        std::seed_seq second{low, high, 2U};
        first_gain_.emplace(rate_hz, sigma, 0.5, first);
        second_gain_.emplace(rate_hz, sigma, 0.5, second);
    }
    if (settings.carrier) {
        carrier_amplitude_ = amplitude * std::pow(10.0, settings.carrier->db / 20.0);
        carrier_step_ = k_turn * (settings.carrier->hz + offset_hz) / rate_hz;
    }
    drift_turn_ = k_turn * settings.drift_hz_per_minute / 60.0 / (static_cast<double>(rate_hz) * rate_hz);
    if (settings.crashes_per_second > 0.0) {
        std::seed_seq crashes{low, high, 3U};
        crashes_.emplace(rate_hz, settings.crashes_per_second, amplitude * amplitude / 2.0,
                         crashes);
    }
}

std::complex<double> HfChannel::delayed(std::uint64_t n) const {
    // Between samples n - whole - 1 and n - whole, delay_fraction_ of a
    // sample after the first; silence before the transmission began.
    if (n < delay_whole_ + 1) return {};
    const std::size_t mask = past_phase_.size() - 1;
    const std::size_t before = (n - delay_whole_ - 1) & mask;
    const std::size_t after = (n - delay_whole_) & mask;
    const double along = 1.0 - delay_fraction_;
    double step = past_phase_[after] - past_phase_[before];
    // The phases are kept within a turn: the step between them is the
    // short way round.
    if (step > std::numbers::pi) step -= k_turn;
    if (step < -std::numbers::pi) step += k_turn;
    const double phase = past_phase_[before] + along * step;
    const double envelope =
        past_envelope_[before] + along * (past_envelope_[after] - past_envelope_[before]);
    return std::polar(envelope, phase);
}

void HfChannel::process(std::span<const double> phase, std::span<const double> envelope,
                        std::span<double> out) {
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::uint64_t n = next_sample_++;
        std::complex<double> value = std::polar(envelope[i], phase[i]);
        if (first_gain_) {
            const std::size_t mask = past_phase_.size() - 1;
            past_phase_[n & mask] = phase[i];
            past_envelope_[n & mask] = envelope[i];
            value = first_gain_->next() * value + second_gain_->next() * delayed(n);
        }
        if (carrier_amplitude_ > 0.0) {
            value += std::polar(carrier_amplitude_, carrier_phase_);
            carrier_phase_ += carrier_step_;
            if (carrier_phase_ >= k_turn) carrier_phase_ -= k_turn;
        }
        if (drift_turn_ != 0.0) {
            // Worked out from the sample's number, not summed step by step,
            // so that no error builds up over hours.
            const std::uint64_t steps = n % 2 == 0 ? n / 2 * (n - 1) : (n - 1) / 2 * n;
            value *= std::polar(1.0, std::fmod(drift_turn_ * static_cast<double>(steps), k_turn));
        }
        out[i] = value.imag();
    }
}

}  // namespace signals
