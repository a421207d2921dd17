#include "centre_kernel.h"

void cancelCentreScalar(const float* left, const float* right, float* out0, float* out1,
                        std::int32_t frames, float level, double factor) {
    const double g = level;
    for (std::int32_t i = 0; i < frames; ++i) {
        const double l = left[i];
        const double r = right[i];
        const auto y = static_cast<float>(((l - r) + (l + l) * g) * factor);
        out0[i] = y;
        out1[i] = y;
    }
}
