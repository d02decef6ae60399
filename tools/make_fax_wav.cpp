// Writes a standard radiofax transmission of a picture to a WAV file, and
// beside it a JSON file with the exact sample positions of every part and
// line (see --help).
#include <png.h>
#include <sndfile.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "signals/synth/test_chart.h"
#include "signals/synth/transmission.h"

namespace {

// Turns pictures into one sound file and a description of where everything in it lies. The
// arguments become an Options value; each picture is loaded as 8-bit grey, fitted to the wanted
// number of lines and queued in sending order. A Transmission then yields the samples block by
// block and its layout supplies the positions, so both files come from the same plan. They are
// written under temporary names and renamed once both are complete. Failures travel as exceptions
// up to main, which turns them into a message and an exit status.
constexpr std::string_view k_help = R"(usage: make_fax_wav [options] [--test-chart] [IMAGE...] OUTPUT.wav

Writes a standard radiofax transmission of each IMAGE (PNG or binary PGM,
any size; one line a picture row, each row stretched over the line) to
OUTPUT.wav, mono 16-bit PCM, one chart after the other: start signal,
phasing lines, the picture, stop signal, black. Beside it, OUTPUT.json
gives the exact sample positions.

  --test-chart          send the built-in test chart (1,800 x 1,512) first
  --lpm N               lines per minute (default 120)
  --rate HZ             sample rate (default 11025, at least 8000)
  --ioc 576|288         index of cooperation (default 576); only the start
                        signal tells it, each row is stretched over its line
  --lines N             send each picture as N lines, its rows repeated or
                        passed over evenly (default: one line a row)
  --start SECONDS       start signal, black and white alternating 300 times a
                        second for IOC 576, 675 for IOC 288 (default 5; 0 for
                        none)
  --start-tone alternating|plain
                        plain: a plain 300 Hz (IOC 288: 675 Hz) audio tone as
                        the start signal
  --phasing SECONDS     phasing lines, as many whole lines as fit (default 30)
  --stop SECONDS        stop signal, alternating 450 times a second (default 5)
  --stop-tone alternating|plain
                        plain: a plain 450 Hz audio tone as the stop signal
  --black SECONDS       black after the stop signal (default 10)
  --snr DB              add white Gaussian noise, the ratio measured in a
                        3 kHz band (default: no noise)
  --seed N              the seed of the noise, the fading and the crashes
                        (default 1)
  --offset HZ           every tone this much higher, as a mistuned radio hears it
  --ppm N               the transmitter's clock runs N parts per million fast
                        (negative: slow); its lines come that much short
  --fading DEPTH        slow fading: the amplitude swings down by DEPTH (0 to 1)
  --fading-period SECONDS
                        one fade every SECONDS (default 8)
  --amplitude A         the carrier's amplitude, full scale 1 (default 0.25)
  --channel good|moderate|poor|flutter
                        an HF path: two paths fading independently (Rayleigh,
                        Gaussian Doppler spectrum), the second later by 0.5,
                        1, 2 or 0.5 ms, with Doppler spreads of 0.1, 0.5, 1 or
                        10 Hz; --snr is then of the signal's mean power
  --crashes RATE        static crashes, RATE a second on average: bursts of
                        noise 20 to 30 dB above the signal, a few ms long
  --carrier HZ:DB       a steady carrier at HZ (as heard on tune), DB relative
                        to the signal
  --drift HZ_PER_MIN    the radio's tuning drifts this much a minute
  --repeat N            send the charts N times over (default 1)
  --gap SECONDS         no carrier between charts (default 5)
  --help                this text

OUTPUT.json: {"rate_hz", "lines_per_minute", "ioc", "clock_error_ppm",
"length_samples", "charts": [{"start", "phasing", "picture", "stop", "black",
"end", "phasing_lines", "picture_lines", "phasing_line_starts": [...],
"line_starts": [...]}]}: the first sample of each part and line; "end" is
one past a chart's last sample. Transmitter time t lands on sample
round(t * rate * (1 - ppm * 1e-6)).
)";

