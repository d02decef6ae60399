// The sideband a radio is tuned to: a fax station is received in upper
// sideband with the dial 1.9 kHz below its assigned frequency, or in lower
// sideband with the dial 1.9 kHz above it.
#pragma once

namespace host {

enum class Sideband { usb, lsb };

}  // namespace host
