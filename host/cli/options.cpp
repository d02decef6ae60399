/*
 * Turns the command line into an Options value, or throws a UsageError that tells the user what
 * was expected. parse_options walks the arguments once and gives each option's value to a small
 * parser of its own, which checks form and range before anything is stored. What depends on
 * several options waits until the loop is over: the combinations are checked first, then the
 * script is read, then the gaps are filled from the host's clock and working directory.
 * choose_display works on the finished Options, since an absent --display is settled by what else
 * was given.
 */
#include "host/cli/options.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <set>
#include <system_error>

#include "host/cli/in_quotes.h"
#include "host/cli/stream_signals.h"
#include "signals/detectors/phasing_meter.h"

namespace host {

namespace {

// Written by hand: the defaults, ranges and forms quoted here are not derived from the parsers
// below, so a change there needs one here. As a raw string it prints backslashes as they stand,
// and a closing parenthesis followed directly by a double quote would end it early.
constexpr std::string_view k_help = R"(Usage: velmoranth [machine options]

velmoranth receives radiofax charts on an emulated DOS PC. The program
itself takes no arguments, as on DOS; these options configure the PC that
it runs on.

  --display headless|window|terminal
                      headless: no window and no screen output; time is
                      virtual. window: the PC's monitor and keyboard in a
                      window, in real time; its own keys are F10 (the
                      screen as a PNG), F11 (full screen) and F12 (the
                      picture as a 1-bit PNG), written into --dir.
                      terminal: the screen drawn in this terminal.
                      Default: headless with a script, --dump or --decode;
                      otherwise the window where a graphical display is
                      reachable, the terminal where standard input and
                      output are one, headless elsewhere.
  --signal bits:FILE  each read of the game port (port 0x201) gives the
                      next byte of FILE, bit 7 the picture signal; 0x00
                      once FILE is used up. FILE is read as the run goes,
                      so a pipe or FIFO is taken as it is written. Without
                      --signal the port reads 0x00.
  --signal wav:FILE   a recording (WAV, FLAC, Ogg; 8,000 Hz or more; the
                      first channel), demodulated: the bit is set while
                      the tone is below the threshold (black); wav:- a WAV
                      on standard input, taken as it comes
  --signal raw:FILE[:RATE[:FORMAT]]
                      raw mono samples with no header, as rtl_fm or sox -t
                      raw write them; FILE - is standard input, taken as
                      it comes. RATE: samples a second, default 12000
                      (rtl_fm's and KiwiSDR's common rate); FORMAT: s16le
                      (the default), s16be, s32le, f32le or u8
  --signal audio[:DEVICE]
                      the sound card, captured live (see --list-devices)
  --signal serial:DEVICE[:cts|dsr|dcd|ri]
                      an interface that puts the demodulated level on a
                      serial port's modem-status line (default cts)
  --signal udp:[ADDRESS:]PORT[:RATE[:FORMAT]]
                      audio datagrams, as gqrx and SDR++ send them: mono,
                      ADDRESS 127.0.0.1 (give 0.0.0.0 to take them from
                      other machines), RATE 48000, FORMAT s16le unless
                      given; a gap is counted and filled with silence
  --signal kiwi:HOST[:PORT]:FREQUENCY_KHZ[:usb|lsb]
                      a KiwiSDR web receiver (PORT 8073), tuned to the
                      station's assigned frequency in kHz: USB (the
                      default) 1.9 kHz below it, LSB 1.9 kHz above
  --signal demo       a generated transmission of a test chart
  --threshold HZ      black below, white above (default 1900)
  --offset HZ|auto    the radio is tuned this far off: the tones arrive
                      HZ higher (negative: lower); auto (the default)
                      measures it from the signal, within 300 Hz, and
                      follows the radio as it drifts
  --invert            the bit is set for white, for equipment wired the
                      other way
  --ppm N|auto        the source's clock runs N parts per million fast;
                      auto measures it from the phasing lines, in every
                      display, once the program receives
  --lpm N|auto        the broadcast's lines per minute: 60, 90, 100, 120,
                      180 or 240; auto (the default) takes it from the
                      phasing lines. The program sees every broadcast at
                      its own 120: the source's clock is scaled for it
  --ioc N|auto        the broadcast's index of cooperation, 576 or 288;
                      auto (the default) takes it from the start signal
  --bilevel           the station's chart black and white at the
                      threshold, not grey
  --speed N|max       a recording plays N times real time, or as fast as
                      the host goes
  --decode RECORDING  receive every chart in RECORDING unattended,
                      headless, as fast as the host goes; - (or wav:-) a
                      WAV on standard input, raw:FILE[:RATE[:FORMAT]] raw
                      samples as for --signal, each chart written as soon
                      as it ends
  --out PATH.png      where --decode writes: PATH.png (the station's chart,
                      full width in grey), PATH.tif (the program's own
                      file) and PATH-receiver.png (its rows); further
                      charts PATH-2.png ... (PATH.tif or PATH name the
                      same files). No file is
                      replaced: a chart whose names are taken goes to the
                      next free number, and its line says so
  --overwrite         --out replaces files of its names instead, each
                      whole (never a link, a device or the recording)
  --autosave DIR      receive unattended and save each chart into DIR as
                      YYYYMMDD-HHMMSSZ.tif and .png (its start, UTC), with
                      --signal wav:, raw:, audio, udp:, kiwi: or demo, in
                      any display; never over a file. DIR is made if
                      missing (its parent must exist). The program's
                      own folder is then one of the run's, in TMPDIR:
                      --dir names where the window's F10 and F12 write
  --verbose           with --decode or --autosave: also print the program's
                      closing notice when the run ends (the results are
                      the chart lines)
  --events FILE|-     write what happens (armed, start, stop, saved, lost,
                      error, exit ...) as JSON lines to FILE (appended to)
                      or standard output; see docs/events.md
  --mqtt mqtt://[USER[:PASSWORD]@]HOST[:PORT]/TOPIC
                      publish the same events on TOPIC/events (port 1883
                      unless given) and the run's state, retained, on
                      TOPIC/status; connects again if the broker goes
                      away. USER without PASSWORD: the password from
                      VELMORANTH_MQTT_PASSWORD, out of sight of ps
  --list-devices      list the sound card's capture devices
  --next              list the coming broadcasts of the schedule, like a
                      departures board: UTC time, station, frequency, the
                      dial to set, lines a minute and IOC, contents
  --schedule FILE     the broadcast schedule: velmoranth's JSON or the
                      weather-fax plugin's WeatherFaxSchedules.xml; with
                      --autosave, a chart received in a listed broadcast
                      is saved as YYYYMMDD-HHMMZ_CALL_CONTENTS (--next
                      also finds schedule.json or WeatherFaxSchedules.xml
                      in ~/.config/velmoranth)
  --station NAME      the station listened to: its call sign or its name
  --now TIME          with --next, list from TIME (UTC, such as
                      2026-12-21T06:00Z) instead of the host's clock
  --recorded-at TIME  a recording's first sample was received at TIME
                      (UTC): its charts are named and its broadcasts
                      found by the recording's own time
  --rig MODEL:DEVICE  a minute before each broadcast of --station, set the
                      radio (hamlib's rig MODEL number, as rigctl --list
                      gives it, on DEVICE) to the frequency on the air and
                      the dial for its sideband
  --rigctld HOST:PORT the same through a rigctld
  --web [ADDRESS:]PORT
                      serve the station's web page: the chart as it
                      arrives, the status, the tuning spectrum, the next
                      broadcasts, a gallery of the --autosave folder and a
                      JSON API (read-only). On 127.0.0.1 unless ADDRESS is
                      given (0.0.0.0: every network); PORT 0 picks a free one
  --web-clients N     serve at most N connections at once (default 64);
                      one more is answered 503
  --keep DAYS         with --autosave, remove the charts older than DAYS,
                      oldest first, each with all its files
  --keep-size MB      with --autosave, remove the oldest charts while the
                      folder's charts take more than MB megabytes
  --script FILE       the keyboard script below, one command a line
                      (only newlines separate lines here; at most 16 MiB)
  --keys TEXT         the same script inline, lines separated by newlines
                      or ';' (type a ';' as \x3b)
  --dump DIR          when the run ends, write the machine's state into DIR
                      (made, and tried, before the run starts)
  --dir DIR           the emulated current directory: file names typed at
                      the program's prompt are taken relative to it
                      (default: the working directory)
  --dos-version N.M   the DOS version that the program is told (default
                      6.22); the minor part reads as DOS shows it, so 3.3
                      is 3.30
  --no-ansi           the console has no ANSI driver
  --rtc HH:MM:SS      the real-time clock's time of day at power-on; it
                      runs with virtual time (default: the host's local time)
  -h, --help          this text
  --version           the version of velmoranth

In the terminal (--display terminal)
  The screen is drawn in the terminal: text mode in its colours, the
  receiving screen in Braille dots at 4:3 with a status line below. Keys
  go to the program as on the PC: Ctrl-C is the program's Ctrl-C (the exit
  path), not a signal. The host key:
  Ctrl-\      Ctrl-Break

Virtual time and idle points
  The emulated PC's time moves only at idle points: moments at which the
  program waits, asking for a key when none is queued or spinning in a
  wait loop. At each idle point exactly one thing happens: the next script
  line, or one timer interrupt. Virtual time is the sum of the interrupts'
  periods (the timer's count, in cycles of its 1,193,182 Hz clock), so a
  run takes the same course on every host, as fast as the host can go.

Script
  wait N      let N timer interrupts happen, one at each idle point
              (N >= 0; wait 0 takes no idle point)
  keys TEXT   queue the characters of TEXT at once, as if typed. TEXT is
              everything after "keys ". Escapes: \r (Enter), \n, \t,
              \e (Esc), \\, \s (space), \0 (the first byte of a function
              or cursor key), \xHH; Ctrl-C is \x03
  break       Ctrl-Break
  dump DIR    write the dump into DIR now, and run on
  Blank lines and lines starting with # are ignored. A keys, break or dump
  line takes one idle point. When the script is used up the program runs
  on while keys are queued, and is stopped at its next idle point with none.

Dump (DIR is created if missing)
  state.bin     the program's state record, 50 bytes
  picture.bin   the picture buffer, 64,522 bytes
  vram.bin      graphics planes 0, 1, 2, 3, 65,536 bytes each
  text.bin      text memory B800:0000, 25 rows of 80 character-and-
                attribute cells, 4,000 bytes
  machine.json  how the run ended, the timer and interrupt controller, the
                timer vector, the adapter's registers, the cursor, the
                clocks and the open files
  screen.png    what the monitor shows

Exit status
  The program's exit code when it ends, 0 when the script ran out, 2 when
  the command line is bad or a file or directory it names cannot be used
  (nothing is started), 3 when a dump could not be written.

Example
  velmoranth --signal bits:chart.bits --keys 'keys \r;keys g;wait 50000;dump out'
)";

// A decimal number of 1 to `max_digits` digits, at most `max`.
std::optional<unsigned> parse_decimal(std::string_view digits, std::size_t max_digits,
                                      unsigned max) {
    // The length is checked before the conversion, so the number cannot overflow: the callers
    // allow two or three digits, far below what an unsigned holds. That is why the result of
    // from_chars needs no test of its own.
    if (digits.empty() || digits.size() > max_digits) return std::nullopt;
    // from_chars stops at the first character that is no digit and keeps what it has, so without
    // this test "22x" would pass as 22.
    if (digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    unsigned value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (value > max) return std::nullopt;
    return value;
}

// "6.22" gives 6 and 22. Text without a dot leaves both parts empty and is refused, as are "6."
// for its empty minor part and "6.22.1", whose minor part "22.1" is too long. Nothing is written
// to `dos` until both parts are known to be good.
void parse_dos_version(std::string_view text, pc::DosConfig& dos) {
    const std::size_t dot = text.find('.');
    const auto major =
        dot == std::string_view::npos ? std::nullopt : parse_decimal(text.substr(0, dot), 3, 255);
    const std::string_view minor_text =
        dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
    const auto minor = parse_decimal(minor_text, 2, 99);
    if (!major || !minor) {
        throw UsageError("--dos-version: expected N.M (for example 6.22), not " + in_quotes(text));
    }
    dos.version_major = static_cast<std::uint8_t>(*major);
    // DOS shows its minor version in hundredths: "3.3" is 3.30.
    dos.version_minor = static_cast<std::uint8_t>(minor_text.size() == 1 ? *minor * 10 : *minor);
}

// Returns the seconds since midnight, from 0 to 86,399: "01:02:03" is 3600 + 120 + 3 = 3723. A
// field may have one digit, so "6:5:0" is taken too.
std::uint32_t parse_rtc(std::string_view text) {
    std::optional<unsigned> parts[3];
    const unsigned limits[3] = {23, 59, 59};
    std::size_t start = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        // The third field runs to the end of the text instead of to a colon. In "1:2:3:4" it is
        // therefore "3:4", which parse_decimal refuses, so nothing after the seconds is silently
        // dropped.
        const std::size_t colon = i < 2 ? text.find(':', start) : text.size();
        // With a colon missing, as in "12:30", the remaining parts stay empty and the test after
        // the loop refuses the text.
        if (colon == std::string_view::npos) break;
        parts[i] = parse_decimal(text.substr(start, colon - start), 2, limits[i]);
        start = colon + 1;
    }
    if (!parts[0] || !parts[1] || !parts[2]) {
        throw UsageError("--rtc: expected a time of day HH:MM:SS, not " + in_quotes(text));
    }
    return *parts[0] * 3600 + *parts[1] * 60 + *parts[2];
}

std::uint32_t host_seconds_of_day() {
    const std::time_t now = std::time(nullptr);
    // localtime_r fills this caller's own structure, where localtime would return one shared by
    // the whole process.
    std::tm local{};
    localtime_r(&now, &local);
    return static_cast<std::uint32_t>(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec);
}

std::filesystem::path parse_dir(std::string_view text) {
    const std::filesystem::path dir(text);
    std::error_code error;
    // With an error code passed in, is_directory does not throw: a path that cannot be examined
    // counts as no directory and gets the same message as a missing one.
    if (text.empty() || !std::filesystem::is_directory(dir, error)) {
        throw UsageError("--dir: no such directory " + in_quotes(text));
    }
    // Made absolute so that the result keeps its meaning whatever the process's working directory
    // is later. This can fail for a relative path when the working directory itself cannot be
    // found.
    std::filesystem::path absolute = std::filesystem::absolute(dir, error);
    if (error) throw UsageError("--dir: " + in_quotes(text) + ": " + error.message());
    return absolute;
}

// The process's working directory, which may have been removed since the
// process started in it.
std::filesystem::path working_directory() {
    std::error_code error;
    // The overload with an error code keeps the failure out of filesystem_error, so that the user
    // reads a usage message with a remedy in it.
    std::filesystem::path working = std::filesystem::current_path(error);
    if (error) {
        throw UsageError("the working directory is gone (" + error.message() +
                         "): start in one that exists, or give --dir DIR");
    }
    return working;
}

// The names match in lower case only. An empty name gives nullopt too, so a serial device followed
// by a bare colon is refused and does not fall back to the default line.
std::optional<ModemLine> modem_line_named(std::string_view name) {
    if (name == "cts") return ModemLine::cts;
    if (name == "dsr") return ModemLine::dsr;
    if (name == "dcd") return ModemLine::dcd;
    if (name == "ri") return ModemLine::ri;
    return std::nullopt;
}

// The forms as the refusal in parse_signal lists them. A new kind of signal has to be added here,
// in parse_signal and in the help text.
constexpr std::string_view k_signal_forms =
    "bits:FILE, wav:FILE, raw:FILE[:RATE[:FORMAT]], audio[:DEVICE], "
    "serial:DEVICE[:cts|dsr|dcd|ri], udp:[ADDRESS:]PORT[:RATE[:FORMAT]], "
    "kiwi:HOST[:PORT]:FREQUENCY_KHZ[:usb|lsb] or demo";

// Splits at the first colon only, so a file name may contain colons: "wav:a:b.wav" is kind "wav"
// with target "a:b.wav". Without a colon the whole text is the kind and `rest` is empty, which is
// why some branches test `colon` to tell "audio" from "audio:".
SignalChoice parse_signal(std::string_view text) {
    const std::size_t colon = text.find(':');
    const std::string_view kind = text.substr(0, colon);
    const std::string_view rest =
        colon == std::string_view::npos ? std::string_view{} : text.substr(colon + 1);
    SignalChoice signal;
    // demo takes nothing after it: "demo:" fails this test and ends at the refusal below.
    if (kind == "demo" && colon == std::string_view::npos) {
        signal.kind = SignalChoice::Kind::demo;
        return signal;
    }
    if (kind == "audio") {
        // "audio" alone leaves the target empty, and "audio:hw:1" makes it "hw:1". A colon with
        // nothing after it is refused here, as it would otherwise look the same as no device
        // given.
        if (colon != std::string_view::npos && rest.empty()) {
            throw UsageError("--signal audio: needs a device name after ':', or none at all");
        }
        signal.kind = SignalChoice::Kind::audio;
        signal.target = rest;
        return signal;
    }
    // These three are passed on even when `rest` is empty, so it is for their own parsers to say
    // which part is missing.
    if (colon != std::string_view::npos && kind == "raw") return parse_raw_signal("--signal raw", rest);
    if (colon != std::string_view::npos && kind == "udp") return parse_udp_signal(rest);
    if (colon != std::string_view::npos && kind == "kiwi") return parse_kiwi_signal(rest);
    if (!rest.empty() && (kind == "bits" || kind == "wav")) {
        signal.kind = kind == "bits" ? SignalChoice::Kind::bits : SignalChoice::Kind::wav;
        signal.target = rest;
        return signal;
    }
    if (!rest.empty() && kind == "serial") {
        signal.kind = SignalChoice::Kind::serial;
        std::string_view device = rest;
        // The line's name is split off at the last colon: "/dev/ttyS0:dsr" gives the device
        // "/dev/ttyS0" and the line dsr. A device whose own name has a colon therefore needs its
        // line spelled out, since "a:b" is refused for the unknown line "b" while "a:b:cts" works.
        // With no colon at all, `signal.line` keeps its default.
        const std::size_t last = rest.rfind(':');
        if (last != std::string_view::npos) {
            const auto line = modem_line_named(rest.substr(last + 1));
            if (!line) {
                throw UsageError("--signal serial: the line is cts, dsr, dcd or ri, not " +
                                 in_quotes(rest.substr(last + 1)));
            }
            signal.line = *line;
            device = rest.substr(0, last);
        }
        // Catches "serial::cts", where `rest` is not empty but nothing stands before the line's
        // name.
        if (device.empty()) throw UsageError("--signal serial: needs a device");
        signal.target = device;
        return signal;
    }
    // Reached by unknown kinds, and by known ones whose colon or target is missing, such as "bits"
    // or "wav:".
    throw UsageError("--signal: expected " + std::string(k_signal_forms) + ", not " +
                     in_quotes(text));
}

// A decimal number with an optional sign and fraction, within [min, max].
std::optional<double> parse_number(std::string_view text, double min, double max) {
    if (text.empty() || text.size() > 32) return std::nullopt;
    // from_chars would also read "inf", "nan" and exponents such as "1e3"; limiting the characters
    // first keeps these out.
    if (text.find_first_not_of("+-.0123456789") != std::string_view::npos) return std::nullopt;
    // from_chars accepts a leading minus but not a plus, so the plus is taken off here. A lone "+"
    // is then empty text, which from_chars reports as an error.
    if (text.front() == '+') text.remove_prefix(1);
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must have been used: "1.2.3" converts as 1.2 and stops at the second dot, and
    // is refused for what is left over.
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    // Both bounds are inclusive. Put as a negated test, it also refuses a value that compares
    // false with everything, as a NaN does.
    if (!(value >= min && value <= max)) return std::nullopt;
    return value;
}

// The value may have a fraction, such as 1900.5, but the message prints the bounds cut to whole
// numbers, so callers should pass whole bounds.
double parse_hz(std::string_view option, std::string_view text, double min, double max) {
    const auto value = parse_number(text, min, max);
    if (!value) {
        throw UsageError(std::string(option) + ": expected a frequency in Hz from " +
                         std::to_string(static_cast<int>(min)) + " to " +
                         std::to_string(static_cast<int>(max)) + ", not " + in_quotes(text));
    }
    return *value;
}

// An empty result means automatic here, not a failure as it does in parse_number; a bad rate
// throws. The rates are compared as text, so "120" is taken but "0120" and "120.0" are not.
std::optional<std::uint32_t> parse_lpm(std::string_view text) {
    if (text == "auto") return std::nullopt;
    for (const std::uint32_t rate : signals::k_standard_lines_per_minute) {
        if (text == std::to_string(rate)) return rate;
    }
    // The rates in this message are typed out and do not follow k_standard_lines_per_minute if
    // that list changes.
    throw UsageError("--lpm: expected auto, 60, 90, 100, 120, 180 or 240, not " + in_quotes(text));
}

// Follows parse_lpm: empty stands for automatic, and anything but the two exact numbers throws.
std::optional<std::uint32_t> parse_ioc(std::string_view text) {
    if (text == "auto") return std::nullopt;
    if (text == "576") return 576;
    if (text == "288") return 288;
    throw UsageError("--ioc: expected auto, 576 or 288, not " + in_quotes(text));
}

ClockCorrection parse_ppm(std::string_view text) {
    if (text == "auto") return {ClockCorrection::Mode::automatic, 0};
    constexpr double k_limit_ppm = 10'000;  // 1 %: beyond it no clock is merely off
    const auto ppm = parse_number(text, -k_limit_ppm, k_limit_ppm);
    if (!ppm) {
        throw UsageError("--ppm: expected auto or parts per million from -10000 to 10000, not " +
                         in_quotes(text));
    }
    // The fixed correction is kept as a whole number of thousandths of a part per million:
    // "12.3456" becomes 12345.6 and is rounded to 12346, and "-0.5" becomes -500. At the limit
    // this is 10,000,000 either way.
    return {ClockCorrection::Mode::fixed, std::llround(*ppm * 1000.0)};
}

void parse_speed(std::string_view text, Options& options) {
    if (text == "max") {
        // speed_max is a flag of its own; options.speed keeps its default beside it, so a reader
        // of the options has to look at the flag as well.
        options.speed_max = true;
        return;
    }
    // The lower bound keeps zero and negative factors out, with which a recording would never move
    // forward.
    const auto speed = parse_number(text, 0.01, 10'000);
    if (!speed) throw UsageError("--speed: expected max or a factor from 0.01 to 10000, not " + in_quotes(text));
    options.speed = *speed;
}

// There is no word for the automatic choice: leaving the option out keeps options.display empty,
// and choose_display then decides.
Display parse_display(std::string_view text) {
    if (text == "headless") return Display::headless;
    if (text == "window") return Display::window;
    if (text == "terminal") return Display::terminal;
    throw UsageError("--display: expected headless, window or terminal, not " + in_quotes(text));
}

// Tests only that there is some text. Whether the path exists is not asked here, and forms that
// are no plain path, such as "-" for --decode, pass through unchanged.
std::filesystem::path parse_path(std::string_view option, std::string_view text) {
    if (text.empty()) throw UsageError(std::string(option) + " needs a path");
    return std::filesystem::path(text);
}

// The options that only make sense together, checked once all are read.
void check_combinations(const Options& options, const std::set<std::string_view>& seen) {
    // Asks whether an option was typed, which its value cannot tell: "--threshold 1900" leaves the
    // same number as the default that the help text gives.
    const auto given = [&seen](std::string_view option) { return seen.contains(option); };
    const SignalChoice& signal = options.signal;
    if (options.decode_recording) {
        if (!options.decode_out) throw UsageError("--decode needs --out PATH.tif");
        // --decode supplies the signal, the pace and the key presses itself, so an option that
        // sets one of these would be contradicted or ignored. Refusing it by name tells the user
        // which one to drop.
        for (const std::string_view other :
             {"--signal", "--script", "--keys", "--autosave", "--speed", "--dump", "--dir"}) {
            if (given(other)) {
                throw UsageError("--decode reads its own recording and plays the operator; " +
                                 std::string(other) + " cannot be given with it");
            }
        }
        // "--display headless" is allowed, as it asks for what choose_display picks for --decode
        // anyway.
        if (options.display && *options.display != Display::headless) {
            throw UsageError("--decode runs headless");
        }
        // The result is dropped: the call is made for its check alone, so that a badly written
        // recording is refused before a run begins.
        parse_decode_recording(options.decode_recording->string());
    } else if (options.decode_out) {
        throw UsageError("--out names the files that --decode writes; give --decode too");
    }
    // Testing decode_out is enough to cover --decode as well, because --out without --decode has
    // already been refused above.
    if (options.overwrite && !options.decode_out) {
        throw UsageError("--overwrite lets --decode's --out replace files; --autosave never does");
    }

    // With --decode the signal is still the default choice, as --signal is refused beside it, so
    // the recording has to be counted separately.
    const bool demodulated = options.decode_recording || signal.demodulated();
    for (const std::string_view option :
         {"--threshold", "--offset", "--ppm", "--lpm", "--ioc", "--bilevel"}) {
        // Refused instead of ignored: with "--signal bits:FILE --lpm 60", say, there is no tone to
        // which the rate could apply, and the user would not learn that it had no effect.
        if (given(option) && !demodulated) {
            throw UsageError(std::string(option) +
                             " acts on a demodulated signal: --signal wav:, raw:, audio, udp:, kiwi: or demo, or --decode");
        }
    }
    // Kept out of the loop above because a serial line, though not demodulated here, carries a
    // level that can be turned over as well.
    if (given("--invert") && !demodulated && signal.kind != SignalChoice::Kind::serial) {
        throw UsageError("--invert acts on a demodulated signal or serial:, or --decode");
    }
    // A live source delivers at its own pace, so a factor makes sense just for the kinds whose
    // samples can be had ahead of time. --decode with --speed has been refused further up.
    if (given("--speed") && signal.kind != SignalChoice::Kind::wav &&
        signal.kind != SignalChoice::Kind::raw && signal.kind != SignalChoice::Kind::demo) {
        throw UsageError("--speed sets the pace of a recording: --signal wav:, raw: or demo");
    }
    // The stop signal that ends a chart is heard in the demodulated tone.
    if (options.autosave_dir && !signal.demodulated()) {
        throw UsageError(
            "--autosave listens for the charts of a demodulated signal: --signal wav:, raw:, audio, "
            "udp:, kiwi: or demo");
    }
    if (options.verbose && !options.decode_recording && !options.autosave_dir) {
        throw UsageError("--verbose tells more of an unattended run: give it with --decode or --autosave");
    }
    // Only an explicit window or terminal clashes. With no --display given, script_given makes
    // choose_display return headless.
    if (options.script_given && options.display && *options.display != Display::headless) {
        throw UsageError("a keyboard script runs headless, in virtual time: --display headless");
    }
}

// A script is read whole before the run; a longer one than this is no
// keyboard script (an endless device, a file given by mistake).
constexpr std::size_t k_script_limit_bytes = std::size_t{16} << 20;

// The file's text, up to the limit: a file, a pipe or a device alike.
std::string read_script_text(const std::filesystem::path& path) {
    const std::string name = in_quotes(path.string());
    // O_CLOEXEC keeps the descriptor from being inherited by a program that this process may
    // start. Opening a FIFO waits here until something opens it for writing.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw UsageError("cannot open script file " + name + ": " + std::strerror(errno));
    // Closes the descriptor on every way out of the function, the throws included, so no return or
    // throw below has to do it.
    struct Closing {
        int fd;
        ~Closing() { ::close(fd); }
    } const closing{fd};
    struct stat status {};
    // A directory can be opened for reading, and it is the first read that would fail; asking now
    // gives a plainer message.
    if (::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
        throw UsageError("cannot open script file " + name + ": it is a directory");
    }
    const std::string too_long = "script file " + name + " is longer than 16 MiB";
    // A regular file that is too long is refused before any of it is read. Pipes and devices have
    // no useful size and are left to the check in the loop. If fstat failed, `status` is still
    // zeroed, so the file does not count as regular and is simply read.
    if (S_ISREG(status.st_mode) && static_cast<std::uint64_t>(status.st_size) > k_script_limit_bytes) {
        throw UsageError(too_long);
    }
    std::string text;
    if (S_ISREG(status.st_mode)) text.reserve(static_cast<std::size_t>(status.st_size));
    char block[65536];
    for (;;) {
        const ssize_t got = ::read(fd, block, sizeof block);
        // A signal arriving during the read is no error: nothing was transferred, and the read is
        // tried again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw UsageError("cannot read script file " + name + ": " + std::strerror(errno));
        // Zero bytes mean the end of the input, and this is the one way out that returns text. An
        // empty file gives an empty script text.
        if (got == 0) return text;
        // Tested before the append, so `text` never grows past the limit, while exactly 16,777,216
        // bytes still pass. It is needed for regular files too, since one may grow while it is
        // read or report a size smaller than its content.
        if (text.size() + static_cast<std::size_t>(got) > k_script_limit_bytes) throw UsageError(too_long);
        text.append(block, static_cast<std::size_t>(got));
    }
}

Script read_script_file(const std::filesystem::path& path) {
    // Outside the try block because its failures are already UsageErrors; only the script's own
    // syntax errors need rewording below.
    std::string text = read_script_text(path);
    try {
        // Newlines alone separate the lines of a file, so a ';' in it is an ordinary character to
        // type, unlike in --keys.
        return Script(std::move(text), LineBreaks::newlines);
    } catch (const ScriptError& malformed) {
        // what() follows the file's name with just a space between, so the wording of a
        // ScriptError has to read on from there.
        throw UsageError("script " + in_quotes(path.string()) + " " + malformed.what());
    }
}

Script parse_keys(std::string_view text) {
    try {
        // Here ';' ends a line as well, which lets a whole script fit in one shell argument: "keys
        // g;wait 5" is two lines. A ';' to be typed is written \x3b.
        return parse_script(text, LineBreaks::newlines_and_semicolons);
    } catch (const ScriptError& error) {
        throw UsageError(std::string("--keys ") + error.what());
    }
}

}  // namespace

std::string_view help_text() { return k_help; }

// The three literals are joined at compile time, so VELMORANTH_VERSION has to be defined as a
// quoted string; a bare number would not compile.
std::string_view version_text() { return "velmoranth " VELMORANTH_VERSION "\n"; }

// The order is the rule: an explicit --display wins, then the options that imply an unattended
// run, then what the environment offers. A script with a window cannot arrive here from
// parse_options, as check_combinations refuses the pair.
Display choose_display(const Options& options) {
    if (options.display) return *options.display;
    if (options.script_given || options.dump_dir || options.decode_recording) {
        return Display::headless;
    }
    const auto set = [](const char* name) {
        const char* value = std::getenv(name);
        // A variable that is set but empty counts as not set, so "DISPLAY=" in front of the
        // command turns the window off.
        return value != nullptr && *value != '\0';
    };
    // Only the variables are looked at; no connection to the display is tried, so a stale value
    // still chooses the window.
    if (set("DISPLAY") || set("WAYLAND_DISPLAY")) return Display::window;
    // Both ends are needed, input for the keys and output for the drawing. With either one
    // redirected to a file or a pipe, the run is headless.
    if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) return Display::terminal;
    return Display::headless;
}

