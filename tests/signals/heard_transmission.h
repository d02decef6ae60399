// A synthesized transmission heard whole by listeners on its demodulated
// source, as the host's listeners hear a recording.
#pragma once

#include <memory>
#include <vector>

#include "platform/pc/clock.h"
#include "signals/detectors/tone_blocks.h"
#include "signals/dsp/demodulation.h"
#include "signals/sources/demodulated_source.h"
#include "signals/synth/transmission.h"

namespace test_support {

// A picture of `height` rows, `width` wide, of black and white blocks.
inline std::shared_ptr<const signals::GreyImage> blocks_picture(std::uint32_t width,
                                                                std::uint32_t height) {
    auto image = std::make_shared<signals::GreyImage>();
    image->width = width;
    image->height = height;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            image->pixels.push_back((x / 37 + y / 5) % 2 == 0 ? 0 : 255);
        }
    }
    return image;
}

class HeardTransmission {
public:
    HeardTransmission(std::vector<std::shared_ptr<const signals::GreyImage>> charts,
                      const signals::TransmissionSettings& settings,
                      const signals::DemodulatorSettings& demodulation = {}) {
        auto transmission = std::make_unique<signals::Transmission>(std::move(charts), settings);
        layout_ = std::make_unique<signals::TransmissionLayout>(transmission->layout());
        source_ = std::make_unique<signals::DemodulatedSource>(std::move(transmission), demodulation);
    }

    signals::DemodulatedSource& source() { return *source_; }
    const signals::TransmissionLayout& layout() const { return *layout_; }
    // How the source's listeners hear it.
    signals::Hearing hearing(double offset_hz = 0.0) const {
        return {source_->output_rate_hz(), source_->input_rate_hz() / source_->output_rate_hz(),
                offset_hz};
    }
    void listen(signals::FrequencyListener* frequencies, signals::AudioListener* audio) {
        if (frequencies) source_->add_listener(frequencies);
        if (audio) source_->add_audio_listener(audio);
    }
    // Demodulates it to its end and a little beyond.
    void play() {
        const std::uint64_t samples = layout_->length_samples();
        source_->advance_to(samples * pc::k_timer_input_hz / source_->input_rate_hz() +
                            pc::k_timer_input_hz);
    }
    // Seconds at frequency sample `index`.
    double seconds_at(std::uint64_t index) const {
        return static_cast<double>(index) / source_->output_rate_hz();
    }

private:
    std::unique_ptr<signals::TransmissionLayout> layout_;
    std::unique_ptr<signals::DemodulatedSource> source_;
};

}  // namespace test_support
