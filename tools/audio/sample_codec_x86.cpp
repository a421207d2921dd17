// The common cases of sample_codec.cpp with SSE2, four frames at a time:
// 16-bit stereo, 24-bit, and 32-bit floats, in this machine's byte order;
// 24-bit stereo with SSSE3's byte shuffle, and 16-bit stereo output eight
// frames at a time with AVX2, where the processor has them. Each gives
// exactly the reference's bytes, clip count and peak; the codec test
// compares them.
#include <emmintrin.h>
#include <immintrin.h>
#include <tmmintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ostrel/tool/processor.h"
#include "sample_codec_kernels.h"

namespace ostrel::kernels {

namespace {

// The largest of four floats.
float largest(__m128 v) {
    v = _mm_max_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 0, 3, 2)));
    v = _mm_max_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtss_f32(v);
}

int ones(int mask) {
    int count = 0;
    for (; mask != 0; mask &= mask - 1) {
        ++count;
    }
    return count;
}

// Four samples x scaled to `bits` bits: the nearest integers (ties to
// even), clipped to the width and counted, NaN as 0, the peak kept.
struct Quantizer {
    explicit Quantizer(int bits)
        : scale(_mm_set1_ps(std::ldexp(1.0f, bits - 1))),
          top(_mm_set1_ps(std::ldexp(1.0f, bits - 1) - 1.0f)),
          bottom(_mm_set1_ps(-std::ldexp(1.0f, bits - 1))),
          // Beyond these a sample rounds outside the width (ties go to the
          // even integer: 32767.5 to 32768, -32768.5 to -32768).
          over(_mm_set1_ps(std::ldexp(1.0f, bits - 1) - 0.5f)),
          under(_mm_set1_ps(-std::ldexp(1.0f, bits - 1) - 0.5f)) {}

    __m128i operator()(__m128 x) {
        x = _mm_and_ps(x, _mm_cmpord_ps(x, x));
        peak = _mm_max_ps(peak, _mm_and_ps(x, magnitude));
        x = _mm_mul_ps(x, scale);
        clipped += ones(_mm_movemask_ps(_mm_or_ps(_mm_cmpge_ps(x, over), _mm_cmplt_ps(x, under))));
        return _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(x, bottom), top));
    }
    void addTo(ClipCount& clips) const {
        clips.clipped += clipped;
        clips.peak = std::fmax(clips.peak, static_cast<double>(largest(peak)));
    }

    const __m128 scale, top, bottom, over, under;
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    __m128 peak = _mm_setzero_ps();
    long long clipped = 0;
};

// Where four decoded samples of a plane go. A long block's planes are, in a
// render, the ring that the plug-in's process reads next on another core:
// streamed stores write their lines without taking them from that core's
// cache first (a 3-minute 16-bit render took 6% less processor time).
// Short blocks, whose samples are soon read from the cache, and planes off
// a 16-byte boundary take plain stores.
struct PlainStores {
    static void four(float* plane, __m128 samples) { _mm_storeu_ps(plane, samples); }
};
struct StreamedStores {
    static void four(float* plane, __m128 samples) { _mm_stream_ps(plane, samples); }
};
constexpr std::size_t kStreamedFrames = 16384;

// `decode(stores)` with the stores that suit a stereo block, fenced when
// streamed, so that every sample is in memory before anyone is told.
template <typename Decode>
void intoStereo(const float* left, const float* right, std::size_t frames, Decode decode) {
    const auto misaligned = [](const float* p) { return reinterpret_cast<std::uintptr_t>(p) % 16; };
    if (frames >= kStreamedFrames && misaligned(left) == 0 && misaligned(right) == 0) {
        decode(StreamedStores{});
        _mm_sfence();
    } else {
        decode(PlainStores{});
    }
}

