// The sample conversions inside sample_codec.cpp: the reference, one sample
// at a time, for every layout; and the common cases four frames at a time
// (sample_codec_x86.cpp: SSE2, with SSSE3 for 24-bit stereo and AVX2 for
// writing 16-bit stereo where the processor has them), which give exactly
// the reference's bytes, clip counts and peaks.
#pragma once

#include <cstddef>

#include "ostrel/audio/sample_codec.h"

namespace ostrel::kernels {

void decodeReference(const SampleLayout& layout, const unsigned char* bytes, std::size_t frames,
                     float* const* planes);
void encodeReference(const SampleLayout& layout, const float* const* planes, std::size_t frames,
                     unsigned char* bytes, ClipCount& clips);

#if defined(__SSE2__)
// 16-bit stereo, little-endian.
void decodeStereo16(const unsigned char* bytes, std::size_t frames, float* left, float* right);
void encodeStereo16(const float* left, const float* right, std::size_t frames, unsigned char* bytes,
                    ClipCount& clips);
// 24-bit, little-endian, any number of channels.
void decode24(const unsigned char* bytes, std::size_t frames, int channels, float* const* planes);
void encode24(const float* const* planes, std::size_t frames, int channels, unsigned char* bytes,
              ClipCount& clips);
// 32-bit floats in this machine's order, any number of channels.
void decodeFloats(const unsigned char* bytes, std::size_t frames, int channels,
                  float* const* planes);
void encodeFloats(const float* const* planes, std::size_t frames, int channels,
                  unsigned char* bytes);
#endif

}  // namespace ostrel::kernels
