// The plug-in's entry, which a host calls to make an instance.
#include "effect.h"
#include "ostrel/framework/plugin_entry.h"

OSTREL_PLUGIN_ENTRY(@CLASS@)
