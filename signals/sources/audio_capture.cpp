/*
 * Picks a capture device by name, opens it through SDL and carries the first channel of its blocks
 * from SDL's callback to the reader. Opening keeps a fixed order: the audio subsystem comes up,
 * the devices are listed and matched, the device opens paused, the ring is sized from the format
 * obtained, and then the callback may run. From there on_audio passes blocks to take_block, which
 * moves written_, while read moves read_. Both count samples since the start and become ring slots
 * only on access; gaps_ notes, under mutex_, where dropped blocks belong.
 */
#include "signals/sources/audio_capture.h"

#include <SDL.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "signals/sources/quoted_text.h"

namespace signals {

namespace {

// The lowest rate at which the tones and the picture's detail still fit.
constexpr int k_min_rate_hz = 8'000;
// About 20 ms a block: SDL's disk driver paces itself by one block a delay.
constexpr Uint16 k_block_samples = 1024;
// How often a waiting reader looks whether the device has gone.
constexpr std::chrono::milliseconds k_status_poll{100};

std::string lower(std::string_view text) {
    std::string result(text);
    // tolower is defined for unsigned char values and EOF, so a negative char from a non-ASCII
    // name must be converted first.
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

std::string quoted(std::string_view text) { return quoted_text(text); }

std::string names_of(std::span<const CaptureDevice* const> devices) {
    std::string names;
    for (const CaptureDevice* device : devices) {
        if (!names.empty()) names += ", ";
        names += quoted(device->name);
    }
    return names;
}

std::string names_of(std::span<const CaptureDevice> devices) {
    std::vector<const CaptureDevice*> all;
    for (const CaptureDevice& device : devices) all.push_back(&device);
    return names_of(all);
}

// The devices of the driver in use; SDL's audio subsystem must be up. The
// dummy driver's one device hears nothing but silence: it is no device.
std::vector<CaptureDevice> enumerate_devices() {
    std::vector<CaptureDevice> devices;
    const char* driver = SDL_GetCurrentAudioDriver();
    if (driver == nullptr || std::strcmp(driver, "dummy") == 0) return devices;
    const int count = SDL_GetNumAudioDevices(1);
    for (int i = 0; i < count; ++i) {
        if (const char* name = SDL_GetAudioDeviceName(i, 1)) devices.push_back({name, false});
    }
    char* default_name = nullptr;
    SDL_AudioSpec format{};
    if (SDL_GetDefaultAudioInfo(&default_name, &format, 1) == 0 && default_name != nullptr) {
        // The default is recognised by name alone, so devices that share its name are all marked.
        for (CaptureDevice& device : devices) device.is_default = device.name == default_name;
        SDL_free(default_name);
    }
    return devices;
}

// The rate the device works at natively, so that nothing resamples.
int preferred_rate_hz(const char* device_name) {
    SDL_AudioSpec format{};
    if (device_name == nullptr) {
        if (SDL_GetDefaultAudioInfo(nullptr, &format, 1) != 0) return AudioCapture::k_fallback_rate_hz;
    } else {
        const int count = SDL_GetNumAudioDevices(1);
        for (int i = 0; i < count; ++i) {
            const char* name = SDL_GetAudioDeviceName(i, 1);
            if (name != nullptr && std::strcmp(name, device_name) == 0) {
                SDL_GetAudioDeviceSpec(i, 1, &format);
                break;
            }
        }
    }
    // A freq still at 0, as when no name matched, also takes the fallback: 0 or 7,999 gives
    // 48,000, while 8,000 is kept.
    return format.freq >= k_min_rate_hz ? format.freq : static_cast<int>(AudioCapture::k_fallback_rate_hz);
}

}  // namespace

SdlAudio::SdlAudio() {
    // The process's own Ctrl-C handling stays in force: SDL would turn it
    // into an event that nobody here reads.
    if (SDL_WasInit(SDL_INIT_EVENTS) == 0) SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) throw NoCaptureDevice();
}

SdlAudio::~SdlAudio() { SDL_QuitSubSystem(SDL_INIT_AUDIO); }

std::vector<CaptureDevice> list_capture_devices() {
    try {
        const SdlAudio sdl;
        // The list holds its own copies of the names, so it outlives the subsystem that `sdl`
        // shuts down on return.
        return enumerate_devices();
    } catch (const NoCaptureDevice&) {
        return {};
    }
}

// The result refers into `devices`, which must outlive its use.
const CaptureDevice& match_capture_device(std::string_view wanted,
                                          std::span<const CaptureDevice> devices) {
    // Exact names go first, so that \"Mic\" can be chosen even when \"USB Mic\" is there too and
    // would also fit as a part.
    for (const CaptureDevice& device : devices) {
        if (device.name == wanted) return device;
    }
    const std::string needle = lower(wanted);
    std::vector<const CaptureDevice*> fits;
    for (const CaptureDevice& device : devices) {
        if (lower(device.name).find(needle) != std::string::npos) fits.push_back(&device);
    }
    if (fits.size() == 1) return *fits.front();
    if (fits.empty()) {
        throw CaptureError("no capture device is named " + quoted(wanted) +
                           "; the capture devices are " + names_of(devices));
    }
    throw CaptureError(quoted(wanted) + " fits several capture devices: " + names_of(fits) +
                       "; give more of the name");
}

std::unique_ptr<AudioCapture> AudioCapture::open(std::string_view device,
                                                 std::chrono::milliseconds buffer) {
    return std::unique_ptr<AudioCapture>(new AudioCapture(device, buffer));
}

AudioCapture::AudioCapture(std::string_view device, std::chrono::milliseconds buffer) {
    // The member sdl_ is built before this body runs, so the subsystem is already up here.
    const std::vector<CaptureDevice> devices = enumerate_devices();
    if (devices.empty()) throw NoCaptureDevice();
    const char* sdl_name = nullptr;  // SDL's default device
    if (device.empty()) {
        const auto chosen = std::find_if(devices.begin(), devices.end(),
                                         [](const CaptureDevice& d) { return d.is_default; });
        if (chosen != devices.end()) {
            device_name_ = chosen->name;
        } else {
            // This name serves messages only: sdl_name stays null, and SDL makes the choice.
            device_name_ = devices.size() == 1 ? devices.front().name : "the default capture device";
        }
    } else {
        device_name_ = match_capture_device(device, devices).name;
        sdl_name = device_name_.c_str();
    }

    SDL_AudioSpec wanted{};
    wanted.freq = preferred_rate_hz(sdl_name);
    wanted.format = AUDIO_F32SYS;
    wanted.channels = 1;
    wanted.samples = k_block_samples;
    wanted.callback = &AudioCapture::on_audio;
    wanted.userdata = this;
    SDL_AudioSpec obtained{};
    // SDL converts any sample format to float; the rate and the channels
    // are taken as the device has them, and the first channel used.
    device_ = SDL_OpenAudioDevice(sdl_name, 1, &wanted, &obtained,
                                  SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
    if (device_ == 0) {
        throw CaptureError("cannot open capture device " + quoted(device_name_) + ": " +
                           SDL_GetError());
    }
    if (obtained.freq < k_min_rate_hz || obtained.channels == 0) {
        // The destructor does not run when the constructor throws, so the device is closed by
        // hand.
        SDL_CloseAudioDevice(device_);
        throw CaptureError("capture device " + quoted(device_name_) + " captures at " +
                           std::to_string(obtained.freq) + " Hz; velmoranth needs " +
                           std::to_string(k_min_rate_hz) + " Hz or more");
    }
    rate_hz_ = static_cast<std::uint32_t>(obtained.freq);
    channels_ = obtained.channels;
    // At 48,000 Hz the default 10,000 ms gives 480,000 samples, one per frame since a single
    // channel is kept.
    const auto ring_samples = static_cast<std::size_t>(rate_hz_) *
                              static_cast<std::size_t>(buffer.count()) / 1000;
    // At least two of the device's blocks, or every block would be lost.
    ring_.assign(std::max(ring_samples, 2 * std::size_t{obtained.samples}), 0.0f);
    // SDL opens devices paused. The callback uses channels_ and ring_, so it is let go only after
    // both are set.
    SDL_PauseAudioDevice(device_, 0);
}

AudioCapture::~AudioCapture() { SDL_CloseAudioDevice(device_); }

void AudioCapture::on_audio(void* self, std::uint8_t* stream, int bytes) {
    auto* capture = static_cast<AudioCapture*>(self);
    const auto count = static_cast<std::size_t>(bytes) / sizeof(float);
    // SDL hands over float samples, aligned for them.
    capture->take_block({reinterpret_cast<const float*>(stream), count});
}

void AudioCapture::take_block(std::span<const float> interleaved) {
    // A block of 2,048 floats in stereo is 1,024 frames.
    const std::uint64_t frames = interleaved.size() / channels_;
    const std::uint64_t written = written_.load(std::memory_order_relaxed);
    // The difference is what the reader has not yet taken. The acquire pairs with the release in
    // read(), so slots counted as free have been copied out before they are overwritten.
    const std::uint64_t free = ring_.size() - (written - read_.load(std::memory_order_acquire));
    // A block goes in whole or not at all: with 1,000 slots free, a block of 1,024 is dropped
    // entirely.
    if (frames > free) {
        overrun_.fetch_add(frames);
        const std::lock_guard lock(mutex_);
        // A drop leaves written_ where it was, so drops in a row share one position and grow one
        // gap instead of adding entries.
        if (!gaps_.empty() && gaps_.back().at == written) {
            gaps_.back().samples += frames;
        } else {
            gaps_.push_back({written, frames});
        }
    } else {
        for (std::uint64_t i = 0; i < frames; ++i) {
            ring_[(written + i) % ring_.size()] = interleaved[i * channels_];
        }
        // Published after the copy: a reader that sees the new count also sees the samples below
        // it.
        written_.store(written + frames, std::memory_order_release);
    }
    // Dropped frames count as captured too, so the total follows the device and not the ring.
    captured_.fetch_add(frames);
    { const std::lock_guard lock(mutex_); }
    // Taking the lock once before this closes a race: a waiter that has just found nothing ready
    // is asleep by the time the lock is free, so it gets the notification.
    arrived_.notify_all();
}

bool AudioCapture::stopped() const {
    return SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_STOPPED;
}

// The caller holds mutex_, since gaps_ is looked at here; read() calls this as its wait condition.
bool AudioCapture::readable() const {
    const std::uint64_t position = read_.load(std::memory_order_relaxed);
    if (written_.load(std::memory_order_acquire) > position) return true;
    if (!gaps_.empty() && gaps_.front().at == position) return true;
    return stopped();
}

std::size_t AudioCapture::read(std::span<float> out) {
    if (out.empty()) return 0;
    const std::uint64_t position = read_.load(std::memory_order_relaxed);
    std::uint64_t available = 0;
    {
        std::unique_lock lock(mutex_);
        // Nothing notifies when the device stops, so the wait ends every 100 ms to test again. The
        // loop is left only when readable() holds.
        while (!arrived_.wait_for(lock, k_status_poll, [this] { return readable(); })) {
        }
        // A gap at the read position comes before any samples written there later. With 1,024
        // samples lost and room for 600, this call gives 600 zeros and the next up to 424; read_
        // stays put, as silence takes no ring slots.
        if (!gaps_.empty() && gaps_.front().at == position) {
            Gap& gap = gaps_.front();
            const std::size_t silence = static_cast<std::size_t>(std::min<std::uint64_t>(gap.samples, out.size()));
            std::fill_n(out.begin(), silence, 0.0f);
            gap.samples -= silence;
            if (gap.samples == 0) gaps_.pop_front();
            return silence;
        }
        // This is 0 when only a stopped device ended the wait, and read() then returns 0 as the
        // end of the stream.
        available = written_.load(std::memory_order_acquire) - position;
        // Samples stop short at the next gap, so its silence falls in the right place: at position
        // 500 with a gap at 800, at most 300 are given.
        if (!gaps_.empty()) available = std::min(available, gaps_.front().at - position);
    }
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(available, out.size()));
    // Copying needs no lock, because the capture thread leaves these slots alone until read_ moves
    // past them.
    for (std::size_t i = 0; i < count; ++i) out[i] = ring_[(position + i) % ring_.size()];
    read_.store(position + count, std::memory_order_release);
    return count;
}

std::string AudioCapture::error() const {
    if (!stopped()) return {};
    return "capture device " + quoted(device_name_) + " stopped delivering sound";
}

// Waits on the total captured, whether read or not. A count already reached gives true even with a
// zero timeout or a stopped device.
bool AudioCapture::wait_for_samples(std::uint64_t count, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(mutex_);
    while (captured_.load() < count) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline || stopped()) return false;
        // Each sleep lasts 100 ms at most, so that a stopped device is noticed well before a
        // distant deadline.
        arrived_.wait_until(lock, std::min(deadline, now + k_status_poll));
    }
    return true;
}

}  // namespace signals
