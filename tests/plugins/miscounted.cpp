// Faulty: its record counts no parameters, though it names and keeps one,
// as an effect does whose constructor was given too few.
#include "faulty.h"

class Miscounted : public PassThrough {
public:
    explicit Miscounted(audioMasterCallback host) : PassThrough(host) { cEffect.numParams = 0; }
};

OSTREL_PLUGIN_ENTRY(Miscounted)
