// Built with AVX2 and FMA enabled; called only where the processor has
// both.
#include <immintrin.h>

#include "centre_kernel.h"
#include "centre_kernel_frames.h"

namespace {

// Four frames in double, rounded once to float. (L + L) * g equals
// L * (2g), and that product of two floats is exact in double, so adding it
// to L - R in one fused step rounds exactly where the reference's addition
// rounds: the bits are the reference's.
inline __m128 four(__m128 l4, __m128 r4, __m256d twiceLevel, __m256d factor) {
    const __m256d l = _mm256_cvtps_pd(l4);
    const __m256d r = _mm256_cvtps_pd(r4);
    return _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_fmadd_pd(l, twiceLevel, _mm256_sub_pd(l, r)), factor));
}

}  // namespace

void cancelCentreAvx2(const float* left, const float* right, float* out0, float* out1,
                      std::int32_t frames, float level, double factor) {
    const __m256d twiceLevel = _mm256_set1_pd(2.0 * level);
    const __m256d f = _mm256_set1_pd(factor);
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
