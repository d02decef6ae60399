// What the station tunes for a broadcast: a radio through hamlib (a rig
// on a serial port, or one that rigctld serves), or a web receiver.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "host/schedule/schedule.h"

namespace host {

// A radio that cannot be reached or refused a setting, in one line.
class RadioError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A station's assigned frequency and sideband: the radio puts its dial
// where the fax tones come out right (see dial_hz).
struct Tuning {
    std::int64_t assigned_hz = 0;
    Sideband sideband = Sideband::usb;
    bool operator==(const Tuning&) const = default;
};

class Radio {
public:
    virtual ~Radio() = default;
    // Sets the radio for `tuning` and says, in a few words, what it now
    // reports ("dial 8038.1 kHz USB"). May block for the radio's answer.
    // Throws RadioError.
    virtual std::string tune(const Tuning& tuning) = 0;
};

// hamlib's rig `model` (as `rigctl --list` numbers them) on `device`, a
// serial device, or HOST:PORT for rigctld's client (k_rigctld_model).
// Opened at once; throws RadioError where it cannot be.
std::unique_ptr<Radio> open_hamlib_radio(int model, const std::string& device);

}  // namespace host
