// Faulty only in its pace: an entry that takes three seconds to make an
// instance, as one that loads large resources does.
#include "faulty.h"

class SlowEntry : public PassThrough {
public:
    explicit SlowEntry(audioMasterCallback host) : PassThrough(host) {
        std::this_thread::sleep_for(std::chrono::seconds(3));
    }
};

OSTREL_PLUGIN_ENTRY(SlowEntry)
