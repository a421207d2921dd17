// Hostile: aborts the host's process from inside processing.
#include <cstdlib>

#include "faulty.h"

class AbortsProcessing : public PassThrough {
public:
    using PassThrough::PassThrough;
    void processReplacing(float**, float**, std::int32_t frames) override {
        if (frames > 0) {
            std::abort();
        }
    }
};

OSTREL_PLUGIN_ENTRY(AbortsProcessing)
