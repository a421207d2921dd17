// Built with AVX-512 F and DQ enabled; called only where the processor has
// them.
#include <immintrin.h>

#include "centre_kernel.h"
#include "centre_kernel_frames.h"

// GCC 12's own AVX-512 conversion intrinsics start from an undefined
// register and trip its uninitialised-value warning; nothing here reads one.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace {

struct Constants {
    __m512d twiceLevel;
    __m512d factor;
};

// Eight frames in double, rounded once to float. (L + L) * g equals
// L * (2g), and that product of two floats is exact in double, so adding it
// to L - R in one fused step rounds exactly where the reference's addition
// rounds: the bits are the reference's.
inline __m256 eight(const Constants& k, __m256 l8, __m256 r8) {
    const __m512d l = _mm512_cvtps_pd(l8);
    const __m512d r = _mm512_cvtps_pd(r8);
    return _mm512_cvtpd_ps(
        _mm512_mul_pd(_mm512_fmadd_pd(l, k.twiceLevel, _mm512_sub_pd(l, r)), k.factor));
}

inline __m512 sixteen(const Constants& k, __m512 l, __m512 r) {
    const __m256 low = eight(k, _mm512_castps512_ps256(l), _mm512_castps512_ps256(r));
    const __m256 high = eight(k, _mm512_extractf32x8_ps(l, 1), _mm512_extractf32x8_ps(r, 1));
    return _mm512_insertf32x8(_mm512_castps256_ps512(low), high, 1);
}

// Up to sixteen frames through masked loads and stores.
inline void partial(const Constants& k, const float* left, const float* right, float* out0,
                    float* out1, std::int32_t count) {
    const auto mask = static_cast<__mmask16>((1u << count) - 1u);
    const __m512 y = sixteen(k, _mm512_maskz_loadu_ps(mask, left), _mm512_maskz_loadu_ps(mask, right));
    _mm512_mask_storeu_ps(out0, mask, y);
    _mm512_mask_storeu_ps(out1, mask, y);
}

}  // namespace

void cancelCentreAvx512(const float* left, const float* right, float* out0, float* out1,
                        std::int32_t frames, float level, double factor) {
    const Constants k{_mm512_set1_pd(2.0 * level), _mm512_set1_pd(factor)};
    std::int32_t i = 0;
    const std::int32_t head = centre::streamHead(out0, out1, frames, 64);
    if (head >= 0) {
        partial(k, left, right, out0, out1, head);
        for (i = head; i + 16 <= frames; i += 16) {
            const __m512 y = sixteen(k, _mm512_loadu_ps(left + i), _mm512_loadu_ps(right + i));
            _mm512_stream_ps(out0 + i, y);
            _mm512_stream_ps(out1 + i, y);
        }
        _mm_sfence();  // the streamed lines reach memory before anyone reads them
    } else {
        // Eight frames a step straight from memory and back: no lane shuffles.
        for (; i + 8 <= frames; i += 8) {
            const __m256 y = eight(k, _mm256_loadu_ps(left + i), _mm256_loadu_ps(right + i));
            _mm256_storeu_ps(out0 + i, y);
            _mm256_storeu_ps(out1 + i, y);
        }
    }
    if (i < frames) {
        partial(k, left + i, right + i, out0 + i, out1 + i, frames - i);
    }
}
