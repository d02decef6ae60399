// The sound card, captured live through SDL (which reaches PipeWire,
// PulseAudio and ALSA).
//
// SDL's capture thread hands over blocks of samples; they pass to the
// reader through a bounded ring that the thread fills and the reader
// drains, each moving only its own index. A block that finds the ring full
// is dropped and counted as an overrun, and the reader later gets silence
// in its place, so that sample n of the stream stays the device's sample n
// and the capture clock keeps its meaning.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "signals/sources/sample_stream.h"

namespace signals {

// Why a capture device cannot be listed or opened, in one line.
class CaptureError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct CaptureDevice {
    std::string name;
    bool is_default = false;
};

// There is no sound capture device at all.
class NoCaptureDevice : public CaptureError {
public:
    NoCaptureDevice() : CaptureError("no sound capture device found") {}
};

// The capture devices that SDL's audio driver offers; none when there is no
// usable driver or it has no capture device.
std::vector<CaptureDevice> list_capture_devices();

// The device that `wanted` names among `devices`: its exact name, or else
// the one device whose name holds it, in any case. Throws CaptureError
// naming the devices when none or several fit.
const CaptureDevice& match_capture_device(std::string_view wanted,
                                          std::span<const CaptureDevice> devices);

// SDL's audio subsystem, up for as long as this lives. Throws
// NoCaptureDevice when no audio driver can start.
class SdlAudio {
public:
    SdlAudio();
    ~SdlAudio();
    SdlAudio(const SdlAudio&) = delete;
    SdlAudio& operator=(const SdlAudio&) = delete;
};

class AudioCapture final : public LiveStream {
public:
    // The rate asked for when the device does not say what it prefers.
    static constexpr std::uint32_t k_fallback_rate_hz = 48'000;
    // How long the reader may fall behind before blocks are lost.
    static constexpr std::chrono::milliseconds k_default_buffer{10'000};

    // `device`: empty for the default one, else a device's exact name or a
    // part of it that fits one device only, in any case. Capture runs from
    // the moment this returns. Throws CaptureError.
    static std::unique_ptr<AudioCapture> open(std::string_view device,
                                              std::chrono::milliseconds buffer = k_default_buffer);
    // Stops the device; its thread has returned when this does.
    ~AudioCapture() override;
    AudioCapture(const AudioCapture&) = delete;
    AudioCapture& operator=(const AudioCapture&) = delete;

    const std::string& device_name() const { return device_name_; }
    // The device has gone (unplugged, its server stopped): no more samples come.
    bool stopped() const override;

    std::uint32_t rate_hz() const override { return rate_hz_; }
    std::size_t read(std::span<float> out) override;
    std::string error() const override;

    std::uint64_t samples_captured() const override { return captured_.load(); }
    bool wait_for_samples(std::uint64_t count, std::chrono::milliseconds timeout) override;
    std::uint64_t overrun_samples() const override { return overrun_.load(); }

private:
    // Samples lost at ring position `at` (counted in samples written).
    struct Gap {
        std::uint64_t at = 0;
        std::uint64_t samples = 0;
    };

    AudioCapture(std::string_view device, std::chrono::milliseconds buffer);

    static void on_audio(void* self, std::uint8_t* stream, int bytes);
    void take_block(std::span<const float> interleaved);
    // Samples or a gap are ready at the read position, or the device is gone.
    bool readable() const;

    SdlAudio sdl_;
    std::string device_name_;
    std::uint32_t device_ = 0;  // SDL's id; 0 = not open
    std::uint32_t rate_hz_ = 0;
    std::size_t channels_ = 1;

    std::vector<float> ring_;
    std::atomic<std::uint64_t> written_{0};  // by the capture thread only
    std::atomic<std::uint64_t> read_{0};     // by the reader only
    std::atomic<std::uint64_t> captured_{0};
    std::atomic<std::uint64_t> overrun_{0};

    // Guards gaps_ and lets the reader sleep until the capture thread has
    // added samples.
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<Gap> gaps_;
};

}  // namespace signals
