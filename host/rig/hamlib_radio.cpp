// A radio through hamlib: the frequency and the mode set, then the
// frequency read back, so that the line says what the radio took.
//
// hamlib is loaded when a radio is opened, not with the program: its
// library makes a client socket for its INDI backend as it is loaded,
// which every run would hold (and which takes descriptor 1 where the
// standard output was closed).
#include <dlfcn.h>
#include <hamlib/rig.h>

#include <cmath>
#include <cstring>

#include "host/rig/radio.h"

namespace host {

namespace {

struct Hamlib {
    decltype(&::rig_set_debug) set_debug = nullptr;
    decltype(&::rig_init) init = nullptr;
    decltype(&::rig_token_lookup) token_lookup = nullptr;
    decltype(&::rig_set_conf) set_conf = nullptr;
    decltype(&::rig_open) open = nullptr;
    decltype(&::rig_set_mode) set_mode = nullptr;
    decltype(&::rig_set_freq) set_freq = nullptr;
    decltype(&::rig_get_freq) get_freq = nullptr;
    decltype(&::rig_close) close = nullptr;
    decltype(&::rig_cleanup) cleanup = nullptr;
    decltype(&::rigerror2) error = nullptr;
};

template <typename Function>
void find(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(::dlsym(library, name));
    if (function == nullptr) throw RadioError(std::string("hamlib has no ") + name);
}

// Loaded once, kept for the process.
const Hamlib& hamlib() {
    static const Hamlib loaded = [] {
        void* library = ::dlopen("libhamlib.so.4", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) throw RadioError(std::string("hamlib cannot be loaded: ") + ::dlerror());
        Hamlib functions;
        find(library, "rig_set_debug", functions.set_debug);
        find(library, "rig_init", functions.init);
        find(library, "rig_token_lookup", functions.token_lookup);
        find(library, "rig_set_conf", functions.set_conf);
        find(library, "rig_open", functions.open);
        find(library, "rig_set_mode", functions.set_mode);
        find(library, "rig_set_freq", functions.set_freq);
        find(library, "rig_get_freq", functions.get_freq);
        find(library, "rig_close", functions.close);
        find(library, "rig_cleanup", functions.cleanup);
        find(library, "rigerror2", functions.error);
        functions.set_debug(RIG_DEBUG_NONE);
        return functions;
    }();
    return loaded;
}

// hamlib's rigerror() gives its whole debug buffer; this is the one line.
std::string failure(const char* what, int status) {
    return std::string(what) + ": " + hamlib().error(status);
}

class HamlibRadio final : public Radio {
public:
    HamlibRadio(int model, std::string device) : model_(model), device_(std::move(device)) { open(); }
    ~HamlibRadio() override { close(); }
    HamlibRadio(const HamlibRadio&) = delete;
    HamlibRadio& operator=(const HamlibRadio&) = delete;

    std::string tune(const Tuning& tuning) override {
        // A radio switched off or a rigctld restarted since: open it again.
        if (rig_ == nullptr) open();
        const auto dial = static_cast<freq_t>(dial_hz(tuning.assigned_hz, tuning.sideband));
        const rmode_t mode = tuning.sideband == Sideband::usb ? RIG_MODE_USB : RIG_MODE_LSB;
        int status = lib_.set_mode(rig_, RIG_VFO_CURR, mode, RIG_PASSBAND_NOCHANGE);
        if (status == RIG_OK) status = lib_.set_freq(rig_, RIG_VFO_CURR, dial);
        if (status != RIG_OK) {
            close();
            throw RadioError(failure("the radio refused the setting", status));
        }
        freq_t read_back = 0;
        status = lib_.get_freq(rig_, RIG_VFO_CURR, &read_back);
        if (status != RIG_OK) {
            close();
            throw RadioError(failure("the radio's frequency could not be read back", status));
        }
        return "dial " + khz_text(std::llround(read_back)) + " kHz " + (mode == RIG_MODE_USB ? "USB" : "LSB");
    }

private:
    void open() {
        rig_ = lib_.init(static_cast<rig_model_t>(model_));
        if (rig_ == nullptr) throw RadioError("hamlib has no rig model " + std::to_string(model_));
        const int configured = lib_.set_conf(rig_, lib_.token_lookup(rig_, "rig_pathname"), device_.c_str());
        const int status = configured == RIG_OK ? lib_.open(rig_) : configured;
        if (status != RIG_OK) {
            lib_.cleanup(rig_);
            rig_ = nullptr;
            throw RadioError(failure(("cannot open the radio at " + device_).c_str(), status));
        }
    }

    void close() {
        if (rig_ == nullptr) return;
        lib_.close(rig_);
        lib_.cleanup(rig_);
        rig_ = nullptr;
    }

    const Hamlib& lib_ = hamlib();
    int model_;
    std::string device_;
    RIG* rig_ = nullptr;
};

}  // namespace

std::unique_ptr<Radio> open_hamlib_radio(int model, const std::string& device) {
    return std::make_unique<HamlibRadio>(model, device);
}

}  // namespace host