// Taken apart three bytes at a time, 24-bit samples cost more than all the
// rest of a render; one shuffle moves four of them into place.
//
// Two frames of 24-bit stereo (12 bytes, L0 R0 L1 R1) as L0 L1 R0 R1, each
// sample in the top three bytes of its lane.
__attribute__((target("ssse3"))) __m128i twoFrames24(const unsigned char* bytes) {
    const __m128i place =
        _mm_setr_epi8(-128, 0, 1, 2, -128, 6, 7, 8, -128, 3, 4, 5, -128, 9, 10, 11);
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)), place);
}

// A sample v in the top three bytes of a lane is v·2^8, exactly a float:
// times 2^-31 it is the reference's v·2^-23.
template <typename Stores>
__attribute__((target("ssse3"))) void decodeStereo24(const unsigned char* bytes, std::size_t frames,
                                                     float* left, float* right) {
    const __m128 scale = _mm_set1_ps(0x1p-31f);
    std::size_t i = 0;
    // Each step reads 16 bytes at 6·i + 12, so four more frames and a
    // third must be there.
    for (; i + 5 <= frames; i += 4) {
        const __m128i a = twoFrames24(bytes + 6 * i);
        const __m128i b = twoFrames24(bytes + 6 * i + 12);
        Stores::four(left + i, _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi64(a, b)), scale));
        Stores::four(right + i, _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi64(a, b)), scale));
    }
    float* rest[2] = {left + i, right + i};
    decodeReference({Sample::s24, false, 2}, bytes + 6 * i, frames - i, rest);
}

// Four frames' samples, L0 R0 L1 R1 in `low` and L2 R2 L3 R3 in `high`,
// written as their 24 bytes.
__attribute__((target("ssse3"))) void storeFourFrames24(__m128i low, __m128i high,
                                                        unsigned char* bytes) {
    const __m128i pack =
        _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -128, -128, -128, -128);
    const __m128i first = _mm_shuffle_epi8(low, pack);    // 12 bytes
    const __m128i second = _mm_shuffle_epi8(high, pack);  // 12 bytes
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes),
                     _mm_or_si128(first, _mm_slli_si128(second, 12)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(bytes + 16), _mm_srli_si128(second, 4));
}

__attribute__((target("ssse3"))) void encodeStereo24(const float* left, const float* right,
                                                     std::size_t frames, unsigned char* bytes,
                                                     ClipCount& clips) {
    Quantizer quantize(24);
    std::size_t i = 0;
    for (; i + 4 <= frames; i += 4) {
        const __m128i l = quantize(_mm_loadu_ps(left + i));
        const __m128i r = quantize(_mm_loadu_ps(right + i));
        storeFourFrames24(_mm_unpacklo_epi32(l, r), _mm_unpackhi_epi32(l, r), bytes + 6 * i);
    }
    quantize.addTo(clips);
    const float* rest[2] = {left + i, right + i};
    encodeReference({Sample::s24, false, 2}, rest, frames - i, bytes + 6 * i, clips);
}

// Eight samples as Quantizer(16) takes four, in 256-bit registers.
__attribute__((target("avx2"))) __m256i quantize16(__m256 x, __m256& peak, long long& clipped) {
    x = _mm256_and_ps(x, _mm256_cmp_ps(x, x, _CMP_ORD_Q));
    peak =
        _mm256_max_ps(peak, _mm256_and_ps(x, _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF))));
    x = _mm256_mul_ps(x, _mm256_set1_ps(0x1p15f));
    const __m256 outside = _mm256_or_ps(_mm256_cmp_ps(x, _mm256_set1_ps(32767.5f), _CMP_GE_OQ),
                                        _mm256_cmp_ps(x, _mm256_set1_ps(-32768.5f), _CMP_LT_OQ));
    clipped += ones(_mm256_movemask_ps(outside));
    return _mm256_cvtps_epi32(
        _mm256_min_ps(_mm256_max_ps(x, _mm256_set1_ps(-32768.0f)), _mm256_set1_ps(32767.0f)));
}

