/*
 * Every function here does nothing, so no debugger messages are ever captured.
 */
#include "ostrel/host/debug_output.h"

namespace ostrel {

void captureDebugOutput(void*) {}

DebugOutput debugOutput() { return {}; }

void sayLastDebugOutput() {}

}  // namespace ostrel