// Marks a mistake in the arguments, which main answers with exit status 2 instead of 1. It is
// thrown while parsing and also later by with_lines, which needs the picture's width to judge
// --lines.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Options {
    signals::TransmissionSettings settings;
    std::vector<std::filesystem::path> images;
    bool test_chart = false;
    std::filesystem::path output;
    std::uint32_t repeat = 1;
    // Empty means one line a picture row; a value applies to each picture, the test chart
    // included.
    std::optional<std::uint32_t> lines;
};

// Takes the whole text or nothing, whatever the locale: "5s", an empty text and a leading plus are
// refused, "-2.5" and "1e3" are taken. from_chars also reads "inf" and "nan", hence the isfinite
// test; a NaN would slip through the range comparisons of the callers.
double parse_number(std::string_view option, std::string_view text) {
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || !std::isfinite(value))
        throw UsageError(std::string(option) + ": not a number: " + std::string(text));
    return value;
}

// A minus sign fails because from_chars takes none for an unsigned type, and 4294967296 fails as
// out of range, so nothing wraps round. `least` is 0 for the seed, where zero is a value like the
// others, and 1 for the other callers.
std::uint32_t parse_count(std::string_view option, std::string_view text, std::uint32_t least) {
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value < least)
        throw UsageError(std::string(option) + ": expected a whole number of at least " +
                         std::to_string(least) + ", not " + std::string(text));
    return value;
}

std::uint32_t parse_milliseconds(std::string_view option, std::string_view text) {
    const double seconds = parse_number(option, text);
    constexpr double k_most_seconds = 86'400.0;
    if (seconds < 0.0 || seconds > k_most_seconds)
        throw UsageError(std::string(option) + ": seconds from 0 to 86400, not " +
                         std::string(text));
    // 2.5 becomes 2500 and 0.0004 becomes 0. The range test has to come first: a day is 86,400,000
    // ms, well inside 32 bits, so the cast loses nothing.
    return static_cast<std::uint32_t>(std::llround(seconds * 1000.0));
}

signals::PathCondition parse_condition(std::string_view text) {
    if (text == "good") return signals::PathCondition::good;
    if (text == "moderate") return signals::PathCondition::moderate;
    if (text == "poor") return signals::PathCondition::poor;
    if (text == "flutter") return signals::PathCondition::flutter;
    throw UsageError("--channel: good, moderate, poor or flutter, not " + std::string(text));
}

signals::SteadyCarrier parse_carrier(std::string_view text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos)
        throw UsageError("--carrier: expected HZ:DB, such as 2100:0, not " + std::string(text));
    // The split is at the first colon: "2100:-3" gives 2100 Hz at -3 dB. An empty side or a second
    // colon is refused by parse_number.
    return {parse_number("--carrier", text.substr(0, colon)),
            parse_number("--carrier", text.substr(colon + 1))};
}

