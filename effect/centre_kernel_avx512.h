// The arithmetic of the AVX-512 kernel on whole registers, shared by the
// kernel and the benchmark that measures the arithmetic alone. Include it
// only from files built with AVX-512 F and DQ; each keeps its own copy
// (internal linkage), as in centre_kernel_frames.h.
#pragma once

#include <immintrin.h>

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

// Eight frames in double, rounded once to float. (L + L) * g equals
// L * (2g), and that product of two floats is exact in double, so adding it
// to L - R in one fused step rounds exactly where the reference's addition
// rounds: the bits are the reference's.
inline __m256 eight(const Avx512Constants& k, __m256 l8, __m256 r8) {
    const __m512d l = _mm512_cvtps_pd(l8);
    const __m512d r = _mm512_cvtps_pd(r8);
    return _mm512_cvtpd_ps(
        _mm512_mul_pd(_mm512_fmadd_pd(l, k.twiceLevel, _mm512_sub_pd(l, r)), k.factor));
}

inline __m512 sixteen(const Avx512Constants& k, __m512 l, __m512 r) {
    const __m256 low = eight(k, _mm512_castps512_ps256(l), _mm512_castps512_ps256(r));
    const __m256 high = eight(k, _mm512_extractf32x8_ps(l, 1), _mm512_extractf32x8_ps(r, 1));
    return _mm512_insertf32x8(_mm512_castps256_ps512(low), high, 1);
}

}  // namespace
}  // namespace centre
