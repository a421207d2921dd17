// Windows: a module's imports pointed at functions of the host's own, so
// that the host sees (and bounds) what a plug-in asks of the system and
// the C runtime: its heap use, its messages to a debugger.
#pragma once

namespace ostrel {

// For each function `module` imports by name, `replacementFor(dll, name)`
// answers the function to call instead, or null to leave it. The module's
// lookups by name (GetProcAddress) get the same answers.
void redirectImports(void* module, void* (*replacementFor)(const char* dll, const char* name));

}  // namespace ostrel