Options parse(const std::vector<std::string_view>& args) {
    Options options;
    options.settings.gap_ms = 5'000;
    std::vector<std::string_view> operands;
    signals::TransmissionSettings& settings = options.settings;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == "--test-chart") {
            options.test_chart = true;
            continue;
        }
        // A word with a single dash counts as a file name.
        if (!arg.starts_with("--")) {
            operands.push_back(arg);
            continue;
        }
        // Each option from here on takes a value, fetched before the name is looked up, so an
        // unknown option at the very end is reported as lacking one. The value may itself begin
        // with a dash, as in --offset -50. An option given twice keeps the last value.
        if (i + 1 >= args.size()) throw UsageError(std::string(arg) + " needs a value");
        const std::string_view value = args[++i];
        // Of the whole numbers, only zero is turned away here for --lpm and --rate; settings
        // refused later with std::invalid_argument end in status 2 as well.
        if (arg == "--lpm") settings.lines_per_minute = parse_count(arg, value, 1);
        else if (arg == "--rate") settings.rate_hz = parse_count(arg, value, 1);
        else if (arg == "--start") settings.start_ms = parse_milliseconds(arg, value);
        else if (arg == "--phasing") settings.phasing_ms = parse_milliseconds(arg, value);
        else if (arg == "--stop") settings.stop_ms = parse_milliseconds(arg, value);
        else if (arg == "--black") settings.black_ms = parse_milliseconds(arg, value);
        else if (arg == "--gap") settings.gap_ms = parse_milliseconds(arg, value);
        else if (arg == "--fading-period") settings.fading_period_ms = parse_milliseconds(arg, value);
        else if (arg == "--snr") settings.snr_db = parse_number(arg, value);
        else if (arg == "--seed") settings.noise_seed = parse_count(arg, value, 0);
        else if (arg == "--offset") settings.offset_hz = parse_number(arg, value);
        else if (arg == "--fading") settings.fading_depth = parse_number(arg, value);
        else if (arg == "--amplitude") settings.amplitude = parse_number(arg, value);
        else if (arg == "--repeat") options.repeat = parse_count(arg, value, 1);
        else if (arg == "--lines") options.lines = parse_count(arg, value, 1);
        else if (arg == "--ioc") {
            // Compared as text, so these two spellings are the only ones let through and
            // parse_count cannot fail on them.
            if (value != "576" && value != "288") throw UsageError("--ioc: 576 or 288, not " + std::string(value));
            settings.ioc = parse_count(arg, value, 1);
        }
        else if (arg == "--ppm") {
            const double ppm = parse_number(arg, value);
            if (std::abs(ppm) > 100'000.0) throw UsageError("--ppm: at most 100000 either way");
            // Kept in whole parts per billion: 12.5 ppm becomes 12500, and positions_json divides
            // by 1000 again.
            settings.clock_error_ppb = std::llround(ppm * 1000.0);
        } else if (arg == "--channel") {
            settings.channel.paths = signals::path_model(parse_condition(value));
        } else if (arg == "--crashes") {
            settings.channel.crashes_per_second = parse_number(arg, value);
        } else if (arg == "--carrier") {
            settings.channel.carrier = parse_carrier(value);
        } else if (arg == "--drift") {
            settings.channel.drift_hz_per_minute = parse_number(arg, value);
        } else if (arg == "--start-tone") {
            if (value == "alternating") settings.start_signal = signals::StartSignal::alternating;
            else if (value == "plain") settings.start_signal = signals::StartSignal::plain_tone;
            else throw UsageError("--start-tone: alternating or plain, not " + std::string(value));
        } else if (arg == "--stop-tone") {
            if (value == "alternating") settings.stop_signal = signals::StopSignal::alternating;
            else if (value == "plain") settings.stop_signal = signals::StopSignal::plain_tone;
            else throw UsageError("--stop-tone: alternating or plain, not " + std::string(value));
        } else {
            throw UsageError("unknown option " + std::string(arg) + " (see --help)");
        }
    }
    // With the test chart the output name alone is enough. The count also guarantees that there is
    // a last operand to split off as the output below; without one, end() - 1 would be out of
    // range.
    const std::size_t least = options.test_chart ? 1 : 2;
    if (operands.size() < least)
        throw UsageError("expected IMAGE or --test-chart, and OUTPUT.wav (see --help)");
    options.images.assign(operands.begin(), operands.end() - 1);
    options.output = std::filesystem::path(operands.back());
    // The positions go beside it under the same name with .json.
    if (options.output.extension() == ".json")
        throw UsageError("the output must not end in .json: the positions file beside it takes that name");
    return options;
}

