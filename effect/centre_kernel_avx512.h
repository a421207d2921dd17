// The AVX-512 kernel, inline: shared by the kernel itself, the effect's
// entry that runs it without a call, and the benchmark that measures its
// arithmetic alone. Each function is built for AVX-512 F and DQ whatever
// the file's own instruction set, so any x86 file may include this; call
// it only where the processor has them. Each file keeps its own copy
// (internal linkage), as in centre_kernel_frames.h.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "centre_kernel_frames.h"

#define OSTREL_AVX512 __attribute__((target("avx512f,avx512dq")))

// Some of GCC 12's own AVX-512 intrinsics start from an undefined register
// and trip its uninitialised-value warnings; nothing here reads one.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

namespace centre {
namespace {

struct Avx512Constants {
    __m512d twiceLevel;
    __m512d factor;
};

OSTREL_AVX512 inline Avx512Constants constantsFor(float level, double factor) {
    return {_mm512_set1_pd(2.0 * level), _mm512_set1_pd(factor)};
}

// Eight frames in double, rounded once to float. (L + L) * g equals
// L * (2g), and that product of two floats is exact in double, so adding it
// to L - R in one fused step rounds exactly where the reference's addition
// rounds: the bits are the reference's.
OSTREL_AVX512 inline __m256 eight(const Avx512Constants& k, __m256 l8, __m256 r8) {
    const __m512d l = _mm512_cvtps_pd(l8);
    const __m512d r = _mm512_cvtps_pd(r8);
    return _mm512_cvtpd_ps(
        _mm512_mul_pd(_mm512_fmadd_pd(l, k.twiceLevel, _mm512_sub_pd(l, r)), k.factor));
}

OSTREL_AVX512 inline __m512 sixteen(const Avx512Constants& k, __m512 l, __m512 r) {
    const __m256 low = eight(k, _mm512_castps512_ps256(l), _mm512_castps512_ps256(r));
    const __m256 high = eight(k, _mm512_extractf32x8_ps(l, 1), _mm512_extractf32x8_ps(r, 1));
    return _mm512_insertf32x8(_mm512_castps256_ps512(low), high, 1);
}

// Up to sixteen frames through masked loads and stores.
OSTREL_AVX512 inline void partial(const Avx512Constants& k, const float* left, const float* right,
                                  float* out0, float* out1, std::int32_t count) {
    const auto mask = static_cast<__mmask16>((1u << count) - 1u);
    const __m512 y =
        sixteen(k, _mm512_maskz_loadu_ps(mask, left), _mm512_maskz_loadu_ps(mask, right));
    _mm512_mask_storeu_ps(out0, mask, y);
    _mm512_mask_storeu_ps(out1, mask, y);
}

// A block that does not stream: eight frames a step straight from memory
// and back (no lane shuffles), then the rest masked.
OSTREL_AVX512 inline void avx512Unstreamed(const Avx512Constants& k, const float* left,
                                           const float* right, float* out0, float* out1,
                                           std::int32_t frames) {
    const std::int32_t whole = frames & ~7;  // 0 or less for no frames: no step
    std::int32_t i = 0;
    for (; i < whole; i += 8) {
        const __m256 y = eight(k, _mm256_loadu_ps(left + i), _mm256_loadu_ps(right + i));
        _mm256_storeu_ps(out0 + i, y);
        _mm256_storeu_ps(out1 + i, y);
    }
    if (i < frames) {
        partial(k, left + i, right + i, out0 + i, out1 + i, frames - i);
    }
}

// A block long enough to stream, from `head` frames on (see streamHead).
// Apart, so that the usual blocks' loop is compiled on its own, as in the
// effect's entry.
[[gnu::noinline]] OSTREL_AVX512 inline void avx512Streamed(const float* left, const float* right,
                                                           float* out0, float* out1,
                                                           std::int32_t frames, float level,
                                                           double factor, std::int32_t head) {
    const Avx512Constants k = constantsFor(level, factor);
    partial(k, left, right, out0, out1, head);
    std::int32_t i = head;
    for (; i + 16 <= frames; i += 16) {
        const __m512 y = sixteen(k, _mm512_loadu_ps(left + i), _mm512_loadu_ps(right + i));
        _mm512_stream_ps(out0 + i, y);
        _mm512_stream_ps(out1 + i, y);
    }
    _mm_sfence();  // the streamed lines reach memory before anyone reads them
    if (i < frames) {
        partial(k, left + i, right + i, out0 + i, out1 + i, frames - i);
    }
}

// The whole kernel (see cancelCentreAvx512).
OSTREL_AVX512 inline void avx512(const float* left, const float* right, float* out0, float* out1,
                                 std::int32_t frames, float level, double factor) {
    const std::int32_t head = streamHead(out0, out1, frames, 64);
    if (head >= 0) {
        avx512Streamed(left, right, out0, out1, frames, level, factor, head);
        return;
    }
    const Avx512Constants k = constantsFor(level, factor);
    avx512Unstreamed(k, left, right, out0, out1, frames);
}

}  // namespace
}  // namespace centre
