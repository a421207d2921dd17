// The codec's own floor for the renderer: a file decoded and encoded again
// by libsndfile, in the same type and encoding, with no processing and the
// renderer's chunk size. ostrel-render on the same file is measured
// against it.
//   codec_floor INPUT OUTPUT
#include <sndfile.h>

#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: codec_floor INPUT OUTPUT\n");
        return 2;
    }
    SF_INFO info{};
    SNDFILE* in = sf_open(argv[1], SFM_READ, &info);
    if (in == nullptr) {
        std::fprintf(stderr, "codec_floor: %s\n", sf_strerror(nullptr));
        return 1;
    }
    SF_INFO outInfo = info;
    SNDFILE* out = sf_open(argv[2], SFM_WRITE, &outInfo);
    if (out == nullptr) {
        std::fprintf(stderr, "codec_floor: %s\n", sf_strerror(nullptr));
        return 1;
    }
    constexpr sf_count_t kChunk = 16384;
    std::vector<int> samples(static_cast<std::size_t>(kChunk * info.channels));
    for (sf_count_t got; (got = sf_readf_int(in, samples.data(), kChunk)) > 0;) {
        sf_writef_int(out, samples.data(), got);
    }
    sf_close(in);
    return sf_close(out) == 0 ? 0 : 1;
}
