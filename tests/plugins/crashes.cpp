// Faulty: processing writes through a null pointer.
#include "faulty.h"

class Crashes : public PassThrough {
public:
    using PassThrough::PassThrough;
    void processReplacing(float**, float**, std::int32_t frames) override {
        if (frames > 0) {
            *nowhere = 1.0f;
        }
    }
    float* volatile nowhere = nullptr;
};

OSTREL_PLUGIN_ENTRY(Crashes)
