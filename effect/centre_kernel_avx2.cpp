// Built with AVX2 and FMA enabled; called only where the processor has
// both.
#include <immintrin.h>

#include "centre_kernel_x86.h"
#include "ostrel/effect/centre_kernel.h"

void cancelCentreAvx2(const float* left, const float* right, float* out0, float* out1,
                      std::int32_t frames, float level, double factor) {
    const __m256d twiceLevel = _mm256_set1_pd(2.0 * level);
    const __m256d f = _mm256_set1_pd(factor);
    // Four frames in double, rounded once to float. (L + L) * g equals
    // L * (2g), and that product of two floats is exact in double, so adding
    // it to L - R in one fused step rounds exactly where the reference's
    // addition rounds: the bits are the reference's.
    centre::inStepsOfFour(
        left, right, out0, out1, frames, level, factor, [&](__m128 l4, __m128 r4) {
            const __m256d l = _mm256_cvtps_pd(l4);
            const __m256d r = _mm256_cvtps_pd(r4);
            return _mm256_cvtpd_ps(
                _mm256_mul_pd(_mm256_fmadd_pd(l, twiceLevel, _mm256_sub_pd(l, r)), f));
        });
}
