// The library entry of a plug-in built on this framework. A plug-in defines
//     extern "C" AEffect* AEFFECT_CALL pluginMain(audioMasterCallback) noexcept
// and the build (ostrel_add_plugin in cmake/Plugin.cmake) exports it under
// the name hosts look for, "main": `main` itself is reserved for programs in
// C++. On Windows a module definition file renames it; elsewhere the
// assembler label below does, and default visibility lets it out of a
// library built with everything else hidden.
#pragma once

#include "ostrel/framework/aeffect.h"

#if defined(_WIN32)
#define OSTREL_EXPORT_AS_MAIN
#else
#define OSTREL_EXPORT_AS_MAIN __asm__("main") __attribute__((visibility("default")))
#endif

extern "C" AEffect* AEFFECT_CALL
pluginMain(audioMasterCallback audioMaster) noexcept OSTREL_EXPORT_AS_MAIN;
