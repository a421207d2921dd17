// Faulty: processes the announced block size, whatever frame count it gets.
#include "faulty.h"

class IgnoresFrames : public PassThrough {
public:
    using PassThrough::PassThrough;
    void processReplacing(float** inputs, float** outputs, std::int32_t) override {
        PassThrough::processReplacing(inputs, outputs, blockSize);
    }
};

OSTREL_PLUGIN_ENTRY(IgnoresFrames)
