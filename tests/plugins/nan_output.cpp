// Faulty: every fourth output sample is NaN.
#include <limits>

#include "faulty.h"

class NaNOutput : public PassThrough {
public:
    using PassThrough::PassThrough;
    void processReplacing(float** inputs, float** outputs, std::int32_t frames) override {
        PassThrough::processReplacing(inputs, outputs, frames);
        for (std::int32_t i = 0; i < frames; i += 4) {
            outputs[0][i] = std::numeric_limits<float>::quiet_NaN();
        }
    }
};

OSTREL_PLUGIN_ENTRY(NaNOutput)
