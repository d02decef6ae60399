// The forms of raw, network and web-receiver signals on the command line:
// what each part means, its defaults, and each wrong part refused in one
// line that names it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/cli/options.h"
#include "support/runner.h"

namespace {

using host::SignalChoice;
using signals::SampleFormat;

// A UsageError from parse_options passes straight through, which the refusal tests rely on.
// std::get throws as well if the arguments led to something other than Options. The views are not
// copies, so the strings behind them must outlive the call.
host::Options parsed(std::vector<std::string_view> args) {
    return std::get<host::Options>(host::parse_options(args));
}

// Parts that a kind of signal has no use for are still compared, at fixed values: port and
// frequency are 0 for raw, the frequency is 0 for udp, and the rate is 0 for kiwi.
struct AcceptedCase {
    const char* name;
    // The text after --signal, which must also come back unchanged in the parsed choice.
    const char* as_given;
    SignalChoice::Kind kind;
    std::string target;
    std::uint32_t rate_hz;
    SampleFormat format;
    std::uint16_t port;
    double frequency_khz;
    host::Sideband sideband;
};
void PrintTo(const AcceptedCase& c, std::ostream* out) { *out << c.name; }

// Works for both tables, whose case types share just the name member. The name becomes part of the
// test's name, so it must be unique in its table and made of letters, digits and underscores.
template <typename Case>
std::string case_name(const testing::TestParamInfo<Case>& param_info) {
    return param_info.param.name;
}

class StreamSignalAccepted : public testing::TestWithParam<AcceptedCase> {};

TEST_P(StreamSignalAccepted, AsItsPartsSay) {
    const AcceptedCase& c = GetParam();
    const SignalChoice signal = parsed({"--signal", c.as_given, "--display", "window"}).signal;
    EXPECT_EQ(signal.kind, c.kind);
    EXPECT_EQ(signal.target, c.target);
    EXPECT_EQ(signal.rate_hz, c.rate_hz);
    EXPECT_EQ(signal.format, c.format);
    EXPECT_EQ(signal.port, c.port);
    // Exact comparison of doubles holds here because the table's frequencies, such as 4610.5, have
    // exact binary forms.
    EXPECT_EQ(signal.frequency_khz, c.frequency_khz);
    EXPECT_EQ(signal.sideband, c.sideband);
    EXPECT_EQ(signal.as_given, c.as_given);
    EXPECT_TRUE(signal.demodulated());
}

using K = SignalChoice::Kind;
using host::Sideband;
// A lone number after udp: is the port, and the address falls back to 127.0.0.1. A lone number
// after a kiwi host is the frequency, with port 8073; with two numbers the port comes first, so
// 8074:4610.5 is port 8074 at 4610.5 kHz. The brackets in [::1] keep the address's own colons from
// being taken as separators, and are gone from the target. Without a rate, raw takes 12000 and udp
// 48000.
INSTANTIATE_TEST_SUITE_P(
    Table, StreamSignalAccepted,
    testing::Values(
        AcceptedCase{"raw_stdin", "raw:-", K::raw, "-", 12'000, SampleFormat::s16le, 0, 0, Sideband::usb},
        AcceptedCase{"raw_rate", "raw:-:24000", K::raw, "-", 24'000, SampleFormat::s16le, 0, 0, Sideband::usb},
        AcceptedCase{"raw_file_rate_format", "raw:a.raw:8000:u8", K::raw, "a.raw", 8'000, SampleFormat::u8, 0, 0, Sideband::usb},
        AcceptedCase{"udp_port", "udp:7355", K::udp, "127.0.0.1", 48'000, SampleFormat::s16le, 7355, 0, Sideband::usb},
        AcceptedCase{"udp_address", "udp:0.0.0.0:7355:12000:f32le", K::udp, "0.0.0.0", 12'000, SampleFormat::f32le, 7355, 0, Sideband::usb},
        AcceptedCase{"kiwi", "kiwi:kiwi.example.org:8681", K::kiwi, "kiwi.example.org", 0, SampleFormat::s16le, 8073, 8681, Sideband::usb},
        AcceptedCase{"kiwi_port_lsb", "kiwi:10.0.0.5:8074:4610.5:lsb", K::kiwi, "10.0.0.5", 0, SampleFormat::s16le, 8074, 4610.5, Sideband::lsb},
        AcceptedCase{"kiwi_ipv6", "kiwi:[::1]:8073:12750:usb", K::kiwi, "::1", 0, SampleFormat::s16le, 8073, 12750, Sideband::usb}),
    case_name<AcceptedCase>);

struct RefusedCase {
    const char* name;
    std::vector<std::string_view> args;
    // The complete message, not a part of it, so a change of wording in the options must be made
    // here too.
    std::string message;
};
void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

class StreamSignalRefused : public testing::TestWithParam<RefusedCase> {};

TEST_P(StreamSignalRefused, InOneLineNamingThePart) {
    try {
        parsed(GetParam().args);
        FAIL() << "accepted";
    } catch (const host::UsageError& error) {
        // One side is a std::string, so this compares the characters and not the pointers.
        EXPECT_EQ(error.what(), GetParam().message);
    }
}

// The decode row shows that --decode shares the raw form's checks but names its own option in the
// message. "udp:localhost" is taken as an address that lacks its port, while "udp:0" is a port out
// of range. For kiwi, 99999 is judged as a port because a second number follows it.
INSTANTIATE_TEST_SUITE_P(
    Table, StreamSignalRefused,
    testing::Values(
        RefusedCase{"raw_rate_not_a_number", {"--signal", "raw:-:12k"},
                    "--signal raw: the rate is samples a second, from 8000 to 384000, not '12k'"},
        RefusedCase{"raw_rate_too_low", {"--signal", "raw:-:4000"},
                    "--signal raw: the rate is samples a second, from 8000 to 384000, not '4000'"},
        RefusedCase{"raw_format", {"--signal", "raw:-:12000:s24le"},
                    "--signal raw: the format is s16le, s16be, s32le, f32le or u8, not 's24le'"},
        RefusedCase{"raw_no_file", {"--signal", "raw:"}, "--signal raw: needs a file, or - for standard input"},
        RefusedCase{"raw_extra", {"--signal", "raw:-:12000:u8:x"},
                    "--signal raw: too many parts after the rate and the format"},
        RefusedCase{"decode_rate", {"--decode", "raw:-:fast", "--out", "x.tif"},
                    "--decode raw: the rate is samples a second, from 8000 to 384000, not 'fast'"},
        RefusedCase{"udp_port_zero", {"--signal", "udp:0"}, "--signal udp: the port is a number from 1 to 65535, not '0'"},
        RefusedCase{"udp_port_large", {"--signal", "udp:127.0.0.1:70000"},
                    "--signal udp: the port is a number from 1 to 65535, not '70000'"},
        RefusedCase{"udp_no_port", {"--signal", "udp:localhost"}, "--signal udp: needs a port after the address"},
        RefusedCase{"kiwi_no_frequency", {"--signal", "kiwi:host"},
                    "--signal kiwi: expected HOST[:PORT]:FREQUENCY_KHZ[:usb|lsb], not 'host'"},
        RefusedCase{"kiwi_frequency", {"--signal", "kiwi:host:8.681M"},
                    "--signal kiwi: the frequency is the station's in kHz, above 0 and up to 32000, not '8.681M'"},
        RefusedCase{"kiwi_sideband", {"--signal", "kiwi:host:8073:8681:am"},
                    "--signal kiwi: the sideband is usb or lsb, not 'am'"},
        RefusedCase{"kiwi_port", {"--signal", "kiwi:host:99999:8681"},
                    "--signal kiwi: the port is a number from 1 to 65535, not '99999'"}),
    case_name<RefusedCase>);

// The same refusal seen from outside the process: the runner puts its name in front, ends the line
// and exits with 2. Comparing the whole of err shows that nothing else is printed there.
TEST(StreamSignal, ABadRateStopsTheRunnerInOneLine) {
    const auto result = test_support::run_velmoranth({"--decode", "raw:-:twelve", "--out", "x.tif"});
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.err,
              "velmoranth: --decode raw: the rate is samples a second, from 8000 to 384000, not 'twelve'\n");
}

}  // namespace
