/*
 * Turns the command line's text for a raw, UDP, KiwiSDR or recorded signal into a filled
 * SignalChoice. The raw, UDP and KiwiSDR parsers split their text at the colons, start from
 * defaults and overwrite them with the parts that were given. The shared helpers check numbers,
 * ranges and format names and throw UsageError, so a malformed part ends the parse instead of
 * falling back to a default. Nothing is opened or connected here.
 */
#include "host/cli/stream_signals.h"

#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include "host/cli/in_quotes.h"
#include "signals/sources/raw_stream.h"
#include "signals/sources/recording_stream.h"

namespace host {

namespace {

constexpr std::uint32_t k_udp_default_rate_hz = 48'000;
constexpr std::uint16_t k_kiwi_default_port = 8073;
// The highest frequency a KiwiSDR tunes (32 MHz on the widest).
constexpr double k_kiwi_max_khz = 32'000.0;

// The parts are views into `text`, which must outlive them. There is one part more than there are
// colons, so parts[0] can be read without a check: "a::b" gives "a", "" and "b", and empty text
// gives one empty part.
std::vector<std::string_view> parts_of(std::string_view text) {
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t colon = text.find(':');
        parts.push_back(text.substr(0, colon));
        if (colon == std::string_view::npos) return parts;
        text.remove_prefix(colon + 1);
    }
}

// Takes digits only, and the whole text: a sign, a space, empty text or an overflow gives nullopt.
// For a 32-bit T, "007" is 7, while from_chars reports "4294967296" as out of range.
template <typename T>
std::optional<T> whole_number(std::string_view text) {
    T value{};
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::uint32_t parse_rate(std::string_view option, std::string_view text) {
    const auto rate = whole_number<std::uint32_t>(text);
    if (!rate || *rate < signals::RecordingStream::k_min_rate_hz ||
        *rate > signals::RecordingStream::k_max_rate_hz) {
        throw UsageError(std::string(option) + ": the rate is samples a second, from " +
                         std::to_string(signals::RecordingStream::k_min_rate_hz) + " to " +
                         std::to_string(signals::RecordingStream::k_max_rate_hz) + ", not " +
                         in_quotes(text));
    }
    return *rate;
}

signals::SampleFormat parse_format(std::string_view option, std::string_view text) {
    const auto format = signals::sample_format_named(text);
    if (!format) {
        throw UsageError(std::string(option) +
                         ": the format is s16le, s16be, s32le, f32le or u8, not " + in_quotes(text));
    }
    return *format;
}

std::uint16_t parse_port(std::string_view option, std::string_view text) {
    const auto port = whole_number<std::uint32_t>(text);
    // The number is read into 32 bits, so 65536 arrives here as a number and this test refuses it;
    // the narrowing cast below then loses nothing.
    if (!port || *port == 0 || *port > 65'535) {
        throw UsageError(std::string(option) + ": the port is a number from 1 to 65535, not " +
                         in_quotes(text));
    }
    return static_cast<std::uint16_t>(*port);
}

// RATE[:FORMAT] after the parts already taken.
void parse_rate_and_format(std::string_view option, const std::vector<std::string_view>& parts,
                           std::size_t from, SignalChoice& signal) {
    // `from` is the index where RATE would stand. With `from` 1, "a:48000:u8" has 3 parts and
    // passes; a fourth is refused. Absent parts leave `signal` as it was, so callers set the
    // default rate first. An empty part is not an absent one: "a:" has an empty rate, which
    // parse_rate refuses.
    if (parts.size() > from + 2) {
        throw UsageError(std::string(option) + ": too many parts after the rate and the format");
    }
    if (parts.size() > from) signal.rate_hz = parse_rate(option, parts[from]);
    if (parts.size() > from + 1) signal.format = parse_format(option, parts[from + 1]);
}

}  // namespace

SignalChoice parse_raw_signal(std::string_view option, std::string_view text) {
    const std::vector<std::string_view> parts = parts_of(text);
    if (parts[0].empty()) {
        throw UsageError(std::string(option) + ": needs a file, or - for standard input");
    }
    SignalChoice signal;
    signal.kind = SignalChoice::Kind::raw;
    signal.target = parts[0];
    signal.rate_hz = signals::RawStream::k_default_rate_hz;
    parse_rate_and_format(option, parts, 1, signal);
    return signal;
}

SignalChoice parse_udp_signal(std::string_view text) {
    constexpr std::string_view option = "--signal udp";
    const std::vector<std::string_view> parts = parts_of(text);
    SignalChoice signal;
    signal.kind = SignalChoice::Kind::udp;
    signal.target = "127.0.0.1";
    signal.rate_hz = k_udp_default_rate_hz;
    std::size_t next = 0;
    if (!whole_number<std::uint32_t>(parts[0])) {
        if (parts[0].empty()) throw UsageError(std::string(option) + ": needs a port");
        signal.target = parts[0];
        next = 1;
    }
    // An address alone leaves `next` equal to the size, and parts[next] would read past the end.
    if (next == parts.size()) throw UsageError(std::string(option) + ": needs a port after the address");
    signal.port = parse_port(option, parts[next]);
    parse_rate_and_format(option, parts, next + 1, signal);
    return signal;
}

SignalChoice parse_kiwi_signal(std::string_view text) {
    constexpr std::string_view option = "--signal kiwi";
    const std::string_view form = "HOST[:PORT]:FREQUENCY_KHZ[:usb|lsb]";
    SignalChoice signal;
    signal.kind = SignalChoice::Kind::kiwi;
    signal.port = k_kiwi_default_port;
    std::string_view rest = text;
    // An IPv6 address holds colons itself, so the brackets mark its end. For "[::1]:7880" `close`
    // is 4: the target is the 3 characters from index 1, and dropping close + 2 characters leaves
    // "7880".
    if (rest.starts_with('[')) {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos || close + 1 >= rest.size() || rest[close + 1] != ':') {
            throw UsageError(std::string(option) + ": expected " + std::string(form) + ", not " +
                             in_quotes(text));
        }
        signal.target = rest.substr(1, close - 1);
        rest.remove_prefix(close + 2);
    } else {
        const std::size_t colon = rest.find(':');
        signal.target = rest.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    }
    std::vector<std::string_view> parts = parts_of(rest);
    if (signal.target.empty() || rest.empty() || parts.size() > 3) {
        throw UsageError(std::string(option) + ": expected " + std::string(form) + ", not " +
                         in_quotes(text));
    }
    // Optional parts are taken off both ends until the frequency is left alone. "8073:7880:lsb"
    // loses "lsb" from the back, then 8073 from the front as the port. Three parts ending in
    // another word stay three and are refused as a bad sideband.
    if (parts.back() == "usb" || parts.back() == "lsb") {
        signal.sideband = parts.back() == "usb" ? Sideband::usb : Sideband::lsb;
        parts.pop_back();
    }
    if (parts.size() == 2) {
        signal.port = parse_port(option, parts[0]);
        parts.erase(parts.begin());
    }
    if (parts.size() != 1) {
        throw UsageError(std::string(option) + ": the sideband is usb or lsb, not " +
                         in_quotes(text.substr(text.rfind(':') + 1)));
    }
    double khz = 0.0;
    const std::string_view frequency = parts[0];
    const auto [end, error] = std::from_chars(frequency.data(), frequency.data() + frequency.size(), khz);
    // from_chars by itself would take "1e3" or "inf", so the characters are limited to digits and
    // the point. "7.8.5" stops at its second point and fails the `end` test.
    if (frequency.empty() || frequency.find_first_not_of("0123456789.") != std::string_view::npos ||
        error != std::errc{} || end != frequency.data() + frequency.size() || !(khz > 0.0) ||
        khz > k_kiwi_max_khz) {
        throw UsageError(std::string(option) +
                         ": the frequency is the station's in kHz, above 0 and up to 32000, not " +
                         in_quotes(frequency));
    }
    signal.frequency_khz = khz;
    return signal;
}

SignalChoice parse_decode_recording(std::string_view text) {
    // Only a "raw:" text is split at colons; a WAV path keeps its own. The "wav:" prefix also
    // allows a name that begins with "raw:", as "wav:raw:x" gives the target "raw:x".
    if (text.starts_with("raw:")) return parse_raw_signal("--decode raw", text.substr(4));
    SignalChoice signal;
    signal.kind = SignalChoice::Kind::wav;
    signal.target = text.starts_with("wav:") ? text.substr(4) : text;
    if (signal.target.empty()) throw UsageError("--decode wav: needs a file, or - for standard input");
    return signal;
}

}  // namespace host
