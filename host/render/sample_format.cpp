/*
 * Converts between libsndfile files and interleaved float buffers. pcmBits decides from the
 * format's subtype whether the integer path is used. SampleReader and SampleWriter either pass
 * floats straight through libsndfile or go through a caller's int32 scratch buffer of frames times
 * channels values.
 */
#include "sample_format.h"

#include <cmath>

namespace ostrel {

// Masking keeps only the encoding subtype, so the container type does not matter, and both 8-bit
// kinds give 8.
int pcmBits(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8: return 8;
    case SF_FORMAT_PCM_16: return 16;
    case SF_FORMAT_PCM_24: return 24;
    case SF_FORMAT_PCM_32: return 32;
    default: return 0;
    }
}

sf_count_t SampleReader::read(SNDFILE* file, float* out, std::int32_t* scratch,
                              sf_count_t frames) const {
    if (bits == 0) {
        return sf_readf_float(file, out, frames);
    }
    // libsndfile hands integer PCM over left-justified in 32 bits.
    const sf_count_t got = sf_readf_int(file, scratch, frames);
    for (sf_count_t i = 0; i < got * channels; ++i) {
        // Dividing by 2^31 maps any width onto [-1, 1): a 16-bit 16384 arrives as 16384 * 65536
        // and becomes 0.5.
        out[i] = static_cast<float>(scratch[i]) * (1.0f / 2147483648.0f);
    }
    return got;
}

sf_count_t SampleWriter::write(SNDFILE* file, const float* in, std::int32_t* scratch,
                               sf_count_t frames) const {
    if (bits == 0) {
        return sf_writef_float(file, in, frames);
    }
    // For 16 bits scale is 32768 and justify 65536, so 0.5 rounds to 16384 and is shifted into the
    // left-justified form libsndfile reads; the clamp makes 1.0 write 32767.
    const double scale = std::ldexp(1.0, bits - 1);
    const double justify = std::ldexp(1.0, 32 - bits);
    for (sf_count_t i = 0; i < frames * channels; ++i) {
        double step = std::nearbyint(static_cast<double>(in[i]) * scale);
        if (std::isnan(step)) {
            step = 0.0;
        }
        step = std::fmin(std::fmax(step, -scale), scale - 1.0);
        scratch[i] = static_cast<std::int32_t>(step * justify);
    }
    return sf_writef_int(file, scratch, frames);
}

}  // namespace ostrel
