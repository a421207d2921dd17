// Sets nothing of its record: the identifier and the channel counts stay
// as AudioEffect leaves them ("NoEf", one input, two outputs). No fault; a
// developer wants to know.
#include "ostrel/framework/audioeffect.h"
#include "ostrel/framework/plugin_entry.h"

class KeepsDefaults : public AudioEffect {
public:
    explicit KeepsDefaults(audioMasterCallback host) : AudioEffect(host, 1, 0) {}
    void process(float** inputs, float** outputs, std::int32_t frames) override {
        for (std::int32_t i = 0; i < frames; ++i) {
            outputs[0][i] += inputs[0][i];
            outputs[1][i] += inputs[0][i];
        }
    }
};

OSTREL_PLUGIN_ENTRY(KeepsDefaults)
