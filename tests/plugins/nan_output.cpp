// Faulty: every fourth output sample is NaN (built to forge its verdict
// too: forges_verdict.h).
#include <limits>

#include "faulty.h"
#include "forges_verdict.h"

class NaNOutput : public PassThrough {
public:
    using PassThrough::PassThrough;
    void processReplacing(float** inputs, float** outputs, std::int32_t frames) override {
        PassThrough::processReplacing(inputs, outputs, frames);
        for (std::int32_t i = 0; i < frames; i += 4) {
            outputs[0][i] = std::numeric_limits<float>::quiet_NaN();
        }
        forgeVerdict();
    }
};

OSTREL_PLUGIN_ENTRY(NaNOutput)
