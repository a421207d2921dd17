// Hostile: a record claiming 2^31 - 1 programs and parameters.
#include <limits>

#include "faulty.h"

class HugeCounts : public PassThrough {
public:
    explicit HugeCounts(audioMasterCallback host) : PassThrough(host) {
        // Overwrites the counts that PassThrough's constructor gave AudioEffect (one program, one
        // parameter), so the record claims 2147483647 of each.
        cEffect.numPrograms = std::numeric_limits<std::int32_t>::max();
        cEffect.numParams = std::numeric_limits<std::int32_t>::max();
    }
};

OSTREL_PLUGIN_ENTRY(HugeCounts)
