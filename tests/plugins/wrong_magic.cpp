// Hostile: a working instance whose record carries the wrong magic.
#include "faulty.h"

class WrongMagic : public PassThrough {
public:
    explicit WrongMagic(audioMasterCallback host) : PassThrough(host) {
        cEffect.magic = 0x12345678;
    }
};

OSTREL_PLUGIN_ENTRY(WrongMagic)
