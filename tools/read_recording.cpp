// Reads a recording with libsndfile as the decoder's reader does, in
// blocks of the first channel's samples as floats, and does nothing else
// with it: the floor under the time that --decode takes. Prints the number
// of samples and their sum.
#include <sndfile.h>

#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: read_recording FILE\n");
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
