// A plug-in whose `main` answers a record without the "VstP" magic.
#include "ostrel/framework/plugin_main.h"

namespace {
AEffect record{};
}

extern "C" AEffect* AEFFECT_CALL pluginMain(audioMasterCallback) noexcept { return &record; }
