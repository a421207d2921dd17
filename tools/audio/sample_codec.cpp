/*
 * Converts samples between interleaved file bytes and one float plane per channel. decodeSamples
 * and encodeSamples hand unswapped 16-bit stereo, 24-bit and 32-bit float layouts to the SSE2
 * kernels when built with SSE2. Every other layout goes to decodeReference or encodeReference,
 * which walk one channel at a time and call decodeOne or encodeOne on each sample. When `swap` is
 * set, ordered and store reverse each sample's bytes. Every integer encoding, encodeJustified
 * included, goes through quantize, so clip counts and the peak add up in the caller's ClipCount
 * across calls.
 */
#include "ostrel/audio/sample_codec.h"

#include "sample_codec_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ostrel {

namespace {

// The file's bytes of one sample, in this machine's order.
template <std::size_t N>
void ordered(const unsigned char* from, bool swap, unsigned char (&to)[N]) {
    // With swap, byte k comes from N-1-k: a big-endian 16-bit sample 12 34 becomes 34 12.
    for (std::size_t k = 0; k < N; ++k) {
        to[k] = from[swap ? N - 1 - k : k];
    }
}

template <std::size_t N>
void store(const unsigned char (&from)[N], bool swap, unsigned char* to) {
    // The inverse of ordered, so a sample stored after being ordered gets its file bytes back.
    for (std::size_t k = 0; k < N; ++k) {
        to[swap ? N - 1 - k : k] = from[k];
    }
}

// A value of type T from the file's bytes at `p`, and back.
template <typename T>
T loaded(const unsigned char* p, bool swap) {
    unsigned char b[sizeof(T)];
    ordered(p, swap, b);
    T v;
    // memcpy reads T from bytes that need not be aligned for T.
    std::memcpy(&v, b, sizeof(T));
    return v;
}

template <typename T>
void saved(T v, bool swap, unsigned char* p) {
    unsigned char b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));
    store(b, swap, p);
}

// "This machine's order" is little-endian: the 24-bit samples are put
// together from their bytes in that order.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "a little-endian machine is assumed");

float decodeOne(Sample sample, const unsigned char* p, bool swap) {
    switch (sample) {
    // Scaled by 2^-7: -128 gives -1.0 and 127 gives 0.9921875.
    case Sample::s8: return static_cast<float>(static_cast<std::int8_t>(p[0])) * 0x1p-7f;
    // 128 is the unsigned zero: byte 0 gives -1.0 and 255 gives 127/128.
    case Sample::u8: return static_cast<float>(static_cast<int>(p[0]) - 128) * 0x1p-7f;
    case Sample::s16: return static_cast<float>(loaded<std::int16_t>(p, swap)) * 0x1p-15f;
    case Sample::s24: {
        unsigned char b[3];
        ordered(p, swap, b);
        // The bytes fill the top of a 32-bit word, and the arithmetic shift right by 8 carries the
        // sign down: FF FF FF gives 0xFFFFFF00 >> 8 = -1, so -2^-23.
        const std::int32_t v = static_cast<std::int32_t>(static_cast<std::uint32_t>(b[0]) << 8 |
                                                         static_cast<std::uint32_t>(b[1]) << 16 |
                                                         static_cast<std::uint32_t>(b[2]) << 24) >>
                               8;
        return static_cast<float>(v) * 0x1p-23f;
    }
    case Sample::s32: return static_cast<float>(loaded<std::int32_t>(p, swap)) * 0x1p-31f;
    case Sample::f32: return loaded<float>(p, swap);
    case Sample::f64: return static_cast<float>(loaded<double>(p, swap));
    }
    // A value outside the enumeration decodes as 0.
    return 0.0f;
}

// The integer of `bits` bits nearest x * 2^(bits-1), clipped and counted.
inline std::int32_t quantize(float x, int bits, ClipCount& clips) {
    // A NaN returns before the peak and the clip test, so it touches neither.
    if (std::isnan(x)) {
        return 0;
    }
    const double magnitude = std::fabs(static_cast<double>(x));
    // The peak is taken before clipping: 1.5 is recorded as 1.5, though it is written as full
    // scale.
    clips.peak = std::max(clips.peak, magnitude);
    const double scale = std::ldexp(1.0, bits - 1);
    // In the default rounding mode ties go to even: at 16 bits, 32767.5 becomes 32768, which then
    // clips to 32767 and is counted.
    const double step = std::nearbyint(static_cast<double>(x) * scale);
    // -scale itself is in range: -1.0 at 16 bits gives -32768 and is not counted.
    if (step < -scale) {
        ++clips.clipped;
        return static_cast<std::int32_t>(-scale);
    }
    // Done in doubles so that 32 bits are exact: 2^31 - 1 is exact in a double but not in a float.
    if (step > scale - 1.0) {
        ++clips.clipped;
        return static_cast<std::int32_t>(scale - 1.0);
    }
    return static_cast<std::int32_t>(step);
}