// 16-bit stereo eight frames at a time, the writer's largest share of a
// render; answers how many frames it wrote, a multiple of eight. Within
// each 128-bit half, interleaving and packing leaves the frames in order.
__attribute__((target("avx2"))) std::size_t encodeStereo16Avx2(const float* left,
                                                               const float* right,
                                                               std::size_t frames,
                                                               unsigned char* bytes,
                                                               ClipCount& clips) {
    __m256 peak = _mm256_setzero_ps();
    long long clipped = 0;
    std::size_t i = 0;
    for (; i + 8 <= frames; i += 8) {
        const __m256i l = quantize16(_mm256_loadu_ps(left + i), peak, clipped);
        const __m256i r = quantize16(_mm256_loadu_ps(right + i), peak, clipped);
        _mm256_storeu_si256(
            reinterpret_cast<__m256i*>(bytes + 4 * i),
            _mm256_packs_epi32(_mm256_unpacklo_epi32(l, r), _mm256_unpackhi_epi32(l, r)));
    }
    clips.clipped += clipped;
    const __m128 halves = _mm_max_ps(_mm256_castps256_ps128(peak), _mm256_extractf128_ps(peak, 1));
    clips.peak = std::fmax(clips.peak, static_cast<double>(largest(halves)));
    return i;
}

template <typename Stores>
void decodeStereo16With(const unsigned char* bytes, std::size_t frames, float* left, float* right) {
    const __m128 scale = _mm_set1_ps(0x1p-15f);
    std::size_t i = 0;
    for (; i + 4 <= frames; i += 4) {
        // l0 r0 l1 r1 l2 r2 l3 r3, widened with their signs
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 4 * i));
        const __m128i low = _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);   // l0 r0 l1 r1
        const __m128i high = _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16);  // l2 r2 l3 r3
        const __m128 a = _mm_mul_ps(_mm_cvtepi32_ps(low), scale);
        const __m128 b = _mm_mul_ps(_mm_cvtepi32_ps(high), scale);
        Stores::four(left + i, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
        Stores::four(right + i, _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
    }
    const auto* rest = reinterpret_cast<const std::int16_t*>(bytes);
    for (; i < frames; ++i) {
        std::int16_t l, r;
        std::memcpy(&l, rest + 2 * i, 2);
        std::memcpy(&r, rest + 2 * i + 1, 2);
        left[i] = static_cast<float>(l) * 0x1p-15f;
        right[i] = static_cast<float>(r) * 0x1p-15f;
    }
}

template <typename Stores>
void decodeStereoFloats(const unsigned char* bytes, std::size_t frames, float* left, float* right) {
    std::size_t i = 0;
    for (; i + 4 <= frames; i += 4) {
        const __m128 a = _mm_loadu_ps(reinterpret_cast<const float*>(bytes) + 2 * i);
        const __m128 b = _mm_loadu_ps(reinterpret_cast<const float*>(bytes) + 2 * i + 4);
        Stores::four(left + i, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
        Stores::four(right + i, _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
    }
    float* rest[2] = {left + i, right + i};
    decodeReference({Sample::f32, false, 2}, bytes + 8 * i, frames - i, rest);
}

}  // namespace

void decodeStereo16(const unsigned char* bytes, std::size_t frames, float* left, float* right) {
    intoStereo(left, right, frames, [&](auto stores) {
        decodeStereo16With<decltype(stores)>(bytes, frames, left, right);
    });
}

void encodeStereo16(const float* left, const float* right, std::size_t frames, unsigned char* bytes,
                    ClipCount& clips) {
    std::size_t i = 0;
    if (processorHasAvx2()) {
        i = encodeStereo16Avx2(left, right, frames, bytes, clips);
    }
    Quantizer quantize(16);
    for (; i + 4 <= frames; i += 4) {
        const __m128i l = quantize(_mm_loadu_ps(left + i));
        const __m128i r = quantize(_mm_loadu_ps(right + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + 4 * i),
                         _mm_packs_epi32(_mm_unpacklo_epi32(l, r), _mm_unpackhi_epi32(l, r)));
    }
    quantize.addTo(clips);
    const float* rest[2] = {left + i, right + i};
    encodeReference({Sample::s16, false, 2}, rest, frames - i, bytes + 4 * i, clips);
}

void decode24(const unsigned char* bytes, std::size_t frames, int channels, float* const* planes) {
    if (channels == 2 && processorHasSsse3()) {
        intoStereo(planes[0], planes[1], frames, [&](auto stores) {
            decodeStereo24<decltype(stores)>(bytes, frames, planes[0], planes[1]);
        });
        return;
    }
    const auto n = static_cast<std::size_t>(channels);
    for (std::size_t c = 0; c < n; ++c) {
        float* plane = planes[c];
        const unsigned char* p = bytes + 3 * c;
        for (std::size_t i = 0; i < frames; ++i, p += 3 * n) {
            const std::int32_t v =
                static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) << 8 |
                                          static_cast<std::uint32_t>(p[1]) << 16 |
                                          static_cast<std::uint32_t>(p[2]) << 24) >>
                8;
            plane[i] = static_cast<float>(v) * 0x1p-23f;
        }
    }
}

