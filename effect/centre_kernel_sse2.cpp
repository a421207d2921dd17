#include <emmintrin.h>

#include "centre_kernel.h"
#include "centre_kernel_frames.h"

namespace {

// Four frames in double, rounded once to float. (L + L) * g is computed as
// L * (2g): both products of two floats are exact in double, so the bits
// are the reference's.
inline __m128 four(__m128 l4, __m128 r4, __m128d twiceLevel, __m128d factor) {
    const __m128d lLow = _mm_cvtps_pd(l4);
    const __m128d rLow = _mm_cvtps_pd(r4);
    const __m128d lHigh = _mm_cvtps_pd(_mm_movehl_ps(l4, l4));
    const __m128d rHigh = _mm_cvtps_pd(_mm_movehl_ps(r4, r4));
    const __m128d yLow =
        _mm_mul_pd(_mm_add_pd(_mm_sub_pd(lLow, rLow), _mm_mul_pd(lLow, twiceLevel)), factor);
    const __m128d yHigh =
        _mm_mul_pd(_mm_add_pd(_mm_sub_pd(lHigh, rHigh), _mm_mul_pd(lHigh, twiceLevel)), factor);
    return _mm_movelh_ps(_mm_cvtpd_ps(yLow), _mm_cvtpd_ps(yHigh));
}

}  // namespace

void cancelCentreSse2(const float* left, const float* right, float* out0, float* out1,
                      std::int32_t frames, float level, double factor) {
    const __m128d twiceLevel = _mm_set1_pd(2.0 * level);
    const __m128d f = _mm_set1_pd(factor);
    std::int32_t i = 0;
    const std::int32_t head = centre::streamHead(out0, out1, frames, 16);
    if (head >= 0) {
        centre::frames(left, right, out0, out1, head, level, factor);
        for (i = head; i + 4 <= frames; i += 4) {
            const __m128 y = four(_mm_loadu_ps(left + i), _mm_loadu_ps(right + i), twiceLevel, f);
            _mm_stream_ps(out0 + i, y);
            _mm_stream_ps(out1 + i, y);
        }
        _mm_sfence();  // the streamed lines reach memory before anyone reads them
    } else {
        for (; i + 4 <= frames; i += 4) {
            const __m128 y = four(_mm_loadu_ps(left + i), _mm_loadu_ps(right + i), twiceLevel, f);
            _mm_storeu_ps(out0 + i, y);
            _mm_storeu_ps(out1 + i, y);
        }
    }
    centre::frames(left + i, right + i, out0 + i, out1 + i, frames - i, level, factor);
}