// `args` must not hold the program's own name, since the loop refuses whatever does not start with
// "--". The result is one of three: a request for help or the version comes back before any option
// is parsed, and everything else is full Options or a UsageError.
std::variant<Options, HelpRequested, VersionRequested> parse_options(
    std::span<const std::string_view> args) {
    // Looks through all the arguments without regard to their place, so help is given even when
    // the rest of the line is wrong, and also when "--help" stands where an option's value would.
    const auto asked = [args](std::initializer_list<std::string_view> names) {
        return std::any_of(args.begin(), args.end(), [names](std::string_view arg) {
            return std::find(names.begin(), names.end(), arg) != names.end();
        });
    };
    // Help goes before the version when both are asked for. "-h" has to be caught here, because
    // the loop below takes no single dash.
    if (asked({"--help", "-h"})) return HelpRequested{};
    if (asked({"--version"})) return VersionRequested{};

    Options options;
    // These four are held back until the loop is done, so that the order of the options does not
    // matter and the host is asked for its time and directory only if the user gave none.
    std::optional<std::uint32_t> rtc;
    std::optional<std::filesystem::path> dir;
    std::optional<std::filesystem::path> script_file;
    std::optional<std::string_view> keys;
    std::set<std::string_view> seen;

    for (std::size_t at = 0; at < args.size(); ++at) {
        const std::string_view option = args[at];
        if (!option.starts_with("--")) {
            throw UsageError(
                "unexpected argument " + in_quotes(option) +
                ": the program takes none, the options are the machine's (see --help)");
        }
        // insert reports whether the name was new, so any repeated option is refused, even a plain
        // flag, and no later value quietly replaces an earlier one. Names alone are recorded:
        // values are skipped by value() and may repeat freely.
        if (!seen.insert(option).second) throw UsageError(in_quotes(option) + " is given twice");
        if (option == "--no-ansi") {
            options.machine.dos.ansi_installed = false;
            continue;
        }
        if (option == "--invert") {
            options.demodulation.invert = true;
            continue;
        }
        if (option == "--overwrite") {
            options.overwrite = true;
            continue;
        }
        if (option == "--bilevel") {
            options.bilevel = true;
            continue;
        }
        if (option == "--list-devices") {
            options.list_devices = true;
            continue;
        }
        if (option == "--verbose") {
            options.verbose = true;
            continue;
        }
        // Each call moves `at` on by one, so an option must call this once, and a flag not at all.
        // The next argument is taken whatever it looks like, which lets "--offset -50" through as
        // a negative number.
        const auto value = [&]() -> std::string_view {
            if (at + 1 == args.size()) throw UsageError(std::string(option) + " needs a value");
            return args[++at];
        };
        // Passes the callable, not a value, so that an argument is used up just for an option that
        // this function recognises. On true the option is dealt with; on false the chain below
        // tries it.
        if (parse_station_option(option, value, options.station)) continue;
        if (option == "--display") {
            options.display = parse_display(value());
        } else if (option == "--signal") {
            const std::string_view given = value();
            options.signal = parse_signal(given);
            // Set after the assignment, which replaces the whole SignalChoice and would wipe out
            // an earlier value.
            options.signal.as_given = given;
        } else if (option == "--threshold") {
            options.demodulation.threshold_hz = parse_hz(option, value(), 1000, 2800);
        } else if (option == "--offset") {
            const std::string_view text = value();
            // "auto" turns following on with the offset at 0. A number turns it off and fixes the
            // offset, so "--offset 0" is not the default: it holds the offset at zero.
            options.demodulation.follow_offset = text == "auto";
            options.demodulation.offset_hz =
                options.demodulation.follow_offset ? 0.0 : parse_hz(option, text, -1000, 1000);
        } else if (option == "--ppm") {
            options.clock_correction = parse_ppm(value());
        } else if (option == "--lpm") {
            options.lines_per_minute = parse_lpm(value());
        } else if (option == "--ioc") {
            options.ioc = parse_ioc(value());
        } else if (option == "--speed") {
            parse_speed(value(), options);
        } else if (option == "--decode") {
            options.decode_recording = parse_path(option, value());
        } else if (option == "--out") {
            options.decode_out = parse_path(option, value());
        } else if (option == "--autosave") {
            options.autosave_dir = parse_path(option, value());
        } else if (option == "--events") {
            const std::string_view target = value();
            if (target.empty()) throw UsageError("--events needs a file, or - for standard output");
            options.events_target = target;
        } else if (option == "--mqtt") {
            options.mqtt_url = value();
        } else if (option == "--script") {
            // Only the name is kept for now; the file is opened after the combinations have been
            // checked.
            script_file = std::filesystem::path(value());
        } else if (option == "--keys") {
            keys = value();
        } else if (option == "--dump") {
            const std::string_view dump = value();
            if (dump.empty()) throw UsageError("--dump needs a directory");
            // Nothing is created here: the directory's name is stored, and options that clash with
            // --dump can still stop the run.
            options.dump_dir = std::filesystem::path(dump);
        } else if (option == "--dir") {
            dir = parse_dir(value());
        } else if (option == "--dos-version") {
            parse_dos_version(value(), options.machine.dos);
        } else if (option == "--rtc") {
            rtc = parse_rtc(value());
        } else {
            // Reached when neither parse_station_option nor a branch above knows the name. A
            // spelling such as "--speed=2" ends here too, since values are separate arguments.
            throw UsageError("unknown option " + in_quotes(option) + " (see --help)");
        }
    }

    if (script_file && keys) throw UsageError("--script and --keys cannot both be given");
    // Has to be set before check_combinations, which reads it to refuse a script together with a
    // window or terminal.
    options.script_given = script_file || keys;
    // Both checks come before the script is read, so a bad combination is reported without opening
    // the file, or waiting on it if it is a pipe.
    check_combinations(options, seen);
    check_station_options(options, seen);
    if (script_file) options.script = read_script_file(*script_file);
    if (keys) options.script = parse_keys(*keys);
    // Tests whether --rtc was given, not its value, so 00:00:00 is midnight and is not replaced by
    // the host's time.
    options.machine.rtc_start_seconds = rtc ? *rtc : host_seconds_of_day();
    // The host's working directory is asked for only without --dir, so a run that names an
    // absolute directory can start even where the working directory has been removed.
    options.machine.dos.current_directory = dir ? *dir : working_directory();
    return options;
}

}  // namespace host
