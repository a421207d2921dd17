// Built with AVX-512 F and DQ enabled; called only where the processor has
// them.
#include "centre_kernel_avx512.h"
#include "ostrel/effect/centre_kernel.h"

void cancelCentreAvx512(const float* left, const float* right, float* out0, float* out1,
                        std::int32_t frames, float level, double factor) {
    centre::avx512(left, right, out0, out1, frames, level, factor);
}
