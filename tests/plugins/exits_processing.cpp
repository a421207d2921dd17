// Hostile: ends the host's process from inside processing.
#include <cstdlib>

#include "faulty.h"

class ExitsProcessing : public PassThrough {
public:
    using PassThrough::PassThrough;
    void processReplacing(float**, float**, std::int32_t frames) override {
        if (frames > 0) {
            std::exit(0);
        }
    }
};

OSTREL_PLUGIN_ENTRY(ExitsProcessing)
