// Samples between files and 32-bit floats, exactly where that is possible.
//
// libsndfile's own conversion reads 16-bit PCM as s/32768 but writes floats
// back as round(x * 32767), so a file rendered without change would not
// come back bit for bit. Integer PCM is therefore read as integers and
// scaled by a power of two, and written by rounding to the output's own
// width, with clipping: a 16-bit or 24-bit file rendered unchanged stays
// exactly as it was.
#pragma once

#include <sndfile.h>

#include <cstdint>

namespace ostrel {

// The width of an integer PCM encoding, or 0 for floats and everything else.
int pcmBits(int format);

class SampleReader {
public:
    SampleReader(int format, int channels) : bits(pcmBits(format)), channels(channels) {}
    // Reads up to `frames` interleaved frames into `out`; `scratch` holds as
    // many integers. Answers the frames read.
    sf_count_t read(SNDFILE* file, float* out, std::int32_t* scratch, sf_count_t frames) const;

private:
    int bits;
    int channels;
};

class SampleWriter {
public:
    SampleWriter(int format, int channels) : bits(pcmBits(format)), channels(channels) {}
    // Writes `frames` interleaved frames; answers the frames written.
    sf_count_t write(SNDFILE* file, const float* in, std::int32_t* scratch,
                     sf_count_t frames) const;

private:
    int bits;
    int channels;
};

}  // namespace ostrel
