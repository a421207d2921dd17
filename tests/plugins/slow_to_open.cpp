// Faulty only in its pace: a mono effect that takes 0.4 s to open, as one
// that loads its resources does. A host runs one instance per channel of a
// stereo or surround file, each opening in its own time.
#include <algorithm>

#include "faulty.h"

class SlowToOpen : public PassThrough {
public:
    explicit SlowToOpen(audioMasterCallback host) : PassThrough(host) {
        setNumInputs(1);
        setNumOutputs(1);
    }
    void open() override { std::this_thread::sleep_for(std::chrono::milliseconds(400)); }
    void processReplacing(float** inputs, float** outputs, std::int32_t frames) override {
        std::copy(inputs[0], inputs[0] + frames, outputs[0]);
    }
};

OSTREL_PLUGIN_ENTRY(SlowToOpen)
