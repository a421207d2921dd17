#include <emmintrin.h>

#include "centre_kernel_x86.h"
#include "ostrel/effect/centre_kernel.h"

void cancelCentreSse2(const float* left, const float* right, float* out0, float* out1,
                      std::int32_t frames, float level, double factor) {
    const __m128d twiceLevel = _mm_set1_pd(2.0 * level);
    const __m128d f = _mm_set1_pd(factor);
    // Four frames in double, rounded once to float. (L + L) * g is computed
    // as L * (2g): both products of two floats are exact in double, so the
    // bits are the reference's.
    centre::inStepsOfFour(
        left, right, out0, out1, frames, level, factor, [&](__m128 l4, __m128 r4) {
            const __m128d lLow = _mm_cvtps_pd(l4);
            const __m128d rLow = _mm_cvtps_pd(r4);
            const __m128d lHigh = _mm_cvtps_pd(_mm_movehl_ps(l4, l4));
            const __m128d rHigh = _mm_cvtps_pd(_mm_movehl_ps(r4, r4));
            const __m128d yLow =
                _mm_mul_pd(_mm_add_pd(_mm_sub_pd(lLow, rLow), _mm_mul_pd(lLow, twiceLevel)), f);
            const __m128d yHigh =
                _mm_mul_pd(_mm_add_pd(_mm_sub_pd(lHigh, rHigh), _mm_mul_pd(lHigh, twiceLevel)), f);
            return _mm_movelh_ps(_mm_cvtpd_ps(yLow), _mm_cvtpd_ps(yHigh));
        });
}
