// The forms of a signal that carry audio from another program or machine:
// raw samples from a file or a pipe, audio datagrams, a KiwiSDR web
// receiver. Each throws UsageError, naming `option` ("--signal raw",
// "--decode raw"), when its parts are wrong.
#pragma once

#include <string_view>

#include "host/cli/options.h"

namespace host {

// FILE[:RATE[:FORMAT]], FILE "-" for standard input; RATE 12,000 and
// FORMAT s16le unless given. FILE is up to the first ':'.
SignalChoice parse_raw_signal(std::string_view option, std::string_view text);

// [ADDRESS:]PORT[:RATE[:FORMAT]]: ADDRESS 127.0.0.1, RATE 48,000 and
// FORMAT s16le unless given.
SignalChoice parse_udp_signal(std::string_view text);

// HOST[:PORT]:FREQUENCY_KHZ[:usb|lsb]: PORT 8073 and usb unless given;
// HOST may be an IPv6 address in brackets.
SignalChoice parse_kiwi_signal(std::string_view text);

// What --decode names: "-" or "wav:-" (a recording on standard input),
// "raw:FILE[:RATE[:FORMAT]]", "wav:FILE", or else a recording's path.
SignalChoice parse_decode_recording(std::string_view text);

}  // namespace host
