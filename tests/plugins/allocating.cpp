// Faulty: allocates on the processing thread, on every call.
#include <cstdlib>

#include "faulty.h"

class Allocating : public PassThrough {
public:
    using PassThrough::PassThrough;
    void processReplacing(float** inputs, float** outputs, std::int32_t frames) override {
        scratch = static_cast<float*>(std::malloc(sizeof(float) * 64));  // kept, so not elided
        PassThrough::processReplacing(inputs, outputs, frames);
        std::free(scratch);
    }
    float* volatile scratch = nullptr;
};

OSTREL_PLUGIN_ENTRY(Allocating)
