// Samples between the bytes of a file (interleaved, in the file's width and
// byte order) and planes of 32-bit floats, one array per channel.
//
// Integers are scaled by powers of two, so a 16- or 24-bit file that goes
// through unchanged comes back bit for bit: read as v / 2^(bits-1), written
// as the nearest integer (ties to even) of x * 2^(bits-1). A value beyond
// full scale is clipped to it and counted; a NaN is written as 0.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ostrel {

enum class Sample { s8, u8, s16, s24, s32, f32, f64 };

struct SampleLayout {
    Sample sample = Sample::f32;
    bool swap = false;  // the file's byte order is not this machine's
    int channels = 1;
};

int sampleBytes(Sample sample);
// The integer width of a sample type, 0 for floats.
int sampleBits(Sample sample);

// What an integer output took in: samples clipped at full scale, and the
// largest magnitude met (in full-scale units; 1.0 is full scale).
struct ClipCount {
    long long clipped = 0;
    double peak = 0.0;
};

// `frames` interleaved frames of `bytes` into one plane per channel.
void decodeSamples(const SampleLayout& layout, const unsigned char* bytes, std::size_t frames,
                   float* const* planes);
// One plane per channel into `frames` interleaved frames of `bytes`.
void encodeSamples(const SampleLayout& layout, const float* const* planes, std::size_t frames,
                   unsigned char* bytes, ClipCount& clips);
// The same for libsndfile's integer calls: integers of `bits` bits, held
// left-justified in 32 (as libsndfile takes them), interleaved.
void encodeJustified(int bits, int channels, const float* const* planes, std::size_t frames,
                     std::int32_t* out, ClipCount& clips);

}  // namespace ostrel
