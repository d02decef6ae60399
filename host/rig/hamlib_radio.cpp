// A radio through hamlib: the frequency and the mode set, then the
// frequency read back, so that the line says what the radio took.
#include <hamlib/rig.h>

#include <cmath>
#include <cstring>

#include "host/rig/radio.h"

namespace host {

namespace {

// hamlib's rigerror() gives its whole debug buffer; this is the one line.
std::string failure(const char* what, int status) {
    return std::string(what) + ": " + rigerror2(status);
}

class HamlibRadio final : public Radio {
public:
    HamlibRadio(int model, std::string device) : model_(model), device_(std::move(device)) {
        rig_set_debug(RIG_DEBUG_NONE);
        open();
    }
    ~HamlibRadio() override { close(); }
    HamlibRadio(const HamlibRadio&) = delete;
    HamlibRadio& operator=(const HamlibRadio&) = delete;

    std::string tune(const Tuning& tuning) override {
        // A radio switched off or a rigctld restarted since: open it again.
        if (rig_ == nullptr) open();
        const auto dial = static_cast<freq_t>(dial_hz(tuning.assigned_hz, tuning.sideband));
        const rmode_t mode = tuning.sideband == Sideband::usb ? RIG_MODE_USB : RIG_MODE_LSB;
        int status = rig_set_mode(rig_, RIG_VFO_CURR, mode, RIG_PASSBAND_NOCHANGE);
        if (status == RIG_OK) status = rig_set_freq(rig_, RIG_VFO_CURR, dial);
        if (status != RIG_OK) {
            close();
            throw RadioError(failure("the radio refused the setting", status));
        }
        freq_t read_back = 0;
        status = rig_get_freq(rig_, RIG_VFO_CURR, &read_back);
        if (status != RIG_OK) {
            close();
            throw RadioError(failure("the radio's frequency could not be read back", status));
        }
        return "dial " + khz_text(std::llround(read_back)) + " kHz " + (mode == RIG_MODE_USB ? "USB" : "LSB");
    }

private:
    void open() {
        rig_ = rig_init(static_cast<rig_model_t>(model_));
        if (rig_ == nullptr) throw RadioError("hamlib has no rig model " + std::to_string(model_));
        const int configured = rig_set_conf(rig_, rig_token_lookup(rig_, "rig_pathname"), device_.c_str());
        const int status = configured == RIG_OK ? rig_open(rig_) : configured;
        if (status != RIG_OK) {
            rig_cleanup(rig_);
            rig_ = nullptr;
            throw RadioError(failure(("cannot open the radio at " + device_).c_str(), status));
        }
    }

    void close() {
        if (rig_ == nullptr) return;
        rig_close(rig_);
        rig_cleanup(rig_);
        rig_ = nullptr;
    }

    int model_;
    std::string device_;
    RIG* rig_ = nullptr;
};

}  // namespace

std::unique_ptr<Radio> open_hamlib_radio(int model, const std::string& device) {
    return std::make_unique<HamlibRadio>(model, device);
}

}  // namespace host
