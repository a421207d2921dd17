// Hostile: ends the host's process as soon as the host calls the entry.
#include <cstdlib>

#include "ostrel/framework/plugin_main.h"

extern "C" AEffect* AEFFECT_CALL pluginMain(audioMasterCallback) noexcept { std::exit(0); }
