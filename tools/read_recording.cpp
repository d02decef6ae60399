// Reads a recording with libsndfile as the decoder's reader does, in
// blocks of the first channel's samples as floats, and does nothing else
// with it: the floor under the time that --decode takes. Prints the number
// of samples and their sum.
#include <sndfile.h>

#include <cstdio>
#include <string_view>
#include <vector>

namespace {

constexpr const char* k_usage =
    "usage: read_recording FILE\n"
    "Reads FILE with libsndfile in blocks, as --decode does, and prints the number\n"
    "of samples and the sum of the first channel's.\n";

}  // namespace

int main(int argc, char** argv) {
    const std::string_view first = argc > 1 ? argv[1] : "";
    if (argc == 2 && (first == "--help" || first == "-h")) {
        std::fputs(k_usage, stdout);
        return 0;
    }
    if (argc != 2 || first.starts_with('-')) {
        if (first.starts_with('-')) std::fprintf(stderr, "read_recording: unknown option %s\n", argv[1]);
        std::fputs(k_usage, stderr);
        return 2;
    }
    SF_INFO info{};
    SNDFILE* file = sf_open(argv[1], SFM_READ, &info);
    if (file == nullptr) {
        std::fprintf(stderr, "read_recording: %s: %s\n", argv[1], sf_strerror(nullptr));
        return 2;
    }
    constexpr sf_count_t k_block_frames = 4096;
    std::vector<float> frames(static_cast<std::size_t>(k_block_frames * info.channels));
    double sum = 0.0;
    long long samples = 0;
    for (;;) {
        const sf_count_t got = sf_readf_float(file, frames.data(), k_block_frames);
        if (got <= 0) break;
        for (sf_count_t i = 0; i < got; ++i) sum += frames[static_cast<std::size_t>(i * info.channels)];
        samples += got;
    }
    sf_close(file);
    std::printf("%lld samples, sum %.6f\n", samples, sum);
    return 0;
}