void encode24(const float* const* planes, std::size_t frames, int channels, unsigned char* bytes,
              ClipCount& clips) {
    if (channels == 2 && processorHasSsse3()) {
        encodeStereo24(planes[0], planes[1], frames, bytes, clips);
        return;
    }
    const auto n = static_cast<std::size_t>(channels);
    Quantizer quantize(24);
    std::size_t whole = frames / 4 * 4;
    for (std::size_t c = 0; c < n; ++c) {
        const float* plane = planes[c];
        unsigned char* p = bytes + 3 * c;
        for (std::size_t i = 0; i < whole; i += 4) {
            alignas(16) std::int32_t v[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(v), quantize(_mm_loadu_ps(plane + i)));
            for (std::int32_t sample : v) {
                p[0] = static_cast<unsigned char>(sample);
                p[1] = static_cast<unsigned char>(sample >> 8);
                p[2] = static_cast<unsigned char>(sample >> 16);
                p += 3 * n;
            }
        }
    }
    quantize.addTo(clips);
    std::vector<const float*> rest;
    for (std::size_t c = 0; c < n; ++c) {
        rest.push_back(planes[c] + whole);
    }
    encodeReference({Sample::s24, false, channels}, rest.data(), frames - whole,
                    bytes + 3 * n * whole, clips);
}

void decodeFloats(const unsigned char* bytes, std::size_t frames, int channels,
                  float* const* planes) {
    const auto n = static_cast<std::size_t>(channels);
    if (n == 2) {
        intoStereo(planes[0], planes[1], frames, [&](auto stores) {
            decodeStereoFloats<decltype(stores)>(bytes, frames, planes[0], planes[1]);
        });
        return;
    }
    for (std::size_t c = 0; c < n; ++c) {
        for (std::size_t i = 0; i < frames; ++i) {
            std::memcpy(planes[c] + i, bytes + 4 * (i * n + c), 4);
        }
    }
}

void encodeFloats(const float* const* planes, std::size_t frames, int channels,
                  unsigned char* bytes) {
    const auto n = static_cast<std::size_t>(channels);
    if (n == 2) {
        std::size_t i = 0;
        for (; i + 4 <= frames; i += 4) {
            const __m128 l = _mm_loadu_ps(planes[0] + i), r = _mm_loadu_ps(planes[1] + i);
            _mm_storeu_ps(reinterpret_cast<float*>(bytes) + 2 * i, _mm_unpacklo_ps(l, r));
            _mm_storeu_ps(reinterpret_cast<float*>(bytes) + 2 * i + 4, _mm_unpackhi_ps(l, r));
        }
        for (; i < frames; ++i) {
            std::memcpy(bytes + 8 * i, planes[0] + i, 4);
            std::memcpy(bytes + 8 * i + 4, planes[1] + i, 4);
        }
        return;
    }
    for (std::size_t c = 0; c < n; ++c) {
        for (std::size_t i = 0; i < frames; ++i) {
            std::memcpy(bytes + 4 * (i * n + c), planes[c] + i, 4);
        }
    }
}

}  // namespace ostrel::kernels