// A binary PGM (P5), 8 or 16 bits a sample.
std::optional<signals::GreyImage> read_pgm(const std::filesystem::path& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint32_t maxval = 0;
    // Comments ("#" to the end of a line) may stand between the fields.
    auto field = [&in](auto& value) {
        in >> std::ws;
        // A loop, as several comment lines may follow one another. The stream stays failed after a
        // bad field, so one test after the fourth field covers them all.
        while (in.peek() == '#') {
            in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
            in >> std::ws;
        }
        in >> value;
    };
    field(magic);
    field(width);
    field(height);
    field(maxval);
    // Bounds the buffers before they are allocated from numbers in the file: 2^28 pixels, as in a
    // picture of 16,384 by 16,384.
    constexpr std::uint64_t k_most_pixels = std::uint64_t{1} << 28;
    if (!in || magic != "P5" || width == 0 || height == 0 || maxval == 0 || maxval > 65535 ||
        width * height > k_most_pixels) {
        error = "not a binary PGM (P5) picture of a sensible size";
        return std::nullopt;
    }
    // Just one byte, with no skipping of further whitespace or comments: the first sample may
    // itself have the value of a space or "#".
    in.get();  // the single whitespace before the samples
    // Above 255 a sample takes two bytes, the high one first.
    const std::size_t bytes_per_sample = maxval > 255 ? 2 : 1;
    std::vector<unsigned char> raw(width * height * bytes_per_sample);
    in.read(reinterpret_cast<char*>(raw.data()), static_cast<std::streamsize>(raw.size()));
    if (!in) {
        error = "the PGM picture is cut short";
        return std::nullopt;
    }
    signals::GreyImage image{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                             std::vector<std::uint8_t>(width * height)};
    for (std::size_t i = 0; i < image.pixels.size(); ++i) {
        const std::uint32_t sample = bytes_per_sample == 2
                                         ? std::uint32_t{raw[2 * i]} << 8 | raw[2 * i + 1]
                                         : std::uint32_t{raw[i]};
        // Adding half of maxval rounds to the nearest: with maxval 100, sample 50 gives (12750 +
        // 50) / 100 = 128. The largest product, 65535 * 255, fits 32 bits.
        image.pixels[i] = static_cast<std::uint8_t>((sample * 255 + maxval / 2) / maxval);
    }
    return image;
}

std::optional<signals::GreyImage> read_png(const std::filesystem::path& path, std::string& error) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&png, path.c_str()) == 0) {
        error = png.message;
        return std::nullopt;
    }
    // Set between the two calls: the first fills in the file's own format, the second converts to
    // the one asked for here. One byte a pixel without alpha makes the buffer width * height, and
    // the row stride of 0 below means rows packed without gaps.
    png.format = PNG_FORMAT_GRAY;
    signals::GreyImage image{png.width, png.height,
                             std::vector<std::uint8_t>(std::size_t{png.width} * png.height)};
    // Transparent parts are sent as white paper.
    const png_color white{255, 255, 255};
    if (png_image_finish_read(&png, &white, image.pixels.data(), 0, nullptr) == 0) {
        error = png.message;
        png_image_free(&png);
        return std::nullopt;
    }
    return image;
}

// Goes by the eight signature bytes, not by the file's extension. A file shorter than that fails
// the read and counts as not PNG, so load_image hands it to read_pgm, whose message is then the
// one shown.
bool is_png(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    unsigned char signature[8] = {};
    in.read(reinterpret_cast<char*>(signature), sizeof signature);
    return in && png_sig_cmp(signature, 0, sizeof signature) == 0;
}

signals::GreyImage load_image(const std::filesystem::path& path) {
    std::error_code ignored;
    if (!std::filesystem::is_regular_file(path, ignored))
        throw std::runtime_error(path.string() + ": no such picture file");
    std::string error;
    std::optional<signals::GreyImage> image =
        is_png(path) ? read_png(path, error) : read_pgm(path, error);
    if (!image) throw std::runtime_error(path.string() + ": " + error);
    return *image;
}