void encodeOne(Sample sample, float x, bool swap, unsigned char* p, ClipCount& clips) {
    switch (sample) {
    case Sample::s8: p[0] = static_cast<unsigned char>(quantize(x, 8, clips)); return;
    // The signed result shifted by 128: -128 becomes 0 and 127 becomes 255.
    case Sample::u8: p[0] = static_cast<unsigned char>(quantize(x, 8, clips) + 128); return;
    case Sample::s16: saved(static_cast<std::int16_t>(quantize(x, 16, clips)), swap, p); return;
    case Sample::s24: {
        // The low 24 bits of the two's complement are kept and written low byte first, then
        // reversed by store when swapped: -1 gives FF FF FF.
        const auto v = static_cast<std::uint32_t>(quantize(x, 24, clips));
        const unsigned char b[3] = {static_cast<unsigned char>(v),
                                    static_cast<unsigned char>(v >> 8),
                                    static_cast<unsigned char>(v >> 16)};
        store(b, swap, p);
        return;
    }
    case Sample::s32: saved(quantize(x, 32, clips), swap, p); return;
    // Floats are written as given, with no clipping and no peak or count.
    case Sample::f32: saved(x, swap, p); return;
    case Sample::f64: saved(static_cast<double>(x), swap, p); return;
    }
}

}  // namespace

int sampleBytes(Sample sample) {
    switch (sample) {
    case Sample::s8:
    case Sample::u8: return 1;
    case Sample::s16: return 2;
    case Sample::s24: return 3;
    case Sample::f64: return 8;
    // s32 and f32, both 4 bytes.
    default: return 4;
    }
}

int sampleBits(Sample sample) {
    switch (sample) {
    case Sample::s8:
    case Sample::u8: return 8;
    case Sample::s16: return 16;
    case Sample::s24: return 24;
    case Sample::s32: return 32;
    default: return 0;
    }
}

namespace kernels {

void decodeReference(const SampleLayout& layout, const unsigned char* bytes, std::size_t frames,
                     float* const* planes) {
    if (frames == 0) {
        return;  // an empty block may come with no buffer at all
    }
    const auto channels = static_cast<std::size_t>(layout.channels);
    const auto width = static_cast<std::size_t>(sampleBytes(layout.sample));
    for (std::size_t c = 0; c < channels; ++c) {
        float* plane = planes[c];
        // Channel c's first sample; each step then moves a whole frame, so for 24-bit stereo
        // channel 1 is at bytes 3, 9, 15 and so on.
        const unsigned char* p = bytes + c * width;
        for (std::size_t i = 0; i < frames; ++i, p += channels * width) {
            plane[i] = decodeOne(layout.sample, p, layout.swap);
        }
    }
}

void encodeReference(const SampleLayout& layout, const float* const* planes, std::size_t frames,
                     unsigned char* bytes, ClipCount& clips) {
    if (frames == 0) {
        return;  // an empty block may come with no buffer at all
    }
    const auto channels = static_cast<std::size_t>(layout.channels);
    const auto width = static_cast<std::size_t>(sampleBytes(layout.sample));
    for (std::size_t c = 0; c < channels; ++c) {
        const float* plane = planes[c];
        unsigned char* p = bytes + c * width;
        for (std::size_t i = 0; i < frames; ++i, p += channels * width) {
            encodeOne(layout.sample, plane[i], layout.swap, p, clips);
        }
    }
}

}  // namespace kernels

void decodeSamples(const SampleLayout& layout, const unsigned char* bytes, std::size_t frames,
                   float* const* planes) {
    if (frames == 0) {
        return;  // an empty block may come with no buffer at all
    }
#if defined(__SSE2__)
    // The kernels read the machine's little-endian order, so any swapped layout goes to the
    // reference.
    if (!layout.swap && layout.sample == Sample::s16 && layout.channels == 2) {
        kernels::decodeStereo16(bytes, frames, planes[0], planes[1]);
        return;
    }
    if (!layout.swap && layout.sample == Sample::s24) {
        kernels::decode24(bytes, frames, layout.channels, planes);
        return;
    }
    if (!layout.swap && layout.sample == Sample::f32) {
        kernels::decodeFloats(bytes, frames, layout.channels, planes);
        return;
    }
#endif
    // Every other layout, and every build without SSE2.
    kernels::decodeReference(layout, bytes, frames, planes);
}

void encodeSamples(const SampleLayout& layout, const float* const* planes, std::size_t frames,
                   unsigned char* bytes, ClipCount& clips) {
    if (frames == 0) {
        return;  // an empty block may come with no buffer at all
    }
#if defined(__SSE2__)
    if (!layout.swap && layout.sample == Sample::s16 && layout.channels == 2) {
        kernels::encodeStereo16(planes[0], planes[1], frames, bytes, clips);
        return;
    }
    if (!layout.swap && layout.sample == Sample::s24) {
        kernels::encode24(planes, frames, layout.channels, bytes, clips);
        return;
    }
    if (!layout.swap && layout.sample == Sample::f32) {
        kernels::encodeFloats(planes, frames, layout.channels, bytes);
        return;
    }
#endif
    kernels::encodeReference(layout, planes, frames, bytes, clips);
}

void encodeJustified(int bits, int channels, const float* const* planes, std::size_t frames,
                     std::int32_t* out, ClipCount& clips) {
    const auto n = static_cast<std::size_t>(channels);
    // Moves a `bits`-bit integer to the top of the word: at 24 bits, -1 becomes 0xFFFFFF00; at 32
    // bits the shift is 0.
    const int shift = 32 - bits;
    for (std::size_t c = 0; c < n; ++c) {
        const float* plane = planes[c];
        for (std::size_t i = 0; i < frames; ++i) {
            // The shift is done unsigned, so a negative value is shifted without signed overflow;
            // out holds frames interleaved, channel c of frame i at i·n + c.
            out[i * n + c] = static_cast<std::int32_t>(
                static_cast<std::uint32_t>(quantize(plane[i], bits, clips)) << shift);
        }
    }
}

}  // namespace ostrel
