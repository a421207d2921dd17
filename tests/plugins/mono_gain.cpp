// A plug-in that behaves, for hosts that run one instance per channel: one
// input, one output, its gain (the one parameter) times the input.
#include "faulty.h"

namespace {

class MonoGain : public PassThrough {
public:
    explicit MonoGain(audioMasterCallback host) : PassThrough(host) {
        setNumInputs(1);
        setNumOutputs(1);
        setUniqueID(fourCharCode("OsMo"));
    }
    void process(float** inputs, float** outputs, std::int32_t frames) override {
        const float g = gain.load(std::memory_order_relaxed);
        for (std::int32_t i = 0; i < frames; ++i) {
            outputs[0][i] += inputs[0][i] * g;
        }
    }
    void processReplacing(float** inputs, float** outputs, std::int32_t frames) override {
        const float g = gain.load(std::memory_order_relaxed);
        for (std::int32_t i = 0; i < frames; ++i) {
            outputs[0][i] = inputs[0][i] * g;
        }
    }
};

}  // namespace

OSTREL_PLUGIN_ENTRY(MonoGain)
