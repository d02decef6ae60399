// The runner's command line. The program itself takes no arguments (it is
// a DOS program); these options configure the emulated PC it runs on, the
// signal that reaches its game port and the front end that shows it.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

#include "host/cli/script.h"
#include "host/cli/station_options.h"
#include "host/schedule/sideband.h"
#include "platform/pc/machine.h"
#include "signals/dsp/demodulation.h"
#include "signals/sources/sample_format.h"

namespace host {

// The runner's own exit statuses; otherwise it exits with the program's
// exit code, or 0 when the script ran out.
inline constexpr int k_exit_not_started = 2;  // bad command line, nothing run
inline constexpr int k_exit_dump_failed = 3;  // the program ran, a dump could not be written

// What is wrong with the command line, in one line.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class Display { headless, window, terminal };

// A serial port's modem-status input that carries the picture level.
enum class ModemLine { cts, dsr, dcd, ri };

// --signal: where the game port's picture bit comes from.
struct SignalChoice {
    enum class Kind { none, bits, wav, raw, audio, serial, udp, kiwi, demo };
    Kind kind = Kind::none;
    // bits, wav, raw: the file ("-": standard input); audio, serial: the
    // device (audio: empty = default); udp: the address listened on; kiwi:
    // the web receiver's host.
    std::string target;
    ModemLine line = ModemLine::cts;  // serial
    std::uint32_t rate_hz = 0;        // raw, udp: samples a second
    signals::SampleFormat format = signals::SampleFormat::s16le;  // raw, udp
    std::uint16_t port = 0;           // udp, kiwi
    double frequency_khz = 0.0;       // kiwi: the station's assigned frequency
    Sideband sideband = Sideband::usb;  // kiwi
    std::string as_given;  // as the command line gave it: "wav:noon.wav"; empty without --signal
    // A source demodulated from audio, which --threshold, --offset and --ppm act on.
    bool demodulated() const {
        return kind != Kind::none && kind != Kind::bits && kind != Kind::serial;
    }
    // Keeps its own time: the samples come as the sender sends them.
    bool live() const {
        return kind == Kind::audio || kind == Kind::serial || kind == Kind::udp || kind == Kind::kiwi;
    }
};

// --ppm: the source's clock correction.
struct ClockCorrection {
    enum class Mode { off, fixed, automatic };
    Mode mode = Mode::off;
    std::int64_t ppb = 0;  // fixed: parts per billion, from --ppm N (ppm, may have decimals)
};

struct Options {
    pc::MachineConfig machine;
    // Unset: chosen at start from what the host has (a graphical display,
    // a terminal); a script, --dump or --decode make it headless.
    std::optional<Display> display;
    SignalChoice signal;
    signals::DemodulatorSettings demodulation;  // --threshold, --offset, --invert
    ClockCorrection clock_correction;
    // --lpm N and --ioc N: the broadcast's line rate and index of
    // cooperation; unset (auto): heard from its phasing and start signal.
    std::optional<std::uint32_t> lines_per_minute;
    std::optional<std::uint32_t> ioc;
    bool bilevel = false;  // --bilevel: the station's chart in black and white
    // --speed N: a recording's clock runs N times real time; max: as fast as
    // the host goes. Unset: real time.
    std::optional<double> speed;
    bool speed_max = false;
    Script script;
    bool script_given = false;  // --script or --keys
    std::optional<std::filesystem::path> dump_dir;
    std::optional<std::filesystem::path> decode_recording;  // --decode RECORDING
    std::optional<std::filesystem::path> decode_out;        // --out PATH.tif
    bool overwrite = false;  // --overwrite: --out replaces files of its names
    std::optional<std::filesystem::path> autosave_dir;      // --autosave DIR
    std::optional<std::string> events_target;               // --events FILE|-
    std::optional<std::string> mqtt_url;                    // --mqtt mqtt://HOST[:PORT]/TOPIC
    StationOptions station;  // --next, --schedule, --station, --now
    bool list_devices = false;
    bool verbose = false;  // --verbose
};

// The program's closing notice is printed when a run ends, except in an
// unattended run without --verbose: there the results are the chart lines.
inline bool closing_notice_wanted(const Options& options) {
    return !(options.decode_recording || options.autosave_dir) || options.verbose;
}

struct HelpRequested {};     // --help, -h
struct VersionRequested {};  // --version

// `args` without the program name. Reads and parses the script file; the
// real-time clock defaults to the host's local time of day and the
// emulated current directory to the process's. Throws UsageError.
std::variant<Options, HelpRequested, VersionRequested> parse_options(
    std::span<const std::string_view> args);

// The display that the host has, for a run that did not name one: the
// window where a graphical display is reachable, the terminal where
// standard input and output are one, headless otherwise.
Display choose_display(const Options& options);

std::string_view help_text();
std::string_view version_text();  // one line

}  // namespace host
