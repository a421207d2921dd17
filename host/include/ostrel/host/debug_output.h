// What a plug-in sends to a debugger (Windows' OutputDebugString). Without
// a debugger each message costs the process an exception and a trip through
// the system, so a flood of them slows a host to a crawl; the host takes
// them itself instead: the first few join what the plug-in prints, the
// others are counted and the last one kept, to be printed when the process
// ends badly.
#pragma once

#include <string>

namespace ostrel {

struct DebugOutput {
    long long messages = 0;
    std::string last;
};

// Takes the messages of the module loaded by PluginLibrary (its native
// handle). Nothing to take elsewhere.
void captureDebugOutput(void* nativeHandle);
DebugOutput debugOutput();
// Prints the last message not printed yet, after how many were left out;
// safe in a crash handler. Nothing to print elsewhere.
void sayLastDebugOutput();

}  // namespace ostrel
