// Hostile: a record without a dispatcher entry.
#include "faulty.h"

class NullDispatcher : public PassThrough {
public:
    explicit NullDispatcher(audioMasterCallback host) : PassThrough(host) {
        cEffect.dispatcher = nullptr;
    }
};

OSTREL_PLUGIN_ENTRY(NullDispatcher)