nlohmann::json positions_json(const signals::TransmissionLayout& layout) {
    const signals::TransmissionSettings& settings = layout.settings();
    nlohmann::json charts = nlohmann::json::array();
    for (std::size_t c = 0; c < layout.chart_count(); ++c) {
        const signals::ChartPositions& at = layout.chart(c);
        // Made an array from the start so that a chart without phasing lines gives [] in the file;
        // a default json value would give null.
        nlohmann::json phasing_starts = nlohmann::json::array();
        for (std::uint32_t line = 0; line < at.phasing_lines; ++line)
            phasing_starts.push_back(layout.phasing_line_start(c, line));
        nlohmann::json line_starts = nlohmann::json::array();
        for (std::uint32_t line = 0; line < at.picture_lines; ++line)
            line_starts.push_back(layout.line_start(c, line));
        charts.push_back({{"start", at.start},
                          {"phasing", at.phasing},
                          {"picture", at.picture},
                          {"stop", at.stop},
                          {"black", at.black},
                          {"end", at.end},
                          {"phasing_lines", at.phasing_lines},
                          {"picture_lines", at.picture_lines},
                          {"phasing_line_starts", phasing_starts},
                          {"line_starts", line_starts}});
    }
    return {{"rate_hz", settings.rate_hz},
            {"lines_per_minute", settings.lines_per_minute},
            {"ioc", settings.ioc},
            {"clock_error_ppm", static_cast<double>(settings.clock_error_ppb) / 1000.0},
            {"length_samples", layout.length_samples()},
            {"charts", charts}};
}

struct SndfileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};

// The file is closed on return, which completes the sizes in the WAV header, so it must not be
// renamed into place before this function is done.
void write_wav(signals::Transmission& transmission, const std::filesystem::path& path) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(transmission.rate_hz());
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    const std::unique_ptr<SNDFILE, SndfileCloser> file(sf_open(path.c_str(), SFM_WRITE, &info));
    if (!file) throw std::runtime_error(path.string() + ": " + sf_strerror(nullptr));
    std::vector<float> block(16'384);
    // The first `count` values of the block are written, and a count of 0 ends the loop. A short
    // write, on a full disk for instance, throws, and the unfinished file is then removed by its
    // PendingFile.
    while (const std::size_t count = transmission.read(block)) {
        if (sf_write_float(file.get(), block.data(), static_cast<sf_count_t>(count)) !=
            static_cast<sf_count_t>(count))
            throw std::runtime_error(path.string() + ": " + sf_strerror(file.get()));
    }
}

void write_text(const std::string& text, const std::filesystem::path& path) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Closed before the test, since buffered text may reach the disk, and fail to, only now.
    out.close();
    if (!out) throw std::runtime_error(path.string() + ": cannot write");
}

// Written beside the final name and renamed into place, so that a failed
// run leaves no half-written file under it.
class PendingFile {
public:
    // final_ is declared before temporary_ and so initialised first; the second is built from it,
    // not from the moved-from argument. "chart.wav" is written as "chart.wav.part" in the same
    // directory, so the rename does not have to cross file systems.
    explicit PendingFile(std::filesystem::path final_path)
        : final_(std::move(final_path)), temporary_(final_.string() + ".part") {}
    ~PendingFile() {
        std::error_code ignored;
        // This also runs while an exception is on its way up, so the form with an error code is
        // used: a failed removal is not thrown, and a file that was never created is no error.
        if (!committed_) std::filesystem::remove(temporary_, ignored);
    }
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    const std::filesystem::path& path() const { return temporary_; }
    // To be called once the file is closed and complete. If the rename throws, committed_ stays
    // false and the destructor clears the temporary file away.
    void commit() {
        std::filesystem::rename(temporary_, final_);
        committed_ = true;
    }

private:
    std::filesystem::path final_;
    std::filesystem::path temporary_;
    bool committed_ = false;
};

