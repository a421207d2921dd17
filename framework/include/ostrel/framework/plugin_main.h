/// @file
/// The library entry of a plug-in built on this framework.
///
/// A plug-in defines
///
///     extern "C" AEffect* AEFFECT_CALL pluginMain(audioMasterCallback) noexcept
///
/// (or has OSTREL_PLUGIN_ENTRY define it, ostrel/framework/plugin_entry.h),
/// and the build (ostrel_add_plugin) exports it under the name hosts look
/// for, "main": on Windows through a module definition file, elsewhere
/// through a small export in the plug-in runtime. `main` itself is reserved
/// for programs in C++; under its own name the entry can be linked into a
/// unit test as well.
#pragma once

#include "ostrel/framework/aeffect.h"

/// The plug-in's entry: creates one instance for the host whose callback is
/// `audioMaster`, and answers its record, or null.
extern "C" AEffect* AEFFECT_CALL pluginMain(audioMasterCallback audioMaster) noexcept;
