// Faulty: a record offering no processing entry at all.
#include "faulty.h"

class NoProcessing : public PassThrough {
public:
    explicit NoProcessing(audioMasterCallback host) : PassThrough(host) {
        cEffect.process = nullptr;
        cEffect.processReplacing = nullptr;
    }
};

OSTREL_PLUGIN_ENTRY(NoProcessing)
