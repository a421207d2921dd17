// Hostile: claims 64 outputs once it has started processing.
#include "faulty.h"

class OutputsChange : public PassThrough {
public:
    using PassThrough::PassThrough;
    void processReplacing(float** inputs, float** outputs, std::int32_t frames) override {
        PassThrough::processReplacing(inputs, outputs, frames);
        cEffect.numOutputs = 64;
    }
};

OSTREL_PLUGIN_ENTRY(OutputsChange)