// Row y of `lines` takes the picture's row y * height / lines.
signals::GreyImage with_lines(const signals::GreyImage& image, std::optional<std::uint32_t> lines) {
    if (!lines || *lines == image.height) return image;
    constexpr std::uint64_t k_most_pixels = std::uint64_t{1} << 30;
    // Multiplied in 64 bits and checked before the memory is reserved. A picture 1,800 wide may
    // have up to 596,523 lines.
    if (std::uint64_t{*lines} * image.width > k_most_pixels)
        throw UsageError("--lines: too many lines for a picture " + std::to_string(image.width) +
                         " wide");
    signals::GreyImage sent{image.width, *lines, {}};
    sent.pixels.reserve(std::size_t{image.width} * *lines);
    for (std::uint32_t y = 0; y < *lines; ++y) {
        // Whole-number division spreads the rows evenly: 4 rows sent as 6 lines give rows 0, 0, 1,
        // 2, 2, 3, and sent as 2 lines give rows 0 and 2. As y stays below `lines`, the row stays
        // below the height. The product is taken in 64 bits, which two 32-bit factors cannot
        // overflow.
        const auto row = static_cast<std::size_t>(std::uint64_t{y} * image.height / *lines);
        const auto begin = image.pixels.begin() + static_cast<std::ptrdiff_t>(row * image.width);
        sent.pixels.insert(sent.pixels.end(), begin, begin + image.width);
    }
    return sent;
}

int run(const Options& options) {
    // Shared pointers let --repeat queue the same pictures again without copying their pixels.
    std::vector<std::shared_ptr<const signals::GreyImage>> images;
    if (options.test_chart)
        images.push_back(std::make_shared<const signals::GreyImage>(
            with_lines(signals::make_test_chart(), options.lines)));
    for (const std::filesystem::path& path : options.images)
        images.push_back(
            std::make_shared<const signals::GreyImage>(with_lines(load_image(path), options.lines)));
    std::vector<std::shared_ptr<const signals::GreyImage>> charts;
    // Goes by whole rounds: pictures A and B sent twice go out as A, B, A, B.
    for (std::uint32_t round = 0; round < options.repeat; ++round)
        charts.insert(charts.end(), images.begin(), images.end());
    signals::Transmission transmission(std::move(charts), options.settings);

    std::filesystem::path positions_path = options.output;
    positions_path.replace_extension(".json");
    PendingFile wav(options.output);
    PendingFile positions(positions_path);
    write_wav(transmission, wav.path());
    write_text(positions_json(transmission.layout()).dump(1) + "\n", positions.path());
    // Both files are finished before either is renamed, so a failure while writing leaves earlier
    // files under the final names as they were.
    wav.commit();
    positions.commit();

    const std::uint64_t samples = transmission.layout().length_samples();
    std::cout << options.output.string() << ": " << samples << " samples, "
              << static_cast<double>(samples) / transmission.rate_hz() << " s at "
              << transmission.rate_hz() << " Hz; positions in " << positions_path.string()
              << "\n";
    // A warning on standard error and no failure: the files stand and the exit status is still 0.
    if (transmission.clipped_samples() > 0) {
        std::cerr << "make_fax_wav: " << transmission.clipped_samples()
                  << " samples clipped at full scale; a lower --amplitude avoids it\n";
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    // Looked for before parsing, so that the help comes up even beside wrong arguments, and -h is
    // not taken for a file name.
    for (const std::string_view arg : args) {
        if (arg == "--help" || arg == "-h") {
            std::cout << k_help;
            return 0;
        }
    }
    try {
        return run(parse(args));
    } catch (const UsageError& error) {
        // This handler and the next have to stand before the general one, which would catch both
        // kinds and return 1.
        std::cerr << "make_fax_wav: " << error.what() << "\n";
        return 2;
    } catch (const std::invalid_argument& error) {  // settings that cannot be sent
        std::cerr << "make_fax_wav: " << error.what() << "\n";
        return 2;
    } catch (const std::exception& error) {
        // What is left is mostly trouble with files rather than with arguments: a missing picture,
        // a failed write or a failed rename.
        std::cerr << "make_fax_wav: " << error.what() << "\n";
        return 1;
    }
}
