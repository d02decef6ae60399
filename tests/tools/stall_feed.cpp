// Feeds a recording to standard output as a live source sends it: a WAV
// header for the whole stream (none with --raw), then the recording's
// samples REPEAT times over, in writes of random sizes, with random stalls
// between them. For the soak of an unattended run on a pipe (bench/soak.sh).
//
// usage: stall_feed [--raw] [--repeat N] [--seed N] [--stall-percent P] [--max-stall-ms MS] RECORDING.wav
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

// Turns one recording into a long, uneven byte stream on standard output. The recording is read
// into memory whole, and the length of the stream is settled first because the header has to
// announce it; then the samples go out piece by piece through a helper that finishes each write.
// Sizes and stalls are drawn from one seeded generator, so a run can be repeated with the same
// seed. A failed write ends the program with status 1, wrong arguments with status 2.
constexpr std::size_t k_header_bytes = 44;

// Lowest byte first, whatever the host's own order, as RIFF wants it: 11025 (0x2B11) goes out as
// 11 2B 00 00.
void put32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

void put16(std::string& out, std::uint16_t value) {
    out.push_back(static_cast<char>(value));
    out.push_back(static_cast<char>(value >> 8));
}

std::string header(std::uint32_t rate, std::uint32_t data_bytes) {
    std::string out = "RIFF";
    // The RIFF size counts what follows its own field: the 44 header bytes less 8, plus the
    // samples.
    put32(out, 36 + data_bytes);
    out += "WAVEfmt ";
    put32(out, 16);
    put16(out, 1);  // PCM
    put16(out, 1);  // mono
    put32(out, rate);
    put32(out, rate * 2);
    put16(out, 2);
    put16(out, 16);
    out += "data";
    put32(out, data_bytes);
    return out;
}

// A pipe may take fewer bytes than offered, so the rest is offered again until nothing is left.
// Size 0 succeeds without a write, which is how the empty header of --raw passes through.
bool write_all(const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t put = ::write(STDOUT_FILENO, data, size);
        if (put <= 0) return false;
        data += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

int usage(std::FILE* to, int status) {
    std::fputs("usage: stall_feed [--raw] [--repeat N] [--seed N] [--stall-percent P] "
               "[--max-stall-ms MS] RECORDING.wav\n"
               "Writes RECORDING's samples (a 16-bit mono WAV as make_fax_wav writes) REPEAT times\n"
               "over to standard output as one WAV stream (--raw: the samples alone), in writes of\n"
               "1 to 65,536 bytes, stalling up to MS milliseconds before P % of them.\n",
               to);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t repeat = 1;
    std::uint64_t seed = 1;
    unsigned stall_percent = 1;
    unsigned max_stall_ms = 500;
    std::string recording;
    bool raw = false;
    for (int at = 1; at < argc; ++at) {
        const std::string_view arg = argv[at];
        const bool has_value = at + 1 < argc;
        if (arg == "--help") return usage(stdout, 0);
        if (arg == "--raw") {
            raw = true;
        } else if (arg == "--repeat" && has_value) {
            repeat = std::stoull(argv[++at]);
        } else if (arg == "--seed" && has_value) {
            seed = std::stoull(argv[++at]);
        } else if (arg == "--stall-percent" && has_value) {
            stall_percent = static_cast<unsigned>(std::stoul(argv[++at]));
        } else if (arg == "--max-stall-ms" && has_value) {
            // An option given last, without its value, ends up here too, as does a second
            // recording.
            max_stall_ms = static_cast<unsigned>(std::stoul(argv[++at]));
        } else if (arg.starts_with("--") || !recording.empty()) {
            return usage(stderr, 2);
        } else {
            recording = arg;
        }
    }
    if (recording.empty()) return usage(stderr, 2);
    std::ifstream in(recording, std::ios::binary);
    const std::string wav{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (wav.size() <= k_header_bytes || wav.compare(0, 4, "RIFF") != 0) {
        std::fprintf(stderr, "stall_feed: %s is no WAV file\n", recording.c_str());
        return 1;
    }
    std::uint32_t rate = 0;
    std::memcpy(&rate, wav.data() + 24, 4);
    // Everything after byte 44 counts as samples, so the recording needs the plain header with no
    // further chunks. The size test above leaves at least one byte.
    const std::string_view samples(wav.data() + k_header_bytes, wav.size() - k_header_bytes);
    const std::uint64_t total = samples.size() * repeat;
    // The RIFF size field, 36 + total, has to fit 32 bits. The limit applies with --raw too.
    if (total > 0xFFFFFFFFULL - 36) {
        std::fputs("stall_feed: the stream would not fit a WAV file\n", stderr);
        return 2;
    }
    const std::string head = raw ? std::string() : header(rate, static_cast<std::uint32_t>(total));
    if (!write_all(head.data(), head.size())) return 1;

    std::mt19937_64 random(seed);
    std::uniform_int_distribution<std::size_t> size(1, 65'536);
    // Draws 0 to 99, so that 0 % never stalls and 100 % always draws a stall.
    std::uniform_int_distribution<unsigned> percent(0, 99);
    std::uniform_int_distribution<unsigned> stall(0, max_stall_ms);
    for (std::uint64_t time = 0; time < repeat; ++time) {
        for (std::size_t done = 0; done < samples.size();) {
            if (percent(random) < stall_percent) {
                std::this_thread::sleep_for(std::chrono::milliseconds(stall(random)));
            }
            // Cut to what is left of this pass over the recording. Odd lengths are allowed, so a
            // 16-bit sample may be split between two writes.
            const std::size_t length = std::min(size(random), samples.size() - done);
            if (!write_all(samples.data() + done, length)) return 1;
            done += length;
        }
    }
    return 0;
}
